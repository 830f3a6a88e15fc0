// Recording with the calendar connected while the network goes silent, in the real program
// (<build>/bin/parlavine --automation) under WebKitWebDriver: the identity platform and Graph stand-ins accept
// connections and never answer (or answer late). Record starts the capture at once, the program stays up
// through Record, stop, Record, and the meeting details arrive when the calendar answers. Run under
// scripts/test-env.sh with PARLAVINE_BIN set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { startSession, sleep, waitUntil } from '../webdriver/webdriver.mjs';
import { makeTestCertificates, startStubServer } from '../webdriver/stub_server.mjs';
import { installBrowser, changeSettings, startFakeTeams, recordsFromPulse } from './real_program.mjs';

const BIN = process.env.PARLAVINE_BIN;
let s;
let dir;
let stub;  // the TLS stand-in of the identity platform and Graph, while it answers
let silent;  // a listener on the same port that accepts and never answers
let port;
let save;

const graphTime = (ms) => new Date(ms).toISOString().replace('Z', '').replace(/\.\d+$/, '.0000000');
const MEETING = {
  id: 'ev-silent', subject: 'Interview Ana Martin', start: { dateTime: graphTime(Date.now() - 60 * 1000) },
  attendees: [{ emailAddress: { name: 'Jane Doe', address: 'jane@corp.com' } },
    { emailAddress: { name: 'Ana Martin', address: 'ana.martin@gmail.com' } }],
};

// Routes of the stand-in: tokens that count as expired at once (every use refreshes), and `delayMs` before
// each calendar answer.
function writeRoutes(delayMs) {
  const d = delayMs ? { delay_ms: delayMs } : {};
  fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ routes: {
    '/common/oauth2/v2.0/authorize': [{ authorize: { code: 'CODE-SILENT' } }],
    '/common/oauth2/v2.0/token': [{ ...d,
      body: JSON.stringify({ access_token: 'silent-access', refresh_token: 'silent-refresh', expires_in: 60 }) }],
    '/v1.0/me': [{ ...d, body: JSON.stringify({ displayName: 'Jane Doe', mail: 'jane@corp.com' }) }],
    '/v1.0/me/calendarView': [{ ...d, body: JSON.stringify({ value: [MEETING] }) }],
  } }));
}

async function answering(delayMs = 0) {
  if (silent) {
    for (const c of silent.connections) c.destroy();
    await new Promise((r) => silent.server.close(r));
    silent = null;
  }
  writeRoutes(delayMs);
  if (!stub) stub = (await startStubServer(dir, port)).proc;
}

