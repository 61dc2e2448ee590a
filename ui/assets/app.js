// The window's page: devices, the cartridge, jobs. Its state comes from the server's event stream.
'use strict';

const CART_LIMIT = 32 * 1024;  // what the Ostrel flash cart holds
const panels = new Map();      // port -> the device's panel
const jobPorts = new Map();    // job id -> port
const headerJobs = new Map();  // job id -> {panel, file}: info on a ROM file chosen
// Events of a job whose id the POST's answer has not brought yet (a short job may end first).
const unclaimed = new Map();   // job id -> its events

const FOUND_TEXT = {
  device: 'Quorvel RW',
  silent: 'no device answers',
  missing: 'no device',
  denied: 'permission denied',
  busy: 'in use',
  not_a_port: 'not a serial port',
  unopened: 'could not be opened',
  job: 'in use by this window',
};

function $(root, selector) { return root.querySelector(selector); }

function status(text) { document.getElementById('status').textContent = text; }

async function api(path, body) {
  const init = body === undefined ? {} : {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  };
  const response = await fetch(path, init);
  const data = await response.json().catch(() => ({}));
  return { status: response.status, data };
}

// The 48 logo bytes of a Game Boy header as a 48 x 8 bitmap: two rows of 4-pixel-wide tiles,
// each byte two rows of one tile, high nibble first, most significant bit leftmost.
function logoPixels(bytes) {
  const pixels = new Uint8Array(48 * 8);
  for (let i = 0; i < 48; i++) {
    const half = i < 24 ? 0 : 1;
    const j = i % 24;
    const x0 = (j >> 1) * 4;
    const y0 = half * 4 + (j & 1) * 2;
    for (let nibble = 0; nibble < 2; nibble++) {
      const bits = nibble === 0 ? bytes[i] >> 4 : bytes[i] & 15;
      for (let bit = 0; bit < 4; bit++) {
        pixels[(y0 + nibble) * 48 + x0 + bit] = (bits >> (3 - bit)) & 1;
      }
    }
  }
  return pixels;
}

function drawLogo(canvas, bytes) {
  const context = canvas.getContext('2d');
  const image = context.createImageData(48, 8);
  logoPixels(bytes).forEach((on, i) => {
    const v = on ? 0 : 255;
    image.data.set([v, v, v, 255], i * 4);
  });
  context.putImageData(image, 0, 0);
  canvas.hidden = false;
}

function hexBytes(hex) {
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.substr(i * 2, 2), 16);
  return out;
}

function fillFields(list, rows) {
  list.replaceChildren();
  for (const [name, value, mark] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = name;
    const dd = document.createElement('dd');
    dd.textContent = value;
    dd.dataset.field = name;
    if (mark !== undefined) dd.className = mark ? 'valid' : 'invalid';
    list.append(dt, dd);
  }
}

function sizeText(bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) === 0) return `${bytes / 1024 / 1024} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} bytes`;
}

const hex2 = (n) => `0x${n.toString(16).toUpperCase().padStart(2, '0')}`;

