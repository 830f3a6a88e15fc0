// The real program (<build>/bin/parlavine) under WebKitWebDriver: its main page talks to the dispatcher
// through the page API, and a second launch brings "main" forward.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { startSession, waitFor } from './webdriver.mjs';

const BIN = process.env.PARLAVINE_BIN;
// The bound of a wait on the window manager or on a launch: one that ends as soon as its condition holds, long
// enough for a loaded machine.
const kLoaded = 60000;
let s;

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', timeout: 10000 }).trim();
function activeName() {
  const m = /window id # (0x[0-9a-f]+)/.exec(x('xprop', '-root', '_NET_ACTIVE_WINDOW'));
  if (!m || Number(m[1]) === 0) return '';
  try {
    return (/= "(.*)"$/.exec(x('xprop', '-id', m[1], '_NET_WM_NAME')) || [])[1] || '';
  } catch {
    return '';
  }
}

before(async () => {
  assert.ok(BIN && process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS, 'run under scripts/test-env.sh');
  s = await startSession(BIN, { env: { ...process.env, PARLAVINE_TEST_COMMANDS: '1' } });
});
after(async () => {
  if (s) await s.close();
});

test('the main page is served from the program and its scripts reach the dispatcher', async () => {
  assert.equal(await s.execute('return location.href;'), 'parlavine://app/index.html');
  assert.equal(await s.execute('return window.parlavine.label;'), 'main');
  // The page's own start-up filled the dictation language list from supported_languages.
  await waitFor('languages', async () =>
    (await s.execute('return document.querySelectorAll("#dictation-language option").length;')) > 1);
});

test('unknown commands, failing work and the next command', async () => {
  assert.deepEqual(await s.invoke('get_setting'), { err: 'command get_setting not found' });
  assert.deepEqual(await s.invoke('Get_settings'), { err: 'command Get_settings not found' });
  const failed = await s.invoke('test_throw');
  assert.match(failed.err, /^task panicked/);
  const settings = await s.invoke('get_settings');
  assert.equal(typeof settings.ok, 'object', JSON.stringify(settings));
});

test('a second launch of the program exits 0 and "main" becomes active', async () => {
  const id = x('xdotool', 'search', '--name', '^YAVO Parlavine$').split('\n')[0];
  execFileSync('xdotool', ['windowminimize', '--sync', id], { timeout: kLoaded });
  // The window manager has minimised "main" and moved the focus off it before the second launch.
  await waitFor('"main" minimised', () => /HIDDEN/.test(x('xprop', '-id', id, '_NET_WM_STATE')), kLoaded);
  await waitFor('"main" not active', () => activeName() !== 'YAVO Parlavine', kLoaded);
  const t0 = Date.now();
  const code = await new Promise((resolve, reject) => {
    const p = spawn(BIN, [], { stdio: 'inherit' });
    const t = setTimeout(() => { p.kill('SIGKILL'); reject(new Error('second launch did not exit')); }, kLoaded);
    p.on('exit', (c) => { clearTimeout(t); resolve(c); });
  });
  assert.equal(code, 0);
  const exited = Date.now() - t0;
  await waitFor('"main" active', () => activeName() === 'YAVO Parlavine', kLoaded);
  console.log(`second launch exited after ${exited} ms, "main" active after ${Date.now() - t0} ms`);
});
