// What the window's browser tests share: emulated devices, the window's server, a headless
// Chromium (the system's own, found on PATH) driven by playwright-core.
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const EMULATOR = process.env.QUORVEL_EMULATOR;
const SERVER = JSON.parse(process.env.QUORVEL_UI_COMMAND);  // [program, args...]
const SAMPLE_ROM = process.env.QUORVEL_SAMPLE_ROM;

// Each test's clean-ups, run last first once it ends.
const cleanups = new WeakMap();
function cleanup(t, fn) {
  if (!cleanups.has(t)) {
    const list = [];
    cleanups.set(t, list);
    t.after(async () => {
      while (list.length) await list.pop()();
    });
  }
  cleanups.get(t).push(fn);
}

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-ui-test-'));
  cleanup(t, () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Resolves with the first match of pattern in what the child prints on stdout.
function waitFor(child, pattern, what, ms = 20000) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`${what}: not seen in ${ms} ms: ${seen}`)), ms);
    child.stdout.on('data', (data) => {
      seen += data;
      const match = seen.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    child.on('exit', (code) => reject(new Error(`${what}: ended (${code}) first: ${seen}`)));
  });
}

// Stops a child with SIGTERM and waits for its end.
function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.on('exit', resolve);
    child.kill('SIGTERM');
  });
}

// One emulated device as dir/ports/COM<com>, holding what args say (--gb-rom, --cart, ...).
async function startDevice(t, dir, com, args) {
  const portDir = path.join(dir, 'ports');
  fs.mkdirSync(portDir, { recursive: true });
  const trace = path.join(dir, `trace-${com}.txt`);
  const child = spawn(EMULATOR, ['--port-dir', portDir, '--com', String(com), '--trace', trace, ...args],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  cleanup(t, () => stop(child));
  await waitFor(child, /ready\n/, 'the emulator');
  return { port: path.join(portDir, `COM${com}`), trace, child };
}

// The window's server, for the devices in dir/ports; its address with the token.
async function startServer(t, dir, args = []) {
  const home = path.join(dir, 'home');
  fs.mkdirSync(home, { recursive: true });
  const env = { ...process.env, QUORVEL_PORT_DIR: path.join(dir, 'ports'), HOME: home, TMPDIR: dir };
  const child = spawn(SERVER[0], [...SERVER.slice(1), '--no-browser', ...args],
    { env, stdio: ['ignore', 'pipe', 'inherit'] });
  cleanup(t, () => stop(child));
  const [url] = await waitFor(child, /http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32}/, 'the window');
  return { url, child };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch { /* not this one */ }
  }
  throw new Error('no chromium on PATH');
}

// A fresh headless Chromium; the sandbox is kept unless this runs as root, where it cannot start.
async function openBrowser(t, dir) {
  const context = await chromium.launchPersistentContext(fs.mkdtempSync(path.join(dir, 'profile-')), {
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    acceptDownloads: true,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--disable-quic'],
  });
  cleanup(t, () => context.close());
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  cleanup(t, () => { if (errors.length) throw new Error(`the page threw: ${errors.join('; ')}`); });
  return { context, page };
}

// A sample ROM made by the project's own maker: args such as ['--mbc5', '--size', '512K'].
function sampleRom(dir, name, args = [], title = undefined) {
  const file = path.join(dir, name);
  execFileSync('python3', [SAMPLE_ROM, ...args, file, ...(title ? [title] : [])]);
  return file;
}

// The device's panel once its report has been drawn.
async function panel(page, port) {
  const root = page.locator(`article.device[data-port="${port}"]`);
  await root.locator('.cart').waitFor({ state: 'visible' });
  return root;
}

module.exports = { cleanup, tempDir, startDevice, startServer, openBrowser, sampleRom, panel, stop };

// Clicks the action's button on a device's panel and waits for the job it starts to end.
async function runJob(root, action, timeout = 60000) {
  const job = root.locator('.job');
  const before = await job.getAttribute('data-job');
  await root.locator(`[data-action=${action}]`).click();
  await root.page().waitForFunction(([element, previous]) =>
    element.dataset.job && element.dataset.job !== previous && element.dataset.state === 'ended',
  [await job.elementHandle(), before], { timeout });
}

module.exports.runJob = runJob;