// Stops the stand-in and listens on its port without ever answering.
async function goSilent() {
  if (stub) {
    const ended = new Promise((r) => stub.once('exit', r));
    stub.kill('SIGTERM');
    await ended;
    stub = null;
  }
  if (silent) return;
  const connections = new Set();
  const server = net.createServer((c) => {
    connections.add(c);
    c.on('error', () => {});
    c.on('close', () => connections.delete(c));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  silent = { server, connections };
}

const programAlive = (session) => {
  const pid = session.programPid();
  if (!pid) return false;
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// {value, ms}; a WebDriver failure (a script time-out) becomes {err} in `value`.
async function timed(fn) {
  const t0 = Date.now();
  let value;
  try {
    value = await fn();
  } catch (e) {
    value = { err: e.message };
  }
  return { value, ms: Date.now() - t0 };
}

// A 16 kHz mono 16-bit WAV of `secs` seconds of a 440 Hz tone.
function writeTone(file, secs) {
  const n = Math.round(16000 * secs);
  const buf = Buffer.alloc(44 + 2 * n);
  buf.write('RIFF', 0); buf.writeUInt32LE(36 + 2 * n, 4); buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16); buf.writeUInt16LE(1, 20); buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(16000, 24); buf.writeUInt32LE(32000, 28); buf.writeUInt16LE(2, 32); buf.writeUInt16LE(16, 34);
  buf.write('data', 36); buf.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(Math.round(12000 * Math.sin(2 * Math.PI * 440 * i / 16000)), 44 + 2 * i);
  fs.writeFileSync(file, buf);
}

// Mean absolute sample of mic.wav between `from` and `to` seconds (0 when the file is shorter).
function level(file, from, to) {
  const data = fs.readFileSync(file).subarray(44);
  const a = Math.floor(from * 16000), b = Math.min(Math.floor(to * 16000), data.length / 2);
  if (b <= a) return 0;
  let sum = 0;
  for (let i = a; i < b; i++) sum += Math.abs(data.readInt16LE(2 * i));
  return sum / (b - a);
}

before(async () => {
  assert.ok(BIN, 'PARLAVINE_BIN is not set');
  assert.ok(process.env.DISPLAY && process.env.PULSE_SERVER, 'run under scripts/test-env.sh');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'silent-calendar-'));
  makeTestCertificates(dir);
  writeRoutes(0);
  fs.writeFileSync(path.join(dir, 'log.jsonl'), '');
  const started = await startStubServer(dir);
  stub = started.proc;
  port = started.port;
  const base = `https://127.0.0.1:${port}`;
  const ca = path.join(dir, 'ca.pem');
  // The stand-in browser of the sign-in: follows the authorize address, hands the redirect to the listener.
  const xdg = installBrowser(dir, ['#!/bin/bash',
    `location=$(curl -s --cacert '${ca}' -o /dev/null -w '%{redirect_url}' "$1")`,
    'curl -s -o /dev/null "$location"']);
  s = await startSession(BIN, { captureOutput: true, env: { ...process.env, ...xdg,
    PARLAVINE_TEST_CALENDAR_IDENTITY: base, PARLAVINE_TEST_CALENDAR_GRAPH: base,
    PARLAVINE_TEST_CALENDAR_CLIENT_ID: 'client-silent', PARLAVINE_TEST_CALENDAR_CA: ca } });
  await waitUntil('the main page', async () => s.execute('return document.readyState === "complete";'));
  save = fs.mkdtempSync(path.join(process.env.HOME || os.tmpdir(), 'silent-save-'));
  await changeSettings(s, { save_location: save, auto_detect: false });
  const account = await s.invoke('connect_calendar');
  assert.equal(account.ok?.display_name, 'Jane Doe', JSON.stringify(account));
});
after(async () => {
  if (s) await s.close();
  if (stub) stub.kill('SIGTERM');
  if (silent) { for (const c of silent.connections) c.destroy(); silent.server.close(); }
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const text = (file) => fs.readFileSync(file, 'utf8');
const started = (info) => path.basename(info.folder).slice(0, 'YYYY-MM-DD HH.MM AM'.length);

// Plays `tone` into the virtual microphone `afterMs` after now.
function playLater(tone, afterMs) {
  let p = null;
  const timer = setTimeout(() => { p = spawn('paplay', ['--device=micfeed', tone], { stdio: 'ignore' }); }, afterMs);
  return () => {
    clearTimeout(timer);
    if (p && p.exitCode === null) p.kill('SIGTERM');
  };
}

test('with a silent network Record captures at once, the stop keeps the recording, and the program stays up', async () => {
  await goSilent();
  const tone = path.join(dir, 'tone.wav');
  writeTone(tone, 2.5);

  // Record, with talk from 0.5 s to 3 s after the press; stop 3.5 s after it; Record again 6 s later; then wait until the
  // calendar requests of the first start have timed out (30 s).
  const pressed = Date.now();
  const stopTone = playLater(tone, 500);
  const first = await timed(() => s.invoke('start_recording'));
  const polled = await timed(() => s.invoke('current_recording'));
  await sleep(Math.max(0, pressed + 3500 - Date.now()));
  stopTone();
  const stopped = await timed(() => s.invoke('stop_recording'));
  await sleep(6000);
  const second = await timed(() => s.invoke('start_recording'));
  console.log(`silent network: start_recording answered in ${first.ms} ms, current_recording in ${polled.ms} ms, `
    + `stop_recording in ${stopped.ms} ms, the second start_recording in ${second.ms} ms`);
  await sleep(Math.max(0, pressed + 33000 - Date.now()));
  assert.ok(programAlive(s), 'the program is up');
  const last = await s.invoke('stop_recording');
  assert.ok(programAlive(s), 'the program is up');

  assert.ok(first.value.ok, JSON.stringify(first.value));
  assert.ok(first.ms < 5000, `start_recording took ${first.ms} ms`);
  assert.equal(polled.value.ok?.folder, first.value.ok.folder, 'the recording runs while the calendar is asked');
  assert.ok(polled.ms < 1500, `current_recording took ${polled.ms} ms`);
  // The stop waits a few seconds at most; the recording keeps what is known without the calendar.
  const info = stopped.value.ok;
  assert.ok(info, JSON.stringify(stopped.value));
  assert.ok(stopped.ms < 10000, `stop_recording took ${stopped.ms} ms`);
  assert.equal(info.folder, path.join(save, started(first.value.ok)));
  assert.equal(info.call_kind, 'Private recording');
  assert.equal(info.self_email, null);
  assert.equal(text(path.join(info.folder, 'meeting-info.txt')), 'Call: Private recording');
  const silence = level(info.you_file, 0, 0.3);
  const talk = level(info.you_file, 1.2, 2.2);
  assert.ok(talk > 1000 && talk > 20 * (silence + 1), `mic.wav level: ${silence} before the talk, ${talk} during it`);
  assert.ok(second.value.ok, JSON.stringify(second.value));
  assert.ok(second.ms < 5000, `the second start_recording took ${second.ms} ms`);
  assert.ok(last.ok, JSON.stringify(last));
});

test('a calendar that answers 3 s after the press names the recording and fills its details as before', async () => {
  await answering(1000);  // the refresh, the account and the meeting, 1 s each
  await waitUntil('the calendar back', async () => (await s.invoke('calendar_status')).ok?.display_name === 'Jane Doe',
    30000);
  const stopTeams = startFakeTeams();
  try {
    await waitUntil('the call app on the microphone', async () => recordsFromPulse('teams'));
    const first = await timed(() => s.invoke('start_recording'));
    console.log(`answering in 3 s: start_recording answered in ${first.ms} ms`);
    const startInfo = first.value.ok;
    assert.ok(startInfo, JSON.stringify(first.value));
    assert.ok(first.ms < 2000, `start_recording took ${first.ms} ms`);
    assert.equal(path.basename(startInfo.folder), `${started(startInfo)} - Teams call`);
    await waitUntil('the meeting details', async () =>
      (await s.invoke('current_recording')).ok?.meeting_subject === 'Interview Ana Martin', 30000);
    const stopped = await s.invoke('stop_recording');
    const info = stopped.ok;
    assert.ok(info, JSON.stringify(stopped));
    assert.equal(info.folder, path.join(save, `${started(startInfo)} - Teams - Interview Ana Martin`));
    assert.equal(text(path.join(info.folder, 'meeting-info.txt')),
      'Call: MS Teams\nSubject: Interview Ana Martin\nParticipants: Ana Martin');
    // The record that the stop answers is the one the processing writes as meeting.json.
    assert.deepEqual(
      [info.captured_app, info.call_kind, info.meeting_subject, info.meeting_attendees, info.candidate_email,
        info.looks_like_candidate_meeting, info.self_name, info.self_email, info.other_party],
      ['Teams', 'MS Teams', 'Interview Ana Martin', ['Jane Doe', 'Ana Martin'], 'ana.martin@gmail.com', true, 'Jane',
        'jane@corp.com', 'Ana Martin']);
  } finally {
    await stopTeams();
  }
  assert.ok(programAlive(s), 'the program is up');
});
