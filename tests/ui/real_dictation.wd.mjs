// Dictation in the real program (<build>/bin/parlavine --automation) under WebKitWebDriver: xdotool holds the
// shortcut while a GTK entry of another process (or xterm) has the focus and paplay speaks into the test
// services' virtual microphone; the words are pasted into that entry (or xterm's shell). The program runs from
// a copy of its install folder whose whisper-cli and whisper-warm are the project's fake engine (which speaks
// whisper-warm's protocol when the program starts it so); the dictation models sit at
// their exact sizes (the real voice detection model, a sparse speech model); the last test runs the real
// engine on real base weights. A second paplay stream stands for another program's sound. Run under
// scripts/test-env.sh with PARLAVINE_BIN, PARLAVINE_FAKE_WHISPER and PARLAVINE_FIXTURES set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { startSession, sleep, waitUntil, processTree, waitForEnd, running } from '../webdriver/webdriver.mjs';
import { makeTestCertificates, startStubServer } from '../webdriver/stub_server.mjs';
import {
  APP_ID, changeSettings, windowIds, makeInstall, copyEngine, realEngine, placeModels,
} from './real_program.mjs';

const BIN = process.env.PARLAVINE_BIN;
const FAKE_WHISPER = process.env.PARLAVINE_FAKE_WHISPER;
const FIXTURES = process.env.PARLAVINE_FIXTURES;
const SOURCE = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const SHORTCUT = 'ctrl+shift+space';
const PILL_TITLE = '^YAVO Parlavine dictation$';
// pa_sw_volume_from_linear(0.2 × linear(100 %)): 20 % of the amplitude on PulseAudio's cubic scale.
const DUCKED = Math.round(Math.cbrt(0.2) * 65536);

// What the fake engine and the speech stand-in answer, and what the program pastes of it (spoken
// punctuation, the learned fix, the clean-up).
const SPOKEN = ' um send it to ana forward slash bob thanks lisbun .';
const PASTED = 'Send it to ana/bob thanks Lisbon.';

let dir;
let install;
let data;
let stub;
let stubBase;
let target;
let tone;
let s;

const run = (cmd, args, opts = {}) => execFileSync(cmd, args, { timeout: 10000, ...opts });
const xdotool = (...args) => run('xdotool', args);

function enginePlan(text, more = {}) {
  const result = JSON.stringify({
    result: { language: 'en' },
    transcription: [{ offsets: { from: 0, to: 1500 }, text }],
  });
  fs.writeFileSync(path.join(dir, 'plan.json'), JSON.stringify({
    result, argv_file: path.join(dir, 'argv.txt'), starts_file: path.join(dir, 'starts.txt'), ...more,
  }));
}
// How many times the program started its dictation engine.
const engineStarts = () => (fs.existsSync(path.join(dir, 'starts.txt'))
  ? fs.readFileSync(path.join(dir, 'starts.txt'), 'utf8').split('\n').filter(Boolean).length : 0);

// A 16-bit stereo WAV of a 440 Hz tone (left) and 660 Hz (right).
function writeTone(file, seconds) {
  const rate = 16000;
  const n = rate * seconds;
  const b = Buffer.alloc(44 + n * 4);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n * 4, 4); b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(2, 22); b.writeUInt32LE(rate, 24);
  b.writeUInt32LE(rate * 4, 28); b.writeUInt16LE(4, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(n * 4, 40);
  for (let i = 0; i < n; i++) {
    b.writeInt16LE(Math.round(8000 * Math.sin(2 * Math.PI * 440 * i / rate)), 44 + i * 4);
    b.writeInt16LE(Math.round(8000 * Math.sin(2 * Math.PI * 660 * i / rate)), 46 + i * 4);
  }
  fs.writeFileSync(file, b);
}

// Another program's sound: paplay on the default sink, until stopped.
function startTone() {
  const p = spawn('paplay', [path.join(dir, 'tone.wav')], { stdio: 'ignore' });
  return p;
}

// The channel volumes of the sink input of process `pid`, or null.
function volumesOf(pid) {
  const inputs = JSON.parse(run('pactl', ['--format=json', 'list', 'sink-inputs'], { encoding: 'utf8' }));
  const mine = inputs.find((i) => i.properties['application.process.id'] === String(pid));
  return mine ? Object.values(mine.volume).map((c) => c.value) : null;
}

