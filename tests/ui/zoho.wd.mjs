// Zoho Recruit in the real program (<build>/bin/parlavine --automation) under WebKitWebDriver: the settings
// page connects through a stand-in browser (the default https handler of the program's own XDG folders,
// which follows the relay's redirect to the program's loopback listener), a saved recording is filed and
// its ATS box shows the outcome, and the page disconnects. The relay, the accounts server and the Recruit
// API are one TLS stand-in (src/platform/http/testing/stub_server.py) with a test CA, named to the program
// through the PARLAVINE_TEST_ZOHO_* overrides. Run under scripts/test-env.sh with PARLAVINE_BIN set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitUntil } from '../webdriver/webdriver.mjs';
import { makeTestCertificates, startStubServer } from '../webdriver/stub_server.mjs';
import { RECORDING_NAME, installBrowser, makeSaveFolder, setSaveLocation, reloadMain, visibility } from './real_program.mjs';

const BIN = process.env.PARLAVINE_BIN;
let s;
let stub;
let base;
let dir;
let save;

const text = (id) => s.execute('return document.getElementById(arguments[0]).textContent;', [id]);
const click = (selector) => s.execute('document.querySelector(arguments[0]).click();', [selector]);
const shown = async (id) => (await visibility(s, [id])).invisible.length === 0;
const requests = () => fs.readFileSync(path.join(dir, 'stub', 'log.jsonl'), 'utf8').split('\n').filter(Boolean)
  .map((l) => JSON.parse(l));
const seen = () => requests().map((r) => `${r.method} ${r.path}`);

async function startStub(where) {
  fs.mkdirSync(where, { recursive: true });
  makeTestCertificates(where);
  fs.writeFileSync(path.join(where, 'config.json'), '{"routes":{}}');
  fs.writeFileSync(path.join(where, 'log.jsonl'), '');
  return startStubServer(where);
}

function setRoutes(routes) {
  const file = path.join(dir, 'stub', 'config.json');
  fs.writeFileSync(`${file}.tmp`, JSON.stringify({ routes }));
  fs.renameSync(`${file}.tmp`, file);
}

const reply = (status, body) => ({ status, body });
const created = (id) => reply(201, JSON.stringify({ data: [{ code: 'SUCCESS', details: { id } }] }));

before(async () => {
  assert.ok(BIN, 'PARLAVINE_BIN is not set');
  assert.ok(process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS, 'run under scripts/test-env.sh');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zoho-wd-'));
  const started = await startStub(path.join(dir, 'stub'));
  stub = started.proc;
  base = `https://127.0.0.1:${started.port}`;
  const accounts = encodeURIComponent(base);
  setRoutes({
    '/api/zoho/start': [reply(200, 'relay'), {
      status: 302, template: true, body: '',
      headers: { Location: `http://127.0.0.1:{query.port}/zoho?state={query.state}&code=CODE+1&accounts-server=${accounts}` },
    }],
    '/api/zoho/token': [reply(200, '{"refresh_token":"R-W","access_token":"AT-W","expires_in":3600}')],
    '/recruit/v2/Candidates/search': [reply(200, '{"data":[{"id":"c1","First_Name":"Ana","Last_Name":"Martin"}]}')],
    'POST /recruit/v2/Notes': [created('n1')],
    'POST /recruit/v2/Candidates/c1/Attachments': [created('a1')],
    '/oauth/v2/token/revoke': [reply(200, '{}')],
  });

  // The stand-in browser: the default https handler of the program's XDG folders.
  const xdg = installBrowser(dir, ['#!/bin/sh', `echo "$1" >> '${dir}/opened.txt'`,
    `exec curl -sS -L --cacert '${dir}/stub/ca.pem' -o '${dir}/page.html' "$1"`]);

  // A saved interview with the candidate's e-mail in its meeting details.
  save = makeSaveFolder();
  fs.writeFileSync(path.join(save.folder, 'meeting.json'), JSON.stringify({
    folder: save.folder, you_file: path.join(save.folder, 'mic.wav'), call_audio_file: null, captured_app: 'Teams',
    meeting_window_title: null, meeting_subject: 'Interview Ana Martin', meeting_attendees: ['Ana Martin'],
    candidate_email: 'ana.martin@example.com', looks_like_candidate_meeting: true, call_kind: 'MS Teams',
    self_name: null, other_party: null, started: '2026-12-16 10.00 AM', self_email: null,
  }, null, 2));

  s = await startSession(BIN, {
    env: {
      ...process.env, ...xdg,
      PARLAVINE_TEST_ZOHO_RELAY: `${base}/api/zoho`, PARLAVINE_TEST_ZOHO_ACCOUNTS_SERVER: base,
      PARLAVINE_TEST_ZOHO_ACCOUNTS_HOSTS: '127.0.0.1', PARLAVINE_TEST_ZOHO_RECRUIT_BASE: `${base}/recruit/v2`,
      PARLAVINE_TEST_ZOHO_CA: path.join(dir, 'stub', 'ca.pem'),
    },
  });
  await waitUntil('the main page', async () => s.execute('return document.readyState === "complete";'));
});