// The fields of an info --json report, a cart's or a ROM file's; the Game Boy logo drawn on
// canvas from the header bytes it gives.
function reportRows(report, canvas) {
  canvas.hidden = true;
  const h = report.header || {};
  if (report.kind === 'gba') {
    return [
      ['Kind', 'Game Boy Advance'],
      ['Title', report.title],
      ['Game code', h.game_code],
      ['Maker', h.maker_code],
      ['Logo', report.logo_ok ? 'valid' : 'invalid', report.logo_ok],
      ['ROM size', sizeText(report.rom_size)],
      ...(report.save ? [['Save', report.save.kind === 'none' ? 'none' : `${report.save.kind}, ${sizeText(report.save.size)}`]] : []),
      ['Complement check', report.header_checksum_ok ? 'valid' : 'invalid', report.header_checksum_ok],
    ];
  }
  if (report.header_hex) drawLogo(canvas, hexBytes(report.header_hex).subarray(4, 52));
  const rows = [
    ['Kind', 'Game Boy'],
    ['Title', report.title],
    ['Logo', report.logo_ok ? 'valid' : 'invalid', report.logo_ok],
    ['Cartridge type', `${hex2(h.cartridge_type)} ${h.cartridge_type_text}`],
    ['Mapper', report.mapper || h.cartridge_type_text],
    ['ROM size', h.rom_size_text],
    ['RAM size', h.ram_size_text],
    ['CGB flag', hex2(h.cgb_flag)],
    ['SGB flag', hex2(h.sgb_flag)],
    ['Header checksum', report.header_checksum_ok ? 'valid' : 'invalid', report.header_checksum_ok],
  ];
  if (report.global_checksum_ok !== undefined) {
    rows.push(['Global checksum', report.global_checksum_ok ? 'valid' : 'invalid', report.global_checksum_ok]);
  }
  return rows;
}

function showCart(panel, report) {
  const cart = $(panel.root, '.cart');
  cart.hidden = false;
  panel.report = report;
  fillFields($(cart, '.fields'), reportRows(report, $(cart, '.logo')));
}

// A ROM file chosen: its size judged at once, its header from an info job on the file (sent to
// the window's server, not to a device).
function showRom(panel, file, header) {
  const root = panel.root;
  const rows = [['File', file.name], ['Size', `${file.size} bytes`]];
  const canvas = $(root, '.rom-logo');
  canvas.hidden = true;
  if (header && header.exit === 0 && header.summary) rows.push(...reportRows(header.summary, canvas));
  else if (header) rows.push(['Header', 'neither a Game Boy nor a Game Boy Advance header', false]);
  fillFields($(root, '.rom-fields'), rows);
}

async function chooseRom(panel, file) {
  const root = panel.root;
  const error = $(root, '.rom-error');
  let usable = true;
  if (file.size > CART_LIMIT) {
    error.textContent = `${file.name} is ${file.size} bytes: the cart holds 32 KB (32768 bytes).`;
    usable = false;
  } else if (file.size === 0) {
    error.textContent = `${file.name} is empty.`;
    usable = false;
  } else {
    error.textContent = '';
  }
  panel.rom = usable ? { file } : null;
  panel.chosen = file;
  $(root, '[data-action=write]').disabled = !usable || !!panel.job;
  $(root, '[data-action=verify]').disabled = !usable || !!panel.job;
  showRom(panel, file, null);
  try {
    const { status: code, data } = await api('/api/jobs', { command: 'header', upload: await upload(file) });
    if (code !== 201) throw new Error(data.error || `the header job was refused (${code})`);
    headerJobs.set(data.job, { panel, file });
    replay(data.job);
  } catch (e) {
    status(e.message);
  }
}

async function upload(file) {
  const response = await fetch('/api/uploads', {
    method: 'POST',
    headers: { 'Content-Type': 'application/octet-stream', 'X-File-Name': file.name.replace(/[^\x20-\x7e]/g, '_') },
    body: file,
  });
  const data = await response.json().catch(() => ({}));
  if (response.status !== 201) throw new Error(data.error || `upload refused (${response.status})`);
  return data.upload;
}

async function startJob(panel, command) {
  const request = { command, port: panel.port };
  try {
    if (command === 'write' || command === 'verify') {
      request.upload = await upload(panel.rom.file);
      request.erase = $(panel.root, '.erase-first').checked;
    }
    if (command === 'dump') request.save = !!(panel.report && panel.report.kind === 'gba' && panel.report.save.kind !== 'none');
  } catch (error) {
    status(error.message);
    return;
  }
  const { status: code, data } = await api('/api/jobs', request);
  if (code !== 201) {
    status(data.error || `the job was refused (${code})`);
    return;
  }
  status('');
  beginJob(panel, data.job, command);
  replay(data.job);
}

