// Dump an MBC5 cart and a Game Boy Advance cart with a Flash save: the files downloaded from the
// page equal the emulated ROM and save.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

const CARTS = [
  { name: 'an MBC5 cart', rom: ['--mbc5', '--size', '256K'], emulator: (rom) => ['--gb-rom', rom], files: 1 },
  {
    name: 'a Game Boy Advance cart with a Flash save',
    rom: ['--gba', '--size', '4M'],
    emulator: (rom, save) => ['--gba-rom', rom, '--gba-beyond', 'zero', '--save', 'flash128k:1F', '--save-file', save],
    files: 2,
  },
];

for (const cart of CARTS) {
  test(`the dump of ${cart.name} downloads`, async (t) => {
    const dir = h.tempDir(t);
    const rom = h.sampleRom(dir, 'cart.rom', cart.rom);
    const save = path.join(dir, 'save.bin');
    const device = await h.startDevice(t, dir, 4, cart.emulator(rom, save));
    const server = await h.startServer(t, dir);
    const { page } = await h.openBrowser(t, dir);
    await page.goto(server.url);
    const root = await h.panel(page, device.port);
    await root.locator('.job[data-state="ended"]').waitFor();
    await h.runJob(root, 'dump');
    assert.strictEqual(await root.locator('.verdict').innerText(), 'Dumped');
    const links = root.locator('.downloads a');
    await root.locator(`.downloads li[data-sha1]`).nth(cart.files - 1).waitFor();
    assert.strictEqual(await links.count(), cart.files);
    const expected = [fs.readFileSync(rom), ...(cart.files > 1 ? [fs.readFileSync(save)] : [])];
    const downloaded = [];
    for (let i = 0; i < cart.files; i++) {
      const [download] = await Promise.all([page.waitForEvent('download'), links.nth(i).click()]);
      downloaded.push(fs.readFileSync(await download.path()));
    }
    // The ROM's file first (by name order the page keeps), then the save.
    downloaded.sort((a, b) => b.length - a.length);
    expected.sort((a, b) => b.length - a.length);
    downloaded.forEach((file, i) => assert.ok(file.equals(expected[i]), `file ${i}`));
    // The SHA-1 the page shows is the file's.
    const shown = await root.locator('.downloads li[data-sha1]').evaluateAll((all) => all.map((li) => li.dataset.sha1));
    const digests = expected.map((file) => crypto.createHash('sha1').update(file).digest('hex'));
    assert.deepStrictEqual(shown.sort(), digests.sort());
    assert.match(await root.locator('.downloads').innerText(), /(Header checksum|Header complement): OK/);
  });
}
