// Helpers for driving the real program (<build>/bin/parlavine --automation) under WebKitWebDriver:
// a save folder with one finished recording, element visibility, X window lookup, a stand-in call app that
// holds the microphone, a stand-in browser, and a copy of the install folder with its engines and models. Used by the tests/ui/*.wd.mjs tests and real_screenshots.mjs.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { sleep, waitUntil } from '../webdriver/webdriver.mjs';

export const RECORDING_NAME = '2026-12-16 10-00 Interview Ana Martin';
export const MARKUP = '<img src=x onerror=alert(1)>';

export const TRANSCRIPT = [
  '# Interview Ana Martin', '',
  '**[00:04] You:** Hello Ana, thanks for taking the time today. Can you hear me well?', '',
  '**[00:09] Speaker 2:** Yes, perfectly. Bonjour ! Happy to be here 😀', '',
  '**[00:15] You:** Great. Could you walk me through your last role at Café Lumière?', '',
  `**[00:24] Speaker 2:** Sure. I pasted ${MARKUP} into the chat by mistake, sorry.`, '',
  '**[00:41] You:** And what made you look for something new?', '',
].join('\n');

export const SUMMARY = [
  '# Interview Ana Martin', '',
  '## Summary', '',
  '- Ana led a team of six recruiters at Café Lumière.', '',
].join('\n');

// A save folder holding one finished recording (transcript.md and summary.md).
export function makeSaveFolder() {
  const root = fs.mkdtempSync(path.join(process.env.HOME || os.tmpdir(), 'saved-'));
  const folder = path.join(root, RECORDING_NAME);
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'transcript.md'), TRANSCRIPT);
  fs.writeFileSync(path.join(folder, 'summary.md'), SUMMARY);
  return { root, folder };
}


// Of the given ids: those missing, and those present but not shown (hidden attribute on it or an
// ancestor, display none, visibility hidden, or no box).
export const VISIBILITY_SCRIPT = `
  const out = { missing: [], invisible: [] };
  for (const id of arguments[0]) {
    const el = document.getElementById(id);
    if (!el) { out.missing.push(id); continue; }
    let shown = el.getClientRects().length > 0;
    for (let e = el; shown && e; e = e.parentElement) {
      if (e.hidden) shown = false;
      const cs = getComputedStyle(e);
      if (cs.display === 'none' || cs.visibility === 'hidden') shown = false;
    }
    const r = el.getBoundingClientRect();
    if (shown && r.width === 0 && r.height === 0) shown = false;
    if (!shown) out.invisible.push(id);
  }
  return out;`;

export async function visibility(s, ids) {
  return s.execute(VISIBILITY_SCRIPT, [ids]);
}

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', timeout: 10000 }).trim();