function beginJob(panel, id, command, elapsedMs = 0) {
  jobPorts.set(id, panel.port);
  const job = $(panel.root, '.job');
  job.hidden = false;
  job.dataset.job = id;
  job.dataset.state = 'running';
  $(job, '.job-title').textContent = `${command} on ${panel.port}`;
  $(job, '.bars').replaceChildren();
  $(job, '.verdict').textContent = '';
  $(job, '.verdict').className = 'verdict';
  $(job, '.differences').hidden = true;
  $(job, '.downloads').replaceChildren();
  $(job, '.log pre').textContent = '';
  $(job, '.cancel').hidden = false;
  panel.job = { id, command, started: performance.now() - elapsedMs, bar: null, log: [] };
  clearInterval(panel.timer);
  panel.timer = setInterval(() => tick(panel), 250);
  setBusy(panel, true);
}

function setBusy(panel, busy) {
  for (const button of panel.root.querySelectorAll('[data-action]')) {
    if (busy) button.disabled = true;
    else if (button.dataset.action === 'write' || button.dataset.action === 'verify') button.disabled = !panel.rom;
    else button.disabled = false;
  }
}

function seconds(ms) { return `${(ms / 1000).toFixed(1)} s`; }

// The running phase's rate and time left, and the time since the job began (an erase shows only this).
function tick(panel) {
  const job = panel.job;
  if (!job) return;
  const now = performance.now();
  if (job.bar) {
    const bar = job.bar;
    const elapsed = now - bar.started;
    const rate = elapsed > 0 ? bar.done / 1024 / (elapsed / 1000) : 0;
    const left = bar.done > 0 ? (elapsed / bar.done) * (bar.bytes - bar.done) : 0;
    bar.label.textContent = bar.done >= bar.bytes
      ? `${Math.round(bar.done / 1024)} KB, ${seconds(elapsed)}`
      : `${rate.toFixed(1)} KB/s, ${seconds(left)} left`;
  }
  $(panel.root, '.job-title').textContent = `${job.command} on ${panel.port}: ${seconds(now - job.started)}`;
}

function addPhase(panel, name, bytes) {
  const row = document.createElement('div');
  row.className = 'bar';
  row.dataset.phase = name;
  const title = document.createElement('span');
  title.textContent = name;
  const progress = document.createElement('progress');
  progress.max = Math.max(bytes, 1);
  progress.value = 0;
  const label = document.createElement('span');
  label.className = 'rate';
  row.append(title, progress, label);
  $(panel.root, '.bars').append(row);
  panel.job.bar = { name, bytes, done: 0, progress, label, started: performance.now() };
}

function appendLog(panel, line) {
  const pre = $(panel.root, '.log pre');
  pre.textContent += `${line}\n`;
}

const VERDICTS = {
  // The writer ends with 0 only once the cart read back equal to the file.
  write: () => 'Verified OK',
  erase: () => 'Erased',
  read: () => 'Read',
  verify: (job, end) => (end.summary && end.summary.equal ? 'Verified OK' : `${end.summary ? end.summary.differences : 'some'} differences`),
  dump: () => 'Dumped',
  info: () => '',
};

