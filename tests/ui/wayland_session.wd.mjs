// The real program (<build>/bin/parlavine --automation) under WebKitWebDriver as a Wayland desktop starts
// it: DISPLAY names the X server (XWayland there, the test display here) while WAYLAND_DISPLAY and
// XDG_SESSION_TYPE say Wayland. No Wayland compositor answers on the test services, so GTK opens the
// windows on the X display, as an XWayland program's. The keyboard listener must not start: standard error
// says so, a settings save reports the reason to the page, and a held shortcut starts nothing.
// Run under scripts/test-env.sh with PARLAVINE_BIN set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startSession, sleep, waitUntil } from '../webdriver/webdriver.mjs';
import { changeSettings, windowIds } from './real_program.mjs';

const BIN = process.env.PARLAVINE_BIN;
const WAYLAND_TEXT = 'Global shortcuts need an X11 session; this desktop runs Wayland.';
const SHORTCUT = 'ctrl+shift+space';

let dir;
let s;

before(async () => {
  assert.ok(BIN, 'PARLAVINE_BIN is not set');
  assert.ok(process.env.DISPLAY && process.env.PULSE_SERVER, 'run under scripts/test-env.sh');
  dir = fs.mkdtempSync(path.join(path.dirname(BIN), '..', 'wayland-wd-'));
  s = await startSession(BIN, {
    env: {
      ...process.env, XDG_DATA_HOME: path.join(dir, 'data'), XDG_CONFIG_HOME: path.join(dir, 'config'),
      WAYLAND_DISPLAY: 'wayland-0', XDG_SESSION_TYPE: 'wayland',
    },
    captureOutput: true,
  });
  await waitUntil('the main page', async () => s.execute('return document.readyState === "complete";'));
});

after(async () => {
  try { execFileSync('xdotool', ['keyup', SHORTCUT]); } catch { /* not held */ }
  if (s) await s.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

test('on a Wayland session the shortcut is refused with the reason and a held shortcut starts nothing', async () => {
  const main = await s.current();
  assert.equal(windowIds('^YAVO Parlavine$').length, 1, 'the main window is not on the X display');
  await waitUntil('the listener\'s failure on standard error',
    async () => s.output().includes('dictation: couldn\'t listen to the keyboard\n'));

  await s.execute(`window.__errors = [];
    window.parlavine.listen('dictation-shortcut-error', (p) => window.__errors.push(p));`);
  await changeSettings(s, { dictation_enabled: true });
  await waitUntil('dictation-shortcut-error', async () => (await s.execute('return window.__errors.length;')) > 0);
  assert.deepEqual(await s.execute('return window.__errors;'), [WAYLAND_TEXT]);
  assert.deepEqual(await s.execute(`const el = document.getElementById('dictation-shortcut-error');
    return [el.textContent, el.hidden];`), [WAYLAND_TEXT, false]);

  // The pill page exists (dictation is on) and hears nothing while the shortcut is held.
  const pill = await s.windowByLabel('dictation', 20000);
  await s.switchTo(pill);
  await s.execute(`window.__seen = [];
    window.parlavine.listen('dictation-state', (p) => window.__seen.push(p));`);
  execFileSync('xdotool', ['keydown', SHORTCUT]);
  await sleep(1500);
  execFileSync('xdotool', ['keyup', SHORTCUT]);
  await sleep(1000);
  assert.deepEqual(await s.execute('return window.__seen;'), []);
  assert.deepEqual(windowIds('^YAVO Parlavine dictation$'), []);
  assert.ok(!s.output().includes('dictation: listening'), 'a dictation started');
  await s.switchTo(main);
});