// The GTK entry of another process (src/platform/keyboard/testing/key_target.py) and its log.
class Target {
  constructor(where) {
    this.log = path.join(where, 'target.log');
    fs.writeFileSync(this.log, '');
    this.proc = spawn('/usr/bin/python3', [path.join(SOURCE, 'src/platform/keyboard/testing/key_target.py'),
      this.log, 'dictation target'], { stdio: ['pipe', 'ignore', 'inherit'], env: { ...process.env, NO_AT_BRIDGE: '1' } });
  }
  lines() { return fs.readFileSync(this.log, 'utf8').split('\n').filter(Boolean); }
  async ready() {
    let id = null;
    await waitUntil('the target window', async () => {
      const l = this.lines().find((x) => x.startsWith('ready '));
      id = l ? l.slice(6) : null;
      return id !== null;
    });
    this.window = id;
  }
  async focus() {
    xdotool('windowactivate', '--sync', this.window);
    this.proc.stdin.write('focus\n');
    await waitUntil('the target focused', async () => run('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim()
      === this.window);
  }
  async text() {
    const before = this.lines().length;
    this.proc.stdin.write('text\n');
    let got = null;
    await waitUntil('the entry text', async () => {
      const l = this.lines().slice(before).find((x) => x.startsWith('text '));
      got = l ? JSON.parse(l.slice(5)) : null;
      return got !== null;
    });
    return got;
  }
  clear() { this.proc.stdin.write('clear\n'); }
  mark() { return this.lines().length; }
  since(mark) { return this.lines().slice(mark); }
  stop() { this.proc.stdin.end('quit\n'); this.proc.kill('SIGTERM'); }
}

// xterm running a shell that writes what it receives, unechoed and unbuffered, to a file.
class Xterm {
  constructor(where) {
    this.file = path.join(where, 'xterm-received');
    this.proc = spawn('xterm', ['-T', 'dictation terminal', '-e', 'sh', '-c',
      `stty -icanon -echo; exec cat > '${this.file}'`], { stdio: 'ignore' });
  }
  received() { return fs.existsSync(this.file) ? fs.readFileSync(this.file, 'utf8') : null; }
  async focus() {
    await waitUntil('the xterm shell', async () => this.received() !== null);
    let id = null;
    await waitUntil('the xterm window', async () => {
      try {
        id = run('xdotool', ['search', '--name', '^dictation terminal$'], { encoding: 'utf8' }).trim().split('\n')[0];
      } catch { id = null; }
      return !!id;
    });
    xdotool('windowactivate', '--sync', id);
    await waitUntil('xterm focused', async () =>
      run('xdotool', ['getactivewindow'], { encoding: 'utf8' }).trim() === id);
  }
  // Returns once xterm and its shell ended.
  async stop() {
    const procs = processTree(this.proc.pid);
    this.proc.kill('SIGTERM');
    await waitForEnd(procs);
  }
}

const clipboardText = () => {
  try {
    return run('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null;
  }
};
const clipboardBytes = (type) => {
  try {
    return run('xclip', ['-selection', 'clipboard', '-t', type, '-o'], { stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null;
  }
};
// xclip stays in the background owning the selection; its output is closed so nothing waits for it.
const setClipboard = (input, type = 'UTF8_STRING') => run('xclip', ['-selection', 'clipboard', '-t', type, '-i'],
  { input, stdio: ['pipe', 'ignore', 'ignore'] });

async function startProgram() {
  const session = await startSession(install, {
    env: {
      ...process.env, XDG_DATA_HOME: data, XDG_CONFIG_HOME: path.join(dir, 'config'),
      FAKE_WHISPER_PLAN: path.join(dir, 'plan.json'),
      PARLAVINE_TEST_STT_GROQ: stubBase, PARLAVINE_TEST_STT_CA: path.join(dir, 'stub', 'ca.pem'),
    },
  });
  try {
    await waitUntil('the main page', async () => session.execute('return document.readyState === "complete";'));
  } catch (e) {
    await session.close();  // else its driver and program outlive the test file
    throw e;
  }
  return session;
}

// Records the dictation events each page receives.
const RECORD_EVENTS = `
  window.__seen = [];
  for (const name of ['dictation-level', 'dictation-state'])
    window.parlavine.listen(name, (p) => window.__seen.push({ name, p }));`;

async function recordEvents(handle) {
  await s.switchTo(handle);
  await s.execute(RECORD_EVENTS);
}

async function seenIn(handle) {
  await s.switchTo(handle);
  return s.execute('return window.__seen;');
}

before(async () => {
  for (const [name, value] of Object.entries({ BIN, FAKE_WHISPER, FIXTURES })) assert.ok(value, `${name} is not set`);
  assert.ok(process.env.DISPLAY && process.env.PULSE_SERVER, 'run under scripts/test-env.sh');
  dir = fs.mkdtempSync(path.join(path.dirname(BIN), '..', 'dictation-wd-'));
  install = makeInstall(BIN, path.join(dir, 'install'), copyEngine(FAKE_WHISPER));
  data = path.join(dir, 'data');
  placeModels(path.join(data, APP_ID, 'models'), FIXTURES, { 'ggml-small-q5_1.bin': 190085487 });
  enginePlan(SPOKEN);
  writeTone(path.join(dir, 'tone.wav'), 600);

  const where = path.join(dir, 'stub');
  fs.mkdirSync(where);
  makeTestCertificates(where);
  fs.writeFileSync(path.join(where, 'config.json'), JSON.stringify({
    routes: { 'POST /openai/v1/audio/transcriptions': [{ status: 200, body: JSON.stringify({ text: SPOKEN.trim() }) }] },
  }));
  fs.writeFileSync(path.join(where, 'log.jsonl'), '');
  const started = await startStubServer(where);
  stub = started.proc;
  stubBase = `https://127.0.0.1:${started.port}`;

  s = await startProgram();
  await changeSettings(s, { dictation_language: 'en', learned_fixes: [['lisbun', 'Lisbon']] });
  target = new Target(dir);
  await target.ready();
  await target.focus();
  tone = startTone();
  await waitUntil('the tone stream', async () => volumesOf(tone.pid) !== null);
});

after(async () => {
  try { xdotool('keyup', SHORTCUT); } catch { /* not held */ }
  // The session's close returns once the program's processes (its WebKit processes write its storage for a
  // while after it ended) are gone; the helpers here are waited for as well, so nothing writes into the
  // folder while it is removed.
  let left = [];
  if (s) {
    const program = processTree(s.programPid());
    await s.invoke('clear_stt_key', { engine: 'groq' }).catch(() => {});
    await s.close();
    left = running(program);
    await waitForEnd(left);
  }
  const helpers = [target?.proc, tone, stub].filter(Boolean).flatMap((p) => processTree(p.pid));
  if (target) target.stop();
  if (tone) tone.kill('SIGTERM');
  if (stub) stub.kill('SIGKILL');
  await waitForEnd(helpers);
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
  assert.deepEqual(left, [], 'the program\'s processes still ran once its session was closed');
});

// Holds the shortcut in the target (or the window `focus` brings forward) for `ms` while the speech fixture
// plays into the virtual microphone; `during` runs while it is held. Answers where the target's log stood
// and how long the keys were down.
async function dictate(ms, during = async () => {}, focus = () => target.focus()) {
  await focus();
  const mark = target.mark();
  let heldMs = 0;
  const speech = spawn('paplay', ['--device=micfeed', path.join(FIXTURES, 'speech-en.wav')], { stdio: 'ignore' });
  try {
    await sleep(200);
    xdotool('keydown', SHORTCUT);
    const held = Date.now();
    await during();
    await sleep(Math.max(0, ms - (Date.now() - held)));
    xdotool('keyup', SHORTCUT);
    heldMs = Date.now() - held;
  } finally {
    speech.kill('SIGTERM');
  }
  return { mark, heldMs };
}

// Waits for the target entry to hold the pasted words.
async function pasted() {
  let text = null;
  try {
    await waitUntil('the words pasted', async () => (text = await target.text()) === PASTED, 20000);
  } catch (e) {
    assert.equal(text, PASTED, `${e.message}; the target saw: ${target.lines().join(' | ')}`);
  }
}

// Until the last dictation is over: the pill hidden.
const idle = () => waitUntil('the pill hidden', async () => windowIds(PILL_TITLE).length === 0, 10000);

const pillLabel = async (pill) => {
  await s.switchTo(pill);
  return s.execute('return document.getElementById("label").textContent;');
};

test('holding the shortcut in another application dictates into it with the local engine', async () => {
  const main = await s.current();
  const pill = await s.windowByLabel('dictation', 20000);
  await recordEvents(main);
  await recordEvents(pill);
  const before = volumesOf(tone.pid);
  assert.equal(before.length, 2);
  setClipboard('earlier text');
  target.clear();

  let listening = null;
  let ducked = null;
  let focused = null;
  const { mark, heldMs } = await dictate(3000, async () => {
    await waitUntil('the pill shown', async () => windowIds(PILL_TITLE).length > 0);
    await waitUntil('the pill listening', async () => (listening = await pillLabel(pill)) === 'Listening… release to write');
    focused = run('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim();
    await waitUntil('the tone lowered', async () => (ducked = volumesOf(tone.pid))[0] !== before[0]);
    assert.ok(fs.existsSync(path.join(data, APP_ID, 'dictation-ducked.json')));
  });
  assert.equal(listening, 'Listening… release to write');
  assert.equal(focused, target.window, 'the pill took the focus');
  assert.deepEqual(ducked, before.map((v) => (v === 65536 ? DUCKED : v)));
  assert.ok(ducked.every((v) => Math.abs(v - DUCKED) <= 1), `ducked to ${ducked}, expected ${DUCKED}`);

  await pasted();
  await waitUntil('the earlier clipboard back', async () => clipboardText() === 'earlier text');
  await waitUntil('the tone restored', async () => JSON.stringify(volumesOf(tone.pid)) === JSON.stringify(before));
  await idle();
  assert.ok(!fs.existsSync(path.join(data, APP_ID, 'dictation-ducked.json')));

  // The target saw Ctrl and Shift go down and up, and the paste's Ctrl+V, but never the Space's press.
  const log = target.since(mark);
  for (const key of ['Control_L', 'Shift_L']) {
    assert.ok(log.some((l) => l.startsWith(`press ${key} `)), `no press of ${key}: ${log}`);
    assert.ok(log.some((l) => l.startsWith(`release ${key} `)), `no release of ${key}: ${log}`);
  }
  assert.ok(!log.some((l) => l.startsWith('press space ')), `the Space reached the target: ${log}`);
  assert.ok(log.some((l) => l.startsWith('press v ')), `no paste keys: ${log}`);

  // dictation-level went to the pill only: numbers in [0, 1], at most one per 100 ms.
  const pillSeen = await seenIn(pill);
  const mainSeen = await seenIn(main);
  const levels = pillSeen.filter((e) => e.name === 'dictation-level');
  assert.ok(levels.length >= 5, `only ${levels.length} levels`);
  assert.ok(levels.every((e) => typeof e.p === 'number' && e.p >= 0 && e.p <= 1), JSON.stringify(levels));
  assert.ok(levels.some((e) => e.p > 0), 'every level was 0 while speech played');
  // Counted against the time the keys were down: the page may receive several at once.
  assert.ok(levels.length <= heldMs / 100 + 2, `${levels.length} levels in ${heldMs} ms`);
  assert.deepEqual(mainSeen, []);
  const states = pillSeen.filter((e) => e.name === 'dictation-state').map((e) => e.p.state);
  assert.deepEqual(states.slice(0, 2), ['listening', 'writing'], JSON.stringify(states));
  await s.switchTo(main);
});

test('an image on the clipboard survives a dictation, and so does a save while the keys are held', async () => {
  const png = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.from('not really a picture')]);
  setClipboard(png, 'image/png');
  await waitUntil('the image on the clipboard', async () => clipboardBytes('image/png')?.equals(png) === true);
  target.clear();
  // A settings save while the keys are held re-registers the shortcut; the release still ends the dictation.
  await dictate(2500, () => changeSettings(s, { dictation_vocabulary: 'Lisbon' }));
  await pasted();
  await idle();
  await waitUntil('the image back', async () => clipboardBytes('image/png')?.equals(png) === true);
});

test('holding the shortcut in xterm dictates into its shell, and the clipboard comes back', async () => {
  await idle();
  const term = new Xterm(dir);
  try {
    setClipboard('earlier text');
    await dictate(2500, async () => {}, () => term.focus());
    let got = null;
    try {
      await waitUntil('the words in xterm', async () => (got = term.received()) === PASTED, 20000);
    } catch (e) {
      assert.equal(got, PASTED, e.message);
    }
    await idle();
    await waitUntil('the earlier clipboard back', async () => clipboardText() === 'earlier text');
  } finally {
    await term.stop();
  }
});

test('one engine takes every dictation; when it dies mid-dictation the next one starts a new engine', async () => {
  // The three local dictations above, the settings save among them included, went to one engine process.
  assert.equal(engineStarts(), 1);
  const main = await s.current();
  const pill = await s.windowByLabel('dictation', 20000);
  enginePlan(SPOKEN, { stderr: 'dying', signal: 9 });
  target.clear();
  await dictate(2500);
  let label = null;
  await waitUntil('the engine\'s error in the pill',
    async () => (label = await pillLabel(pill)) === 'Speech engine failed (killed by signal 9): dying', 20000)
    .catch((e) => assert.equal(label, 'Speech engine failed (killed by signal 9): dying', e.message));
  await s.switchTo(main);
  const answer = await s.invoke('get_settings');
  assert.ok('ok' in answer, 'the program still answers');
  await idle();

  enginePlan(SPOKEN);
  target.clear();
  await dictate(2500);
  await pasted();
  await idle();
  assert.equal(engineStarts(), 2);
});

test('a dictation through Groq pastes the stand-in service\'s text, tidied', async () => {
  const saved = await s.invoke('set_stt_key', { engine: 'groq', key: 'gsk-test-key' });
  assert.ok('ok' in saved, saved.err);
  await changeSettings(s, { dictation_engine: 'groq' });
  const runsBefore = fs.existsSync(path.join(dir, 'argv.txt')) ? fs.readFileSync(path.join(dir, 'argv.txt'), 'utf8') : '';
  target.clear();
  await dictate(2500);
  await pasted();
  await idle();

  const requests = fs.readFileSync(path.join(dir, 'stub', 'log.jsonl'), 'utf8').split('\n').filter(Boolean)
    .map((l) => JSON.parse(l));
  assert.equal(requests.length, 1);
  const [r] = requests;
  assert.equal(r.path, '/openai/v1/audio/transcriptions');
  const auth = Object.entries(r.headers).find(([k]) => k.toLowerCase() === 'authorization');
  assert.equal(auth?.[1], 'Bearer gsk-test-key');
  assert.deepEqual(r.parts.map((p) => p.name).slice(0, 2), ['file', 'model']);
  assert.ok(r.parts[0].head_hex.startsWith(Buffer.from('RIFF').toString('hex')));
  // The local engine did not run, and the key is in the keyring, not in settings.json.
  const runsAfter = fs.existsSync(path.join(dir, 'argv.txt')) ? fs.readFileSync(path.join(dir, 'argv.txt'), 'utf8') : '';
  assert.equal(runsAfter, runsBefore);
  const settingsFile = path.join(data, APP_ID, 'settings.json');
  assert.ok(!fs.readFileSync(settingsFile, 'utf8').includes('gsk-test-key'));
  await changeSettings(s, { dictation_engine: 'local' });
});

test('killed during a dictation, the program restores the lowered sound at its next start', async () => {
  await idle();
  const before = volumesOf(tone.pid);
  let killed = [];
  await target.focus();
  xdotool('keydown', SHORTCUT);
  try {
    await waitUntil('the tone lowered', async () => volumesOf(tone.pid)[0] !== before[0]);
    await waitUntil('the record of lowered streams', async () =>
      fs.existsSync(path.join(data, APP_ID, 'dictation-ducked.json')));
    killed = processTree(s.programPid());
    s.killProgram();
    await sleep(500);
  } finally {
    xdotool('keyup', SHORTCUT);
  }
  assert.notDeepEqual(volumesOf(tone.pid), before);
  await s.close();
  s = null;
  // Nothing of the killed program runs on to write into its data folder.
  assert.deepEqual(running(killed), []);

  s = await startProgram();
  await waitUntil('the tone restored', async () => JSON.stringify(volumesOf(tone.pid)) === JSON.stringify(before), 15000);
  assert.ok(!fs.existsSync(path.join(data, APP_ID, 'dictation-ducked.json')));
});

test('the real engine on real base weights writes the spoken sentence', async () => {
  const real = path.join(path.dirname(BIN), '..', 'fixtures', 'real', 'ggml-base.bin');
  assert.ok(fs.existsSync(real), `${real} is missing: run tests/fixtures/real-weights.sh`);
  // The dictation model must keep its exact size, so the engines are the real ones given the base weights
  // in its place (the program starts a new engine for the changed program file).
  for (const name of ['whisper-cli', 'whisper-warm']) {
    const engine = path.join(path.dirname(install), 'whisper-engine', name);
    fs.rmSync(engine);
    realEngine(BIN, real)(engine, name);
  }
  await idle();
  target.clear();
  await dictate(5400);
  let text = '';
  await waitUntil('the words pasted', async () => (text = await target.text()) !== '', 90000);
  const words = text.toLowerCase();
  const heard = ['meeting', 'candidate', 'tomorrow', 'morning'].filter((w) => words.includes(w));
  assert.ok(heard.length >= 3, `heard: ${text}`);
});
