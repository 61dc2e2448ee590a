// The page: the token exchanged for a cookie, the devices listed, the cartridge reported.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const h = require('./harness');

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
  },
  {
    name: 'a Game Boy Advance cart',
    rom: ['--gba'],
    emulator: (rom) => ['--gba-rom', rom, '--save', 'flash128k:1F'],
    fields: { Kind: 'Game Boy Advance', Title: 'QUORVELDEMO1', 'Game code': 'AQVE', Maker: '01',
      'ROM size': '8 MB', Save: 'flash, 128 KB', 'Complement check': 'valid' },
  },
];

for (const cart of CARTS) {
  test(`the device is listed and ${cart.name} reported`, async (t) => {
    const dir = h.tempDir(t);
    const rom = h.sampleRom(dir, 'cart.rom', cart.rom);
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
  });
}
