// The Ostrel cart's other jobs: verify lists the differences, read downloads the cart, erase asks
// first and does nothing when the answer is no.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

test('verify, read and erase from the page', async (t) => {
  const dir = h.tempDir(t);
  const rom = h.sampleRom(dir, 'game.gb');
  const cart = path.join(dir, 'cart.bin');
  const changed = Buffer.from(fs.readFileSync(rom));
  for (const at of [0x200, 0x201, 0x7fff]) changed[at] ^= 0xff;
  fs.writeFileSync(cart, changed);
  const device = await h.startDevice(t, dir, 4, ['--cart', cart]);
  const server = await h.startServer(t, dir);
  const { page } = await h.openBrowser(t, dir);
  await page.goto(server.url);
  const root = await h.panel(page, device.port);
  await root.locator('.job[data-state="ended"]').waitFor();

  await root.locator('.rom-file').setInputFiles(rom);
  await root.locator('.rom-fields dd[data-field="Title"]').waitFor();
  await h.runJob(root, 'verify');
  assert.strictEqual(await root.locator('.verdict').innerText(), '3 differences');
  const rows = await root.locator('.differences tr').allInnerTexts();
  assert.deepStrictEqual(rows.slice(1).map((r) => r.split('\t')),
    [['0x0200', hex(changed[0x200] ^ 0xff), hex(changed[0x200])],
      ['0x0201', hex(changed[0x201] ^ 0xff), hex(changed[0x201])],
      ['0x7fff', hex(changed[0x7fff] ^ 0xff), hex(changed[0x7fff])]]);

  await h.runJob(root, 'read');
  assert.strictEqual(await root.locator('.verdict').innerText(), 'Read');
  await root.locator('.downloads li[data-sha1]').waitFor();
  const [download] = await Promise.all([page.waitForEvent('download'), root.locator('.downloads a').click()]);
  assert.ok(fs.readFileSync(await download.path()).equals(changed));
  // The SHA-1 shown is read's own --json figure for the file.
  assert.strictEqual(await root.locator('.downloads li[data-sha1]').getAttribute('data-sha1'),
    crypto.createHash('sha1').update(changed).digest('hex'));

  // No: nothing runs and the cart keeps its data.
  const before = await root.locator('.job').getAttribute('data-job');
  await root.locator('[data-action=erase]').click();
  await page.locator('#confirm-erase button[value=cancel]').click();
  assert.strictEqual(await root.locator('.job').getAttribute('data-job'), before);
  assert.ok(fs.readFileSync(cart).equals(changed));
  // Yes: the chip is erased.
  const erase = page.locator('#confirm-erase button[value=erase]');
  const ended = root.page().waitForFunction(([element, previous]) =>
    element.dataset.job !== previous && element.dataset.state === 'ended',
  [await root.locator('.job').elementHandle(), before], { timeout: 60000 });
  await root.locator('[data-action=erase]').click();
  await erase.click();
  await ended;
  assert.strictEqual(await root.locator('.verdict').innerText(), 'Erased');
  assert.ok(fs.readFileSync(cart).equals(Buffer.alloc(32768, 0xff)));
});

function hex(n) {
  return `0x${n.toString(16).toUpperCase().padStart(2, '0')}`;
}
