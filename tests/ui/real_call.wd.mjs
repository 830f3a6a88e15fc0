// A call of two recorded human voices (fixtures/real/conv-real*, made by tests/fixtures/real-voices.sh) recorded
// by the real program (<build>/bin/parlavine --automation) under WebKitWebDriver through the test services'
// audio server: the other side played on the speaker "vspeaker" (what the computer plays, the call track), the
// user with the call's echo through far loudspeakers (conv-real-mic-far-speakers.wav: 120 ms late, 12 dB
// down, long reverb) into the microphone feed "micfeed", both started together, while a stand-in Teams holds
// the microphone (the program keeps the call track of a meeting app's call only). Recorded with the Record button, transcribed by the real engine on the
// Whisper base weights (given in place of the meeting model, which keeps its exact size), in local mode so that
// no summary model is needed. transcript.md shows whole seconds only: turns are matched within 2 s.
// Run under scripts/test-env.sh with PARLAVINE_BIN and PARLAVINE_FIXTURES set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { startSession, waitUntil } from '../webdriver/webdriver.mjs';
import {
  APP_ID, changeSettings, makeInstall, realEngine, placeModels, startFakeTeams, recordsFromPulse,
} from './real_program.mjs';

const BIN = process.env.PARLAVINE_BIN;
const FIXTURES = process.env.PARLAVINE_FIXTURES;
const REAL = FIXTURES && path.join(FIXTURES, 'real');
const NEAR_S = 1.5;       // "at that moment"
const TURN_NEAR_S = 2;    // a turn's start, against the whole seconds of transcript.md
const MIN_TURN_S = 0.5;   // shorter utterances (backchannels) are no turn of the conversation
const ECHO_WORDS = 4;     // consecutive words of the other side that make an echo line

let dir;
let s;
let stopTeams;

// Words with case and the punctuation at their ends folded, small numbers written out (as the engine may
// write "10" for "ten").
const NUMBERS = ['zero', 'one', 'two', 'three', 'four', 'five', 'six', 'seven', 'eight', 'nine', 'ten', 'eleven', 'twelve'];
function words(text) {
  return text.split(/\s+/).map((w) => w.replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, '').toLowerCase())
    .filter(Boolean).map((w) => (/^\d{1,2}$/.test(w) && Number(w) <= 12 ? NUMBERS[Number(w)] : w));
}

function wordErrorRate(ref, hyp) {
  let prev = Array.from({ length: hyp.length + 1 }, (_, j) => j);
  for (let i = 1; i <= ref.length; i++) {
    const cur = [i];
    for (let j = 1; j <= hyp.length; j++) {
      cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] === hyp[j - 1] ? 0 : 1));
    }
    prev = cur;
  }
  return ref.length ? prev[hyp.length] / ref.length : 0;
}

function holdsRunOf(line, other, n) {
  for (let i = 0; i + n <= line.length; i++) {
    for (let j = 0; j + n <= other.length; j++) {
      if (line.slice(i, i + n).every((w, k) => w === other[j + k])) return true;
    }
  }
  return false;
}

// The 16-bit mono samples of a WAV file.
function wavSamples(file) {
  const b = fs.readFileSync(file);
  let at = 12;
  while (at + 8 <= b.length && b.toString('latin1', at, at + 4) !== 'data') at += 8 + b.readUInt32LE(at + 4);
  const data = b.subarray(at + 8, at + 8 + b.readUInt32LE(at + 4));
  return new Int16Array(data.buffer, data.byteOffset, data.length >> 1);
}

// Mean absolute level of each 10 ms (at 16 kHz).
function envelope(samples) {
  const out = new Float64Array(Math.floor(samples.length / 160));
  for (let f = 0; f < out.length; f++) {
    let sum = 0;
    for (let i = f * 160; i < f * 160 + 160; i++) sum += Math.abs(samples[i]);
    out[f] = sum / 160;
  }
  return out;
}

// Where (seconds) the call fixture starts in the recording: the lag, in 10 ms steps up to 10 s, at which the
// two envelopes correlate best.
function callOffsetS(recording, call) {
  const r = envelope(wavSamples(recording));
  const c = envelope(wavSamples(call));
  let best = 0;
  let bestScore = -Infinity;
  for (let lag = 0; lag <= 1000 && lag + c.length <= r.length; lag++) {
    let dot = 0;
    let energy = 0;
    for (let i = 0; i < c.length; i++) {
      dot += r[lag + i] * c[i];
      energy += r[lag + i] * r[lag + i];
    }
    const score = energy > 0 ? dot / Math.sqrt(energy) : 0;
    if (score > bestScore) [best, bestScore] = [lag, score];
  }
  return best / 100;
}

// The turns of transcript.md: label, start (whole seconds) and text.
function transcriptTurns(text) {
  return [...text.matchAll(/^\*\*\[(\d+):(\d\d)\] ([^:]+):\*\* (.*)$/gm)]
    .map((m) => ({ label: m[3], at: Number(m[1]) * 60 + Number(m[2]), text: m[4] }));
}

function play(sink, file) {
  const p = spawn('paplay', [`--device=${sink}`, file], { stdio: ['ignore', 'ignore', 'inherit'] });
  const done = new Promise((resolve, reject) => p.once('exit', (code) => (code === 0 ? resolve()
    : reject(new Error(`paplay ${file} ended with ${code}`)))));
  return { proc: p, done };
}