function endJob(panel, end) {
  const job = panel.job;
  clearInterval(panel.timer);
  tick(panel);
  const root = $(panel.root, '.job');
  root.dataset.state = 'ended';
  $(root, '.cancel').hidden = true;
  const verdict = $(root, '.verdict');
  const lastLine = [...job.log].reverse().find((l) => l.trim() !== '') || '';
  const compared = job.command === 'verify' && end.summary && end.summary.differences !== undefined;
  if (end.cancelled) {
    verdict.textContent = 'Cancelled';
    verdict.className = 'verdict failed';
  } else if (compared) {
    // Verify's exit code 1 is its answer, not a failure of the run.
    verdict.textContent = VERDICTS.verify(job, end);
    verdict.className = end.summary.equal ? 'verdict ok' : 'verdict failed';
  } else if (end.exit !== 0) {
    verdict.textContent = `Failed (exit ${end.exit}): ${lastLine}`;
    verdict.className = 'verdict failed';
  } else {
    verdict.textContent = VERDICTS[job.command](job, end);
    verdict.className = 'verdict ok';
  }
  if (job.command === 'verify' && end.summary && end.summary.first_differences && end.summary.first_differences.length) {
    const table = $(root, '.differences');
    table.replaceChildren();
    const head = table.insertRow();
    for (const t of ['Address', 'File', 'Cart']) {
      const th = document.createElement('th');
      th.textContent = t;
      head.append(th);
    }
    for (const d of end.summary.first_differences) {
      const row = table.insertRow();
      for (const v of [`0x${d.address.toString(16).padStart(4, '0')}`, hex2(d.file), hex2(d.cart)]) row.insertCell().textContent = v;
    }
    table.hidden = false;
  }
  if (job.command === 'info' && end.exit === 0 && end.summary) showCart(panel, end.summary);
  if (!end.cancelled && end.exit === 0) showDownloads(panel, end);
  panel.job = null;
  setBusy(panel, false);
}

// The size, CRC32 and SHA-1 the job's summary gives a file it made, by the file's name.
function fileDigests(summary) {
  const digests = new Map();
  const base = (p) => p.split(/[\\/]/).pop();
  for (const figures of [summary, summary && summary.save]) {
    if (figures && figures.file && figures.crc32) digests.set(base(figures.file), figures);
  }
  return digests;
}

function showDownloads(panel, end) {
  const list = $(panel.root, '.downloads');
  const checks = (end.summary && end.summary.checks) || [];
  for (const check of checks) {
    const li = document.createElement('li');
    li.textContent = `${check.name}: ${check.ok ? 'OK' : `mismatch: computed ${check.computed}, header ${check.header}`}`;
    li.className = check.ok ? 'valid' : 'invalid';
    list.append(li);
  }
  const digests = fileDigests(end.summary);
  for (const file of end.files) {
    const li = document.createElement('li');
    const link = document.createElement('a');
    link.href = `/api/jobs/${end.job}/files/${encodeURIComponent(file.name)}`;
    link.download = file.name;
    link.textContent = file.name;
    li.append(link, ` ${file.size} bytes`);
    const figures = digests.get(file.name);
    if (figures) {
      if (figures.sha1) li.dataset.sha1 = figures.sha1;
      li.append(`, CRC32 ${figures.crc32}${figures.sha1 ? `, SHA-1 ${figures.sha1}` : ''}`);
    }
    list.append(li);
  }
}

function replay(id) {
  const events = unclaimed.get(id) || [];
  unclaimed.delete(id);
  events.forEach(onEvent);
}

function onEvent(event) {
  if (!headerJobs.has(event.job) && !jobPorts.has(event.job)) {
    if (!unclaimed.has(event.job)) unclaimed.set(event.job, []);
    const events = unclaimed.get(event.job);
    events.push(event);
    if (events.length > 256) events.shift();
    if (unclaimed.size > 16) unclaimed.delete(unclaimed.keys().next().value);
    return;
  }
  const header = headerJobs.get(event.job);
  if (header && event.event === 'end') {
    headerJobs.delete(event.job);
    if (header.panel.chosen === header.file) showRom(header.panel, header.file, event);
  }
  const port = jobPorts.get(event.job);
  const panel = port && panels.get(port);
  if (!panel || !panel.job || panel.job.id !== event.job) return;
  switch (event.event) {
    case 'text':
      panel.job.log.push(event.line);
      appendLog(panel, event.line);
      break;
    case 'phase':
      addPhase(panel, event.name, event.bytes);
      break;
    case 'progress':
      if (panel.job.bar) {
        panel.job.bar.done = event.done;
        panel.job.bar.progress.value = event.done;
        tick(panel);
      }
      break;
    case 'end':
      endJob(panel, event);
      break;
    default:
      break;
  }
}

