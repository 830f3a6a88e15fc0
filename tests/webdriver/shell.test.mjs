// The shell under WebKitWebDriver: the probe program (tests/webdriver/probe.cpp) on the real GTK/WebKit
// shell, under Xvfb + openbox with a private session bus (scripts/test-env.sh).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { startSession, sleep, waitFor } from './webdriver.mjs';

const PROBE = process.env.PARLAVINE_PROBE;
let s;
let mainHandle;

function x(cmd, ...args) {
  return execFileSync(cmd, args, { encoding: 'utf8', timeout: 10000 }).trim();
}
function activeWindowId() {
  const m = /window id # (0x[0-9a-f]+)/.exec(x('xprop', '-root', '_NET_ACTIVE_WINDOW'));
  return m && Number(m[1]) !== 0 ? m[1] : null;
}
function windowName(id) {
  try {
    const m = /= "(.*)"$/.exec(x('xprop', '-id', id, '_NET_WM_NAME'));
    return m ? m[1] : '';
  } catch {
    return '';  // the window went away
  }
}
function windowState(id) {
  return x('xprop', '-id', id, '_NET_WM_STATE');
}
const activeName = () => { const id = activeWindowId(); return id ? windowName(id) : ''; };

before(async () => {
  assert.ok(PROBE, 'PARLAVINE_PROBE is not set');
  assert.ok(process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS, 'run under scripts/test-env.sh');
  s = await startSession(PROBE);
  mainHandle = await s.current();
});

after(async () => {
  if (s) await s.close();
});

test('the page API exists before the page scripts run', async () => {
  assert.equal(await s.execute('return window.__apiAtStart;'), true);
  assert.equal(await s.execute('return window.parlavine.label;'), 'main');
  assert.equal(await s.execute('return document.getElementById("label").textContent;'), 'main');
  assert.equal(await s.execute('return location.href;'), 'parlavine://app/probe.html');
});

test('commands resolve with JSON and reject with the error text', async () => {
  assert.deepEqual(await s.invoke('ping'), { ok: { label: 'main', pong: true } });
  const args = { text: 'ünïcödé ✓', n: 1.5, list: [1, null, true], nested: { a: '' } };
  assert.deepEqual(await s.invoke('echo', args), { ok: args });
  assert.deepEqual(await s.invoke('no_such_command'), { err: 'command no_such_command not found' });
  assert.deepEqual(await s.invoke('throw_in_task'), { err: 'task panicked with message "probe failure"' });
  assert.deepEqual(await s.invoke('throw_in_handler'), { err: 'task panicked with message "handler failure"' });
  assert.deepEqual(await s.invoke('ping'), { ok: { label: 'main', pong: true } }, 'the program carries on');
});

test('only table assets are served from the program scheme', async () => {
  const r = await s.executeAsync(`const done = arguments[0];
    const get = (p) => fetch(p).then(async (res) => ({ status: res.status, type: res.headers.get('content-type'),
                                                        size: (await res.text()).length }), (e) => 'failed');
    Promise.all([get('/index.html'), get('/'), get('/missing.js'), get('/INDEX.HTML')]).then(done);`);
  assert.equal(r[0].status, 200);
  assert.match(r[0].type, /^text\/html/);
  assert.ok(r[0].size > 0);
  for (const other of r.slice(1)) assert.equal(other, 'failed');
});