before(async () => {
  for (const [name, value] of Object.entries({ BIN, FIXTURES })) assert.ok(value, `${name} is not set`);
  assert.ok(process.env.DISPLAY && process.env.PULSE_SERVER, 'run under scripts/test-env.sh');
  const weights = path.join(REAL, 'ggml-base.bin');
  assert.ok(fs.existsSync(weights), `${weights} is missing: run tests/fixtures/real-weights.sh`);
  assert.ok(fs.existsSync(path.join(REAL, 'conv-real.json')),
    `the real-voice fixtures are missing: run tests/fixtures/real-voices.sh ${REAL}`);
  dir = fs.mkdtempSync(path.join(path.dirname(BIN), '..', 'call-wd-'));
  const install = makeInstall(BIN, path.join(dir, 'install'), realEngine(BIN, weights));
  const data = path.join(dir, 'data');
  placeModels(path.join(data, APP_ID, 'models'), FIXTURES, { 'ggml-large-v3-turbo-q5_0.bin': 574041195 });
  s = await startSession(install, { env: { ...process.env, XDG_DATA_HOME: data, XDG_CONFIG_HOME: path.join(dir, 'config') } });
  await waitUntil('the main page', async () => s.execute('return document.readyState === "complete";'));
  const saved = path.join(dir, 'saved');
  fs.mkdirSync(saved);
  await changeSettings(s, { save_location: saved, privacy_mode: 'local' });
  stopTeams = startFakeTeams();
  await waitUntil('the call app on the microphone', async () => recordsFromPulse('teams'));
});

after(async () => {
  if (stopTeams) await stopTeams();
  if (s) await s.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

test('a call through loudspeakers: each side keeps its words and the turns follow the speakers', async () => {
  const sidecar = JSON.parse(fs.readFileSync(path.join(REAL, 'conv-real.json'), 'utf8'));
  const lines = sidecar.segments.map((x) => ({ user: x.speaker === 'user', ...x }));
  const turns = [];
  for (const l of lines) {
    if (l.backchannel || l.end_s - l.start_s < MIN_TURN_S) continue;
    if (!turns.length || turns.at(-1).user !== l.user) turns.push(l);
  }
  const callFile = path.join(REAL, sidecar.call);
  const micFile = path.join(REAL, sidecar.variants.find((v) => v.name === 'far-speakers').mic);

  await s.execute(`window.__finished = null;
    window.parlavine.listen('processing-finished', (p) => { window.__finished = p; });`);
  await s.execute('document.getElementById("record-btn").click();');
  await waitUntil('recording', async () => s.execute(
    'return document.getElementById("record-btn").classList.contains("recording");'));
  assert.equal(await s.execute('return document.getElementById("status").textContent;'), 'Recording — you + Teams');
  const call = play('vspeaker', callFile);
  const mic = play('micfeed', micFile);
  await Promise.all([call.done, mic.done]);
  await s.execute('document.getElementById("record-btn").click();');
  await waitUntil('the transcript', async () => s.execute('return window.__finished !== null;'), 200000);
  const finished = await s.execute('return window.__finished;');
  assert.ok(finished.transcript_ok, JSON.stringify(finished));

  const transcript = fs.readFileSync(path.join(finished.folder, 'transcript.md'), 'utf8');
  const offset = callOffsetS(path.join(finished.folder, 'recording.wav'), callFile);
  const got = transcriptTurns(transcript).map((t) => ({ ...t, user: t.label === 'You', at: t.at - offset }));
  for (const t of got) assert.ok(t.user || t.label === 'Other person', t.label);

  // A user's line repeating the other side: 4 consecutive words of a line said around the same time, or one
  // of the other side's names or places.
  const echoLines = got.filter((t, i) => {
    if (!t.user) return false;
    const to = i + 1 < got.length ? got[i + 1].at + 1 : sidecar.samples / sidecar.sample_rate;
    const mine = words(t.text);
    return mine.some((w) => sidecar.other_names.includes(w))
      || lines.some((l) => !l.user && l.start_s <= to + NEAR_S && t.at - NEAR_S <= l.end_s
        && holdsRunOf(mine, words(l.text), ECHO_WORDS));
  });
  const userWer = wordErrorRate(words(lines.filter((l) => l.user).map((l) => l.text).join(' ')),
    words(got.filter((t) => t.user).map((t) => t.text).join(' ')));
  // Each turn of the conversation matched by its own transcript turn of the same side starting near it.
  const used = new Set();
  let matched = 0;
  for (const t of turns) {
    const i = got.findIndex((g, k) => !used.has(k) && g.user === t.user && Math.abs(g.at - t.start_s) <= TURN_NEAR_S);
    if (i >= 0) {
      used.add(i);
      matched++;
    }
  }
  console.log(`real call through loudspeakers: call at ${offset.toFixed(2)} s in the recording, user WER ${userWer.toFixed(2)}, `
    + `${echoLines.length} echo lines, ${matched} of ${turns.length} turns matched\n${transcript}`);
  assert.deepEqual(echoLines.map((t) => t.text), [], 'the other side written as the user\'s words');
  assert.ok(userWer <= 0.35, `the user's words: WER ${userWer.toFixed(2)}`);
  assert.ok(matched >= 0.85 * turns.length, `${matched} of ${turns.length} turns matched`);
});