function panelFor(port) {
  if (panels.has(port)) return panels.get(port);
  const root = document.getElementById('device-template').content.firstElementChild.cloneNode(true);
  root.dataset.port = port;
  $(root, '.device-name').textContent = port;
  const panel = { port, root, rom: null, report: null, job: null, timer: 0 };
  panels.set(port, panel);
  for (const button of root.querySelectorAll('[data-action]')) {
    button.addEventListener('click', () => {
      if (button.dataset.action === 'erase') confirmErase(panel);
      else startJob(panel, button.dataset.action);
    });
  }
  $(root, '.cancel').addEventListener('click', () => {
    if (panel.job) api(`/api/jobs/${panel.job.id}/cancel`, {});
  });
  const input = $(root, '.rom-file');
  input.addEventListener('change', () => { if (input.files[0]) chooseRom(panel, input.files[0]); });
  const drop = $(root, '.drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files[0]) chooseRom(panel, e.dataTransfer.files[0]);
  });
  document.getElementById('device-panels').append(root);
  return panel;
}

function confirmErase(panel) {
  const dialog = document.getElementById('confirm-erase');
  $(dialog, '.port').textContent = panel.port;
  dialog.returnValue = '';
  dialog.onclose = () => { if (dialog.returnValue === 'erase') startJob(panel, 'erase'); };
  dialog.showModal();
}

async function refreshDevices() {
  status('Looking for devices…');
  const { status: code, data } = await api('/api/devices', {});
  const list = document.getElementById('devices');
  list.replaceChildren();
  if (code !== 200) {
    status(data.error || `the devices could not be listed (${code})`);
    return [];
  }
  status('');
  if (data.devices.length === 0) {
    const li = document.createElement('li');
    li.textContent = 'No serial port found.';
    list.append(li);
  }
  for (const device of data.devices) {
    const li = document.createElement('li');
    li.dataset.port = device.port;
    li.dataset.found = device.found;
    const state = device.job !== undefined ? FOUND_TEXT.job : (device.text || FOUND_TEXT[device.found] || device.found);
    li.textContent = `${device.port}: ${state}`;
    if (device.found === 'device' || device.job !== undefined) {
      const open = document.createElement('button');
      open.type = 'button';
      open.textContent = 'Open';
      open.addEventListener('click', () => {
        const panel = panelFor(device.port);
        if (!panel.job) startJob(panel, 'info');
      });
      li.append(open);
    }
    list.append(li);
  }
  return data.devices;
}

// A job that was running when the page was (re)loaded: its panel, bars and log as they stand,
// then the event stream goes on with it.
function resumeJob(job) {
  const panel = panelFor(job.port);
  beginJob(panel, job.job, job.command, job.elapsed_ms);
  unclaimed.delete(job.job);  // the state holds what they said
  for (const line of job.log) {
    panel.job.log.push(line);
    appendLog(panel, line);
  }
  for (const phase of job.phases) {
    addPhase(panel, phase.name, phase.bytes);
    panel.job.bar.done = phase.done;
    panel.job.bar.progress.value = phase.done;
  }
  tick(panel);
}

function listen() {
  const source = new EventSource('/api/events');
  source.onmessage = (message) => onEvent(JSON.parse(message.data));
}

async function start() {
  if (location.search) history.replaceState(null, '', location.pathname);
  listen();
  document.getElementById('refresh').addEventListener('click', refreshDevices);
  const { data: state } = await api('/api/state');
  const running = (state.jobs || []).filter((job) => job.running && job.port);
  running.forEach(resumeJob);
  const devices = await refreshDevices();
  const first = state.port || (devices.find((d) => d.found === 'device') || {}).port;
  if (first && !running.some((job) => job.port === first)) startJob(panelFor(first), 'info');
}

start();