after(async () => {
  if (s) {
    await s.invoke('zoho_disconnect').catch(() => {});
    await s.close();
  }
  if (stub) stub.kill('SIGKILL');
  if (save) fs.rmSync(save.root, { recursive: true, force: true });
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

test('the settings page connects Zoho Recruit through the browser and the relay', async () => {
  assert.deepEqual(await s.invoke('zoho_status'), { ok: false });
  await click('.tab[data-tab="settings"]');
  await s.execute(`const select = document.getElementById('ats-provider');
    select.value = 'zoho_recruit'; select.dispatchEvent(new Event('change', { bubbles: true }));`);
  await waitUntil('the Zoho card', async () => shown('zoho-disconnected'));
  await click('#connect-zoho-btn');
  await waitUntil('Zoho connected', async () => shown('zoho-connected'), 60000);

  const opened = fs.readFileSync(path.join(dir, 'opened.txt'), 'utf8').trim();
  assert.match(opened, new RegExp(`^${base}/api/zoho/start\\?port=\\d+&state=[0-9a-f]{32}$`));
  assert.match(fs.readFileSync(path.join(dir, 'page.html'), 'utf8'),
    /<p>Zoho Recruit is connected\. You can close this tab and go back to YAVO Parlavine\.<\/p>/);
  const exchange = requests().find((r) => r.path === '/api/zoho/token');
  assert.equal(exchange.body, JSON.stringify({ accounts_server: base, code: 'CODE 1' }));
  assert.deepEqual(await s.invoke('zoho_status'), { ok: true });
  assert.equal(await s.execute('return document.getElementById("zoho-error").hidden;'), true);
});

test("a saved recording is filed and its ATS box shows the filing's status", async () => {
  await setSaveLocation(s, save.root);
  await reloadMain(s, save.root);
  await click('.tab[data-tab="meetings"]');
  await waitUntil('the recent list', async () => s.execute(
    'return [...document.querySelectorAll("#recent-list .recent-item")].some((b) => b.title === arguments[0]);',
    [save.folder]));
  await s.execute(
    '[...document.querySelectorAll("#recent-list .recent-item")].find((b) => b.title === arguments[0]).click();',
    [save.folder]);
  await waitUntil('the saved recording', async () => (await text('saved-path')) === save.folder);
  assert.equal(await shown('ats-box'), false);

  const pushed = await s.invoke('push_to_zoho', { folder: save.folder });
  assert.equal(pushed.ok?.state, 'sent', JSON.stringify(pushed));
  await waitUntil('the ATS box', async () => shown('ats-box'));
  assert.equal(await text('ats-text'), 'Summary and transcript added to Ana Martin in Zoho Recruit.');
  assert.equal(await shown('ats-send-btn'), false);
  const filed = JSON.parse(fs.readFileSync(path.join(save.folder, 'zoho.json'), 'utf8'));
  assert.deepEqual([filed.state, filed.candidate_id, filed.note_id, filed.attachment_id], ['sent', 'c1', 'n1', 'a1']);
  const upload = requests().find((r) => r.path === '/recruit/v2/Candidates/c1/Attachments');
  assert.ok(upload.body.includes(`filename="Transcript ${RECORDING_NAME.slice(0, 10)}.txt"`), upload.body);
  assert.equal(upload.headers.authorization, 'Zoho-oauthtoken AT-W');
});

test('disconnecting forgets the sign-in and revokes it at the accounts server', async () => {
  await click('.tab[data-tab="settings"]');
  await click('#disconnect-zoho-btn');
  await waitUntil('Zoho disconnected', async () => shown('zoho-disconnected'));
  assert.ok(seen().includes('POST /oauth/v2/token/revoke?token=R-W'), JSON.stringify(seen()));
  assert.deepEqual(await s.invoke('zoho_status'), { ok: false });
});
