// One job per device: a second one refused while the first runs; two devices write at once.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./harness');

test('two devices write at once and a busy one refuses a second job', async (t) => {
  const dir = h.tempDir(t);
  const rom = h.sampleRom(dir, 'game.gb');
  const carts = [path.join(dir, 'cart4.bin'), path.join(dir, 'cart5.bin')];
  const devices = [
    await h.startDevice(t, dir, 4, ['--cart', carts[0], '--realistic']),
    await h.startDevice(t, dir, 5, ['--cart', carts[1], '--realistic']),
  ];
  const server = await h.startServer(t, dir);
  const { page } = await h.openBrowser(t, dir);
  await page.goto(server.url);
  await h.panel(page, devices[0].port);
  await page.locator(`#devices li[data-port="${devices[1].port}"] button`).click();
  const roots = [];
  for (const device of devices) roots.push(await h.panel(page, device.port));
  for (const root of roots) {
    await root.locator('.job[data-state="ended"]').waitFor();
    await root.locator('.rom-file').setInputFiles(rom);
    await root.locator('[data-action=write]').click();
  }
  await roots[0].locator('.job[data-state="running"]').waitFor();
  const second = await page.evaluate(async (port) => {
    const response = await fetch('/api/jobs', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ command: 'info', port }),
    });
    return { status: response.status, body: await response.json() };
  }, devices[0].port);
  assert.strictEqual(second.status, 409);
  assert.match(second.body.error, /is busy: job \d+ \(write\) runs on it/);

  for (const root of roots) {
    await root.locator('.job[data-state="ended"]').waitFor({ timeout: 60000 });
    assert.strictEqual(await root.locator('.verdict').innerText(), 'Verified OK');
  }
  for (const cart of carts) assert.ok(fs.readFileSync(cart).equals(fs.readFileSync(rom)), cart);
});