// X window ids whose name matches `pattern` (xdotool regular expression), mapped ones only.
export function windowIds(pattern) {
  try {
    return x('xdotool', 'search', '--onlyvisible', '--name', pattern).split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// The X window of the program's window with this title.
export async function windowId(title, ms = 10000) {
  let id = null;
  await waitUntil(`X window "${title}"`, async () => {
    id = windowIds(`^${title}$`)[0] || null;
    return id !== null;
  }, ms);
  return id;
}

// A stand-in call app: a process named "teams" recording from the microphone, as a running Teams
// call looks to the program. Returns a stop function.
export function startFakeTeams() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'fake-teams-'));
  const exe = path.join(dir, 'teams');
  // The program knows processes by their executable's name: a copy, not a link.
  fs.copyFileSync(fs.realpathSync('/usr/bin/pacat'), exe);
  fs.chmodSync(exe, 0o755);
  const p = spawn(exe, ['--record', '--raw', '--rate=16000', '--channels=1'], { stdio: ['ignore', 'ignore', 'inherit'] });
  return async () => {
    if (p.exitCode === null && p.signalCode === null) {
      p.kill('SIGTERM');
      await new Promise((r) => p.once('exit', r));
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
}

// Whether a process with this executable name records from a PulseAudio source (as the program sees it).
export function recordsFromPulse(binary) {
  const out = x('pactl', 'list', 'source-outputs');
  return out.includes(`application.process.binary = "${binary}"`);
}

// Changes some settings through save_settings, keeping the rest.
export async function changeSettings(s, changes) {
  const got = await s.invoke('get_settings');
  if (!('ok' in got)) throw new Error(`get_settings: ${got.err}`);
  const saved = await s.invoke('save_settings', { settings: { ...got.ok, ...changes } });
  if (!('ok' in saved)) throw new Error(`save_settings: ${saved.err}`);
}

// Points the program's save location at `root`, keeping the rest.
export async function setSaveLocation(s, root) {
  await changeSettings(s, { save_location: root });
}

// Reloads the main page and waits for its start-up (the form filled from get_settings).
export async function reloadMain(s, saveRoot) {
  await s.execute('location.reload();');
  await sleep(300);
  await waitUntil('the main page after reload', async () => s.execute(
    'return document.readyState === "complete" && document.getElementById("save-location").value === arguments[0];',
    [saveRoot]));
}

// A stand-in browser: `script` (the lines of a shell script given the address as $1) saved as
// `home`/browser.sh and made the default handler of http and https addresses in XDG folders of `home`.
// Returns the environment that points the program at those folders.
export function installBrowser(home, script) {
  const data = path.join(home, 'data');
  const config = path.join(home, 'config');
  fs.mkdirSync(path.join(data, 'applications'), { recursive: true });
  fs.mkdirSync(config, { recursive: true });
  const file = path.join(home, 'browser.sh');
  fs.writeFileSync(file, [...script, ''].join('\n'), { mode: 0o755 });
  fs.writeFileSync(path.join(data, 'applications', 'test-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Test browser', `Exec=${file} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;', '',
  ].join('\n'));
  fs.writeFileSync(path.join(config, 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=test-browser.desktop',
    'x-scheme-handler/https=test-browser.desktop', '',
  ].join('\n'));
  return { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config };
}

export const APP_ID = 'com.parlavine.app';

// A copy of the install folder of `bin` in `where`: the program (a hard link where it can be, as the program
// finds its engine beside its own file) and links to its libraries; `writeEngine(file, name)` places the
// engines whisper-cli and whisper-warm. Returns the copy's program.
export function makeInstall(bin, where, writeEngine) {
  const from = path.dirname(bin);
  fs.mkdirSync(path.join(where, 'whisper-engine'), { recursive: true });
  for (const name of fs.readdirSync(from)) {
    if (name.startsWith('lib')) fs.symlinkSync(fs.realpathSync(path.join(from, name)), path.join(where, name));
  }
  const exe = path.join(where, 'parlavine');
  try {
    fs.linkSync(bin, exe);
  } catch {
    fs.copyFileSync(bin, exe);
    fs.chmodSync(exe, 0o755);
  }
  for (const engine of ['whisper-cli', 'whisper-warm']) writeEngine(path.join(where, 'whisper-engine', engine), engine);
  return exe;
}

// An engine writer for makeInstall: a copy of `program`.
export const copyEngine = (program) => (file) => {
  fs.copyFileSync(program, file);
  fs.chmodSync(file, 0o755);
};

// An engine writer for makeInstall: the real engine of the build of `bin`, given `weights` in place of the
// model it is asked for (the program's model files keep their exact sizes).
export const realEngine = (bin, weights) => (file, name) => {
  fs.writeFileSync(file, ['#!/bin/bash', 'args=()', 'while [ $# -gt 0 ]; do',
    `  if [ "$1" = --model ]; then args+=("$1" '${weights}'); shift 2; else args+=("$1"); shift; fi`, 'done',
    `exec '${path.join(path.dirname(bin), 'whisper-engine', name)}' "\${args[@]}"`, ''].join('\n'),
  { mode: 0o755 });
};

// The models folder `models` with the real voice detection model from `fixtures` and, for each of `sparse`
// (file name to size), a sparse file of the exact size the program checks.
export function placeModels(models, fixtures, sparse) {
  fs.mkdirSync(models, { recursive: true });
  fs.copyFileSync(path.join(fixtures, 'ggml-silero-vad.bin'), path.join(models, 'ggml-silero-v5.1.2.bin'));
  for (const [name, size] of Object.entries(sparse)) {
    const file = path.join(models, name);
    fs.closeSync(fs.openSync(file, 'w'));
    fs.truncateSync(file, size);
  }
}
