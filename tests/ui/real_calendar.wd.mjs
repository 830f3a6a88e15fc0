// The calendar in the real program (<build>/bin/parlavine --automation) under WebKitWebDriver: the settings
// page's Connect signs in through a stand-in browser (the default handler of https addresses, a desktop file
// of this test's own XDG folders) against TLS stand-ins of the identity platform and Graph, and the Meetings
// tab lists the stand-in's meetings; a refresh that finds the identity stand-in down is tried again once it is
// back, with no new sign-in. Run under scripts/test-env.sh with PARLAVINE_BIN set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitUntil } from '../webdriver/webdriver.mjs';
import { makeTestCertificates, startStubServer } from '../webdriver/stub_server.mjs';
import { installBrowser } from './real_program.mjs';

const BIN = process.env.PARLAVINE_BIN;
let s;
let stub;
let dir;
let base;

const graphTime = (ms) => new Date(ms).toISOString().replace('Z', '').replace(/\.\d+$/, '.0000000');
const hour = 3600 * 1000;
const day0 = Date.now();
const EVENTS = [
  { id: 'ev-1', subject: 'Interview Ana Martin', isOnlineMeeting: true, start: { dateTime: graphTime(day0 + 2 * hour) },
    end: { dateTime: graphTime(day0 + 3 * hour) },
    attendees: [{ emailAddress: { name: 'Jane Doe', address: 'jane@corp.com' } },
      { emailAddress: { name: 'Ana Martin', address: 'ana.martin@gmail.com' } }] },
  { id: 'ev-holiday', subject: 'Holiday', isAllDay: true, start: { dateTime: graphTime(day0 + 24 * hour) } },
  { id: 'ev-2', subject: 'Team sync', start: { dateTime: graphTime(day0 + 26 * hour) },
    end: { dateTime: graphTime(day0 + 27 * hour) } },
];

// The routes of the stand-in; the token endpoint answers `access` tokens that last `expiresIn` seconds.
function writeRoutes(folder, access, expiresIn) {
  fs.writeFileSync(path.join(folder, 'config.json'), JSON.stringify({ routes: {
    '/common/oauth2/v2.0/authorize': [{ authorize: { code: 'CODE-WD' } }],
    '/common/oauth2/v2.0/token': [{ pkce_check: true,
      body: JSON.stringify({ access_token: access, refresh_token: access + '-refresh', expires_in: expiresIn }) }],
    '/v1.0/me': [{ body: JSON.stringify({ displayName: 'Jane Doe', mail: 'jane@corp.com' }) }],
    '/v1.0/me/calendarView': [{ body: JSON.stringify({ value: EVENTS }) }],
  } }));
}

// The TLS stand-in (src/platform/http/testing/stub_server.py) with a test CA made here.
async function startStub(folder) {
  const f = (n) => path.join(folder, n);
  makeTestCertificates(folder);
  writeRoutes(folder, 'wd-access', 3600);
  fs.writeFileSync(f('log.jsonl'), '');
  const { proc, port } = await startStubServer(folder);
  return { proc, port, ca: f('ca.pem'), log: f('log.jsonl') };
}

async function stopStub() {
  const ended = new Promise((resolve) => stub.proc.once('exit', resolve));
  stub.proc.kill('SIGTERM');
  await ended;
}

const requests = () => fs.readFileSync(stub.log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));

// The stand-in browser: the default handler of http and https addresses in this test's XDG folders. It follows
// the authorize address to the stand-in, asks the listener for an icon first (as browsers do), then sends the
// stand-in's redirect to the listener and keeps the page it gets.
const browserScript = (home) => [
  '#!/bin/bash',
  `echo "$1" >> '${home}/opened.txt'`,
  `location=$(curl -s --cacert '${stub.ca}' -o /dev/null -w '%{redirect_url}' "$1")`,
  'port=${location#http://localhost:}; port=${port%%\\?*}',
  'curl -s -o /dev/null "http://127.0.0.1:$port/favicon.ico"',
  `curl -s -o '${home}/page.html' "$location"`,
];

