// The page: the token exchanged for a cookie, the devices listed, the cartridge reported with its
// logo drawn from the header bytes the cart holds.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const h = require('./harness');

// The logo's 48 bytes as the boot ROM draws them: 12 tiles of 4 x 4 pixels in each of two rows,
// a byte for two pixel rows of a tile (high nibble first), the most significant bit leftmost.
function logoBitmap(rom) {
  const bitmap = [];
  for (let y = 0; y < 8; y++) {
    for (let x = 0; x < 48; x++) {
      const byte = rom[0x104 + (y >> 2) * 24 + (x >> 2) * 2 + ((y >> 1) & 1)];
      const nibble = (y & 1) === 0 ? byte >> 4 : byte & 15;
      bitmap.push((nibble >> (3 - (x & 3))) & 1);
    }
  }
  return bitmap;
}

// The canvas's pixels as 1 (black) and 0 (white).
async function canvasBitmap(canvas) {
  return canvas.evaluate((element) => Array.from(
    element.getContext('2d').getImageData(0, 0, 48, 8).data.filter((_, i) => i % 4 === 0),
    (v) => (v === 0 ? 1 : 0)));
}

test('the token becomes a cookie and leaves the address bar', async (t) => {
  const dir = h.tempDir(t);
  const server = await h.startServer(t, dir);
  const { context, page } = await h.openBrowser(t, dir);
  await page.goto(server.url);
  assert.strictEqual(new URL(page.url()).search, '');
  const [cookie] = await context.cookies();
  assert.strictEqual(cookie.httpOnly, true);
  assert.strictEqual(cookie.sameSite, 'Strict');
  await page.locator('#devices li').first().waitFor();
  assert.match(await page.locator('#devices').innerText(), /No serial port found/);
});

const CARTS = [
  {
    name: 'an MBC5 cart',
    rom: ['--mbc5', '--size', '512K'],
    emulator: (rom) => ['--gb-rom', rom],
    fields: { Kind: 'Game Boy', Title: 'OSTREL DEMO', Logo: 'valid', 'Cartridge type': '0x1B MBC5+RAM+BATTERY',
      'ROM size': '512KByte (32 banks)', 'RAM size': '32 KBytes (4 banks of 8Kbytes)', 'Header checksum': 'valid' },
    logo: true,
  },
  {
    name: 'a cart with a damaged logo',
    rom: ['--mbc5', '--size', '64K'],
    damage: (rom) => { rom[0x11a] ^= 0x42; },
    emulator: (rom) => ['--gb-rom', rom],
    fields: { Kind: 'Game Boy', Logo: 'invalid' },
    logo: true,
  },
  {
    name: 'a Game Boy Advance cart',
    rom: ['--gba'],
    emulator: (rom) => ['--gba-rom', rom, '--gba-beyond', 'zero', '--save', 'flash128k:1F'],
    fields: { Kind: 'Game Boy Advance', Title: 'QUORVELDEMO1', 'Game code': 'AQVE', Maker: '01',
      'ROM size': '8 MB', Save: 'flash, 128 KB', 'Complement check': 'valid' },
  },
];

for (const cart of CARTS) {
  test(`the device is listed and ${cart.name} reported`, async (t) => {
    const dir = h.tempDir(t);
    const rom = h.sampleRom(dir, 'cart.rom', cart.rom);
    if (cart.damage) {
      const bytes = fs.readFileSync(rom);
      cart.damage(bytes);
      fs.writeFileSync(rom, bytes);
    }
    const device = await h.startDevice(t, dir, 4, cart.emulator(rom));
    const server = await h.startServer(t, dir);
    const { page } = await h.openBrowser(t, dir);
    await page.goto(server.url);
    const listed = page.locator(`#devices li[data-port="${device.port}"]`);
    await listed.waitFor();
    assert.match(await listed.innerText(), /Quorvel RW, PCB v1\.4, firmware 31/);
    const root = await h.panel(page, device.port);
    for (const [field, value] of Object.entries(cart.fields)) {
      assert.strictEqual(await root.locator(`.fields dd[data-field="${field}"]`).innerText(), value, field);
    }
    const canvas = root.locator('.cart canvas.logo');
    assert.strictEqual(await canvas.isVisible(), !!cart.logo);
    if (cart.logo) assert.deepStrictEqual(await canvasBitmap(canvas), logoBitmap(fs.readFileSync(rom)));
  });
}