test('an event emitted from a worker thread reaches every open window', async () => {
  await s.invoke('open_window', { label: 'second', title: 'Probe second' });
  const second = await s.windowByLabel('second');
  const listen = `window.__events = []; return window.parlavine.listen('probe-event', (p) => window.__events.push(p))
                  .then(() => true);`;
  for (const h of [mainHandle, second]) {
    await s.switchTo(h);
    assert.equal(await s.executeAsync(`const done = arguments[0]; (async () => { ${listen} })().then(done);`), true);
  }
  // A window created hidden (like the dictation pill) gets its page and events too.
  await s.invoke('open_window', { label: 'hidden', title: 'Probe hidden', visible: false });
  const hidden = await s.windowByLabel('hidden');
  await s.switchTo(hidden);
  assert.equal(await s.executeAsync(`const done = arguments[0]; (async () => { ${listen} })().then(done);`), true);
  await s.switchTo(mainHandle);
  const payload = { n: 7, text: 'from a worker', info: null };
  assert.deepEqual(await s.invoke('emit_from_worker', { event: 'probe-event', payload }), { ok: null });
  assert.deepEqual(await s.invoke('emit_from_worker', { event: 'probe-event', payload: 'only main', label: 'main' }),
                   { ok: null });
  const seen = {};
  for (const [name, h] of [['main', mainHandle], ['second', second]]) {
    await s.switchTo(h);
    seen[name] = await waitFor(`events in ${name}`, async () => {
      const ev = await s.execute('return window.__events;');
      return ev.length >= (name === 'main' ? 2 : 1) ? ev : null;
    });
  }
  await sleep(300);  // a stray event to "second" would have arrived by now
  await s.switchTo(second);
  seen.second = await s.execute('return window.__events;');
  assert.deepEqual(seen.main, [payload, 'only main']);
  assert.deepEqual(seen.second, [payload]);
  await s.switchTo(hidden);
  assert.deepEqual(await s.execute('return window.__events;'), [payload]);
  await s.switchTo(mainHandle);
  await s.invoke('close_window', { label: 'hidden' });

  // Unlistening stops delivery.
  await s.executeAsync(`const done = arguments[0];
    window.parlavine.listen('probe-event', () => window.__events.push('late')).then((off) => { off(); done(); });`);
  await s.switchTo(mainHandle);
  await s.invoke('emit_from_worker', { event: 'probe-event', payload: 'again', label: 'second' });
  await s.switchTo(second);
  await waitFor('second event', async () => (await s.execute('return window.__events.length;')) === 2);
  assert.deepEqual(await s.execute('return window.__events;'), [payload, 'again']);
  await s.switchTo(mainHandle);
});

test('shell operations are checked per window label and the opener scope', async () => {
  const call = (expr) => s.executeAsync(`const done = arguments[0];
    (${expr}).then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: e.message }));`);
  assert.deepEqual(await call('window.parlavine.openUrl("file:///etc/passwd")'),
                   { err: 'Only web, e-mail and telephone addresses can be opened' });
  assert.deepEqual(await call('window.parlavine.openUrl("ftp://example.com/x")'),
                   { err: 'Only web, e-mail and telephone addresses can be opened' });
  assert.match((await call('window.parlavine.updater.check()')).err, /update/);
  // "second" is not one of the manifest's window labels: its page may not close itself.
  const second = await s.windowByLabel('second');
  await s.switchTo(second);
  assert.deepEqual(await call('window.parlavine.closeWindow()'),
                   { err: 'window:close is not allowed in the window second' });
  await s.switchTo(mainHandle);
});

test('pages from elsewhere get neither the page API nor the bridge', async () => {
  await s.invoke('open_window', { label: 'outside', title: 'Probe outside' });
  const h = await s.windowByLabel('outside');
  await s.switchTo(h);
  await s.cmd('POST', '/url', { url: 'about:blank' });
  assert.equal(await s.execute('return typeof window.parlavine;'), 'undefined');
  const r = await s.executeAsync(`const done = arguments[0];
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parlavine;
    if (!handler) { done('no handler'); return; }
    handler.postMessage(JSON.stringify({ cmd: 'ping', args: {} })).then((v) => done('answered ' + v), (e) => done(e.message));`);
  assert.ok(r === 'no handler' || r === "This page can't use the program", r);
  await s.switchTo(mainHandle);
  await s.invoke('close_window', { label: 'outside' });
  await waitFor('outside closed', async () => (await s.invoke('window_exists', { label: 'outside' })).ok === false);
});