const opened = () => fs.readFileSync(path.join(dir, 'opened.txt'), 'utf8').trim().split('\n');
const text = (id) => s.execute('return document.getElementById(arguments[0]).textContent;', [id]);
const hidden = (id) => s.execute('return document.getElementById(arguments[0]).hidden;', [id]);
const click = (selector) => s.execute('document.querySelector(arguments[0]).click();', [selector]);

before(async () => {
  assert.ok(BIN, 'PARLAVINE_BIN is not set');
  assert.ok(process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS, 'run under scripts/test-env.sh');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'calendar-wd-'));
  stub = await startStub(dir);
  base = `https://127.0.0.1:${stub.port}`;
  const xdg = installBrowser(dir, browserScript(dir));
  s = await startSession(BIN, { env: { ...process.env, ...xdg,
    PARLAVINE_TEST_CALENDAR_IDENTITY: base, PARLAVINE_TEST_CALENDAR_GRAPH: base,
    PARLAVINE_TEST_CALENDAR_CLIENT_ID: 'client-wd', PARLAVINE_TEST_CALENDAR_CA: stub.ca } });
  await waitUntil('the main page', async () => s.execute('return document.readyState === "complete";'));
});
after(async () => {
  if (s) await s.close();
  if (stub) stub.proc.kill('SIGTERM');
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('Connect signs in through the browser, the account shows and the Meetings tab lists the meetings', async () => {
  await click('.tab[data-tab="settings"]');
  await waitUntil('not connected', async () => !(await hidden('calendar-disconnected')));
  assert.equal((await s.invoke('calendar_status')).ok, null);
  await click('#connect-calendar-btn');
  await waitUntil('the account', async () => (await text('calendar-account')) === 'Connected — Jane Doe', 60000);
  assert.equal(await hidden('calendar-disconnected'), true);

  assert.match(opened()[0], new RegExp(`^${base}/common/oauth2/v2\\.0/authorize\\?client_id=client-wd&response_type=code`
    + '&redirect_uri=http%3A%2F%2Flocalhost%3A\\d+&response_mode=query&scope=offline_access%20Calendars\\.Read%20User\\.Read'
    + '&state=[A-Za-z0-9_-]{22}&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256$'));
  assert.match(fs.readFileSync(path.join(dir, 'page.html'), 'utf8'), /You're signed in/);
  const exchange = requests().filter((r) => r.path === '/common/oauth2/v2.0/token');
  assert.equal(exchange.length, 1);
  assert.match(exchange[0].body, /&code=CODE-WD&.*&grant_type=authorization_code&code_verifier=[A-Za-z0-9_-]{43}$/);
  // The answer to the page carries the account only, in its order.
  assert.equal(await s.execute(
    'return window.parlavine.invoke("calendar_status").then((a) => JSON.stringify(a));'),
  '{"display_name":"Jane Doe","email":"jane@corp.com"}');

  await click('.tab[data-tab="meetings"]');
  await waitUntil('the upcoming meetings', async () => s.execute(
    'return document.querySelectorAll("#meeting-list .meeting").length === 2;'), 30000);
  assert.deepEqual(await s.execute(
    'return [...document.querySelectorAll("#meeting-list .meeting-title")].map((e) => e.textContent);'),
  ['Interview Ana Martin', 'Team sync']);
  assert.match(await s.execute('return document.querySelector("#meeting-list .meeting-when").textContent;'),
    / · 2 people · online$/);
  const listed = requests().filter((r) => r.path.startsWith('/v1.0/me/calendarView'));
  assert.ok(listed.length >= 1);
  assert.ok(listed.every((r) => r.headers.authorization === 'Bearer wd-access'));

  // Skipping a meeting is kept by the program.
  await click('#meeting-list .meeting input[type="checkbox"]');
  await waitUntil('the skipped meeting', async () => {
    const list = (await s.invoke('upcoming_meetings')).ok;
    return Array.isArray(list) && list.find((m) => m.id === 'ev-1')?.record === false;
  });

  await click('.tab[data-tab="settings"]');
  await click('#disconnect-calendar-btn');
  await waitUntil('disconnected', async () => !(await hidden('calendar-disconnected')));
  assert.equal((await s.invoke('calendar_status')).ok, null);
  assert.equal((await s.invoke('upcoming_meetings')).err, 'Calendar not connected');
});

test('A refresh that finds the identity platform unreachable works again once it is back, with no new sign-in', async () => {
  // The tokens of this sign-in count as expired at once, so every use of the calendar refreshes them.
  writeRoutes(dir, 'wd-short', 60);
  await click('.tab[data-tab="settings"]');
  const signIns = opened().length + 1;
  await click('#connect-calendar-btn');
  await waitUntil('the second sign-in', async () => opened().length === signIns && await hidden('calendar-disconnected'),
    60000);

  await stopStub();
  assert.equal((await s.invoke('calendar_status')).ok, null);
  const failed = (await s.invoke('upcoming_meetings')).err;
  assert.ok(failed.startsWith(`error sending request for url (${base}/common/oauth2/v2.0/token): `), failed);

  stub = { ...stub, ...(await startStubServer(dir, stub.port)) };
  await waitUntil('the calendar back', async () => (await s.invoke('calendar_status')).ok?.display_name === 'Jane Doe',
    20000);
  await s.execute('location.reload();');
  await waitUntil('the main page after reload', async () => s.execute('return document.readyState === "complete";'));
  await click('.tab[data-tab="settings"]');
  await waitUntil('the account after reload', async () => (await text('calendar-account')) === 'Connected — Jane Doe');
  assert.equal(await hidden('calendar-disconnected'), true, 'no "Connect" shown');
  await click('.tab[data-tab="meetings"]');
  await waitUntil('the upcoming meetings', async () => s.execute(
    'return document.querySelectorAll("#meeting-list .meeting").length >= 1;'), 30000);

  assert.equal(opened().length, signIns, 'no new sign-in');
  const refreshes = requests().filter((r) => r.path === '/common/oauth2/v2.0/token'
    && r.body.includes('grant_type=refresh_token'));
  assert.ok(refreshes.length >= 1);
  assert.match(refreshes[0].body, /&refresh_token=wd-short-refresh&/);

  await click('.tab[data-tab="settings"]');
  await click('#disconnect-calendar-btn');
  await waitUntil('disconnected', async () => !(await hidden('calendar-disconnected')));
});

test('a build without an app registration says so at Connect and opens no browser', async () => {
  // A second start of the program with the same stand-ins but no PARLAVINE_TEST_CALENDAR_CLIENT_ID: the
  // build's own client id is the placeholder of a build that sets none.
  await s.close();
  s = null;
  const before = fs.readFileSync(path.join(dir, 'opened.txt'), 'utf8');
  const authorizes = requests().filter((r) => r.path.startsWith('/common/oauth2/v2.0/authorize')).length;
  s = await startSession(BIN, { env: { ...process.env, ...installBrowser(dir, browserScript(dir)),
    PARLAVINE_TEST_CALENDAR_IDENTITY: base, PARLAVINE_TEST_CALENDAR_GRAPH: base, PARLAVINE_TEST_CALENDAR_CA: stub.ca } });
  await waitUntil('the main page', async () => s.execute('return document.readyState === "complete";'));
  await click('.tab[data-tab="settings"]');
  await waitUntil('not connected', async () => !(await hidden('calendar-disconnected')));
  await click('#connect-calendar-btn');
  await waitUntil('the error', async () => !(await hidden('calendar-error')), 30000);
  assert.equal(await text('calendar-error'), 'This build of YAVO Parlavine has no Microsoft 365 app registration '
    + "(the build setting PARLAVINE_CALENDAR_CLIENT_ID), so it can't connect a calendar.");
  assert.equal(fs.readFileSync(path.join(dir, 'opened.txt'), 'utf8'), before, 'no browser was opened');
  assert.equal(requests().filter((r) => r.path.startsWith('/common/oauth2/v2.0/authorize')).length, authorizes);
  assert.equal((await s.invoke('calendar_status')).ok, null);
});
