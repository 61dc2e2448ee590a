// Cancel in the middle of a write: the cart powered down, no success shown, the device free.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

test('a write cancelled half-way powers the cart down and frees the device', async (t) => {
  const dir = h.tempDir(t);
  const rom = h.sampleRom(dir, 'game.gb');
  const device = await h.startDevice(t, dir, 4, ['--cart', path.join(dir, 'cart.bin'), '--realistic']);
  const server = await h.startServer(t, dir);
  const { page } = await h.openBrowser(t, dir);
  await page.goto(server.url);
  const root = await h.panel(page, device.port);
  await root.locator('.rom-file').setInputFiles(rom);
  await root.locator('[data-action=write]').click();
  const write = root.locator('.bar[data-phase="write"] progress');
  await page.waitForFunction((bar) => bar && bar.value > 0, await write.elementHandle());
  await root.locator('.cancel').click();
  await root.locator('.job[data-state="ended"]').waitFor({ timeout: 30000 });
  assert.strictEqual(await root.locator('.verdict').innerText(), 'Cancelled');
  assert.doesNotMatch(await root.locator('.log pre').textContent(), /Verified OK/);
  const commands = fs.readFileSync(device.trace, 'utf8').trim().split('\n').map((l) => l.split(' ')[2]);
  const last = commands.lastIndexOf('close');
  assert.strictEqual(commands[last - 1], '.', 'the power-down comes last');

  // Free for the next job: the report runs on it.
  await h.runJob(root, 'info');
  assert.strictEqual(await root.locator('.verdict').getAttribute('class'), 'verdict ok');
});

test('Ctrl+C ends the window and its running write as it ends the console', async (t) => {
  const dir = h.tempDir(t);
  const rom = h.sampleRom(dir, 'game.gb');
  const device = await h.startDevice(t, dir, 4, ['--cart', path.join(dir, 'cart.bin'), '--realistic']);
  const server = await h.startServer(t, dir);
  const { page } = await h.openBrowser(t, dir);
  await page.goto(server.url);
  const root = await h.panel(page, device.port);
  await root.locator('.rom-file').setInputFiles(rom);
  await root.locator('[data-action=write]').click();
  const write = root.locator('.bar[data-phase="write"] progress');
  await page.waitForFunction((bar) => bar && bar.value > 0, await write.elementHandle());
  const code = new Promise((resolve) => server.child.on('exit', resolve));
  server.child.kill('SIGINT');
  assert.strictEqual(await code, 0);
  const commands = fs.readFileSync(device.trace, 'utf8').trim().split('\n').map((l) => l.split(' ')[2]);
  assert.strictEqual(commands[commands.lastIndexOf('close') - 1], '.', 'the power-down comes last');
  // The server's temporary folder (uploads, job folders) is gone with it.
  assert.deepStrictEqual(fs.readdirSync(dir).filter((name) => name.startsWith('quorvel-rw-ui-')), []);
});
