// Write a ROM chosen in the file input: its header shown first, every bar to 100 %,
// "Verified OK", the cart equal to the ROM; a file over 32 KB refused at once.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

test('a ROM written through the page is on the cart', async (t) => {
  const dir = h.tempDir(t);
  const rom = h.sampleRom(dir, 'game.gb');
  const cart = path.join(dir, 'cart.bin');
  const device = await h.startDevice(t, dir, 4, ['--cart', cart, '--realistic']);
  const server = await h.startServer(t, dir);
  const { page } = await h.openBrowser(t, dir);
  await page.goto(server.url);
  const root = await h.panel(page, device.port);

  await root.locator('.rom-file').setInputFiles(rom);
  await root.locator('.rom-fields dd[data-field="Title"]').waitFor();
  assert.strictEqual(await root.locator('.rom-fields dd[data-field="Title"]').innerText(), 'OSTREL DEMO');
  // The file's header is info's report of it.
  assert.strictEqual(await root.locator('.rom-fields dd[data-field="Header checksum"]').innerText(), 'valid');
  assert.strictEqual(await root.locator('.rom-logo').isVisible(), true);
  await root.locator('.erase-first').check();
  await root.locator('[data-action=write]').click();

  // Half-way through the write: the picture of the README's section.
  const write = root.locator('.bar[data-phase="write"] progress');
  await page.waitForFunction((bar) => bar && bar.value > bar.max / 3, await write.elementHandle());
  if (process.env.QUORVEL_SCREENSHOT_DIR) {
    fs.mkdirSync(process.env.QUORVEL_SCREENSHOT_DIR, { recursive: true });
    await page.screenshot({ path: path.join(process.env.QUORVEL_SCREENSHOT_DIR, 'window-write.png'), fullPage: true });
  }
  // A reload takes the running job up again: its bars where they were, then on to the end.
  const before = await write.evaluate((bar) => bar.value);
  await page.reload();
  await root.locator('.job[data-state="running"]').waitFor();
  assert.ok(await write.evaluate((bar) => bar.value) >= before);

  await root.locator('.job[data-state="ended"]').waitFor({ timeout: 60000 });
  assert.strictEqual(await root.locator('.verdict').innerText(), 'Verified OK');
  const bars = await root.locator('.bar progress').evaluateAll((all) => all.map((b) => [b.value, b.max]));
  assert.ok(bars.length >= 2, `bars: ${JSON.stringify(bars)}`);
  for (const [value, max] of bars) assert.strictEqual(value, max);
  assert.ok(fs.readFileSync(cart).equals(fs.readFileSync(rom)));
});

test('a file over 32 KB is refused before anything is sent', async (t) => {
  const dir = h.tempDir(t);
  const big = h.sampleRom(dir, 'big.gb', ['--mbc5', '--size', '64K']);
  const device = await h.startDevice(t, dir, 4, ['--cart', path.join(dir, 'cart.bin')]);
  const server = await h.startServer(t, dir);
  const { page } = await h.openBrowser(t, dir);
  await page.goto(server.url);
  const root = await h.panel(page, device.port);
  await root.locator('.rom-file').setInputFiles(big);
  await root.locator('.rom-fields dd[data-field="Title"]').waitFor();
  assert.match(await root.locator('.rom-error').innerText(), /65536 bytes: the cart holds 32 KB/);
  assert.strictEqual(await root.locator('[data-action=write]').isDisabled(), true);
});