test('a transparent window that takes no focus, and the urgency hint', async () => {
  const before = activeWindowId();
  await s.invoke('open_window', { label: 'pill', title: 'Probe pill', transparent: true, focus: false,
                                  width: 260, height: 56, x: 500, y: 600, on_top: true, skip_taskbar: true,
                                  decorations: false, resizable: false });
  await s.windowByLabel('pill');
  const id = await waitFor('the pill window', () => {
    try { return x('xdotool', 'search', '--name', '^Probe pill$').split('\n')[0]; } catch { return null; }
  });
  const info = x('xwininfo', '-id', id);
  assert.match(info, /Depth: 32/);
  assert.match(info, /Absolute upper-left X: +500\b/);
  assert.match(info, /Absolute upper-left Y: +600\b/);
  assert.match(info, /Width: 260\b/);
  assert.match(info, /Height: 56\b/);
  const state = windowState(id);
  assert.match(state, /_NET_WM_STATE_ABOVE/);
  assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
  await sleep(300);
  assert.equal(activeWindowId(), before, 'showing the pill moved the focus');

  const secondId = '0x' + Number(x('xdotool', 'search', '--name', '^Probe second$').split('\n')[0]).toString(16);
  await s.invoke('attention', { label: 'second' });
  await waitFor('the urgency hint', () => /urgen/i.test(x('xprop', '-id', secondId, 'WM_HINTS')) ||
                                          /DEMANDS_ATTENTION/.test(windowState(secondId)));
  await s.invoke('close_window', { label: 'pill' });
});

test('a second launch exits 0 and brings "main" forward', async () => {
  // Make another window active and minimise main first.
  const secondId = x('xdotool', 'search', '--name', '^Probe second$').split('\n')[0];
  execFileSync('xdotool', ['windowactivate', '--sync', secondId], { timeout: 10000 });
  await waitFor('"Probe second" active', () => activeName() === 'Probe second');
  const mainId = '0x' + Number(x('xdotool', 'search', '--name', '^YAVO Parlavine$').split('\n')[0]).toString(16);
  execFileSync('xdotool', ['windowminimize', '--sync', mainId], { timeout: 10000 });
  assert.match(windowState(mainId), /HIDDEN/);

  const t0 = Date.now();
  const code = await new Promise((resolve, reject) => {
    const p = spawn(PROBE, ['--some-argument', 'ignored'], { stdio: 'inherit' });
    const timer = setTimeout(() => { p.kill('SIGKILL'); reject(new Error('second launch did not exit')); }, 15000);
    p.on('exit', (c) => { clearTimeout(timer); resolve(c); });
  });
  assert.equal(code, 0);
  console.log(`second launch handed over in ${Date.now() - t0} ms`);
  await waitFor('"main" active', () => activeName() === 'YAVO Parlavine');
  assert.doesNotMatch(windowState(mainId), /HIDDEN/);
  const windows = x('xdotool', 'search', '--name', '^YAVO Parlavine$').split('\n');
  assert.equal(windows.length, 1, 'no second main window');
});

test('the folder picker waits on a worker while commands are answered; Escape cancels it', async () => {
  const before = activeWindowId();
  await s.execute(`window.__picked = 'pending';
    window.parlavine.invoke('pick_folder').then((v) => { window.__picked = v; }, (e) => { window.__picked = 'error ' + e.message; });`);
  await waitFor('the dialog', () => { const id = activeWindowId(); return id && id !== before ? id : null; });
  assert.deepEqual(await s.invoke('ping'), { ok: { label: 'main', pong: true } });
  assert.equal(await s.execute('return window.__picked;'), 'pending');
  execFileSync('xdotool', ['key', 'Escape'], { timeout: 10000 });
  await waitFor('the answer', async () => (await s.execute('return window.__picked;')) !== 'pending');
  assert.equal(await s.execute('return window.__picked;'), null);
});
