// The real program under WebKitWebDriver: commands through window.parlavine.invoke, answered by the
// dispatcher. Runs under scripts/test-env.sh (Xvfb + openbox, private session bus, keyring).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startSession, sleep, waitFor } from './webdriver.mjs';

const BIN = process.env.PARLAVINE_BIN;
let s;
// A stand-in OpenAI-compatible provider on 127.0.0.1: answers `reply` ({status, body}) and keeps the requests.
let provider;
let reply = { status: 200, body: '{"choices":[{"message":{"content":"OK"}}]}' };
const requests = [];
const providerUrl = () => `http://127.0.0.1:${provider.address().port}/v1`;

const dataDir = () => path.join(process.env.XDG_DATA_HOME, 'com.parlavine.app');

function activeWindowId() {
  const out = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' });
  const m = /window id # (0x[0-9a-f]+)/.exec(out);
  return m && Number(m[1]) !== 0 ? m[1] : null;
}


const defaults = () => ({
  save_location: path.join(process.env.HOME, 'Desktop', 'YAVO Parlavine'),
  private_save_location: '',
  auto_save: true,
  privacy_mode: 'local_llm',
  auto_detect: true,
  consent_notice: false,
  meeting_language: 'auto',
  byok_provider: 'anthropic',
  byok_model: '',
  byok_base_url: '',
  cloud_warning_shown_for: '',
  ats_provider: 'none',
  dictation_enabled: true,
  dictation_shortcut: 'Ctrl+Shift+Space',
  dictation_polish: 'basic',
  dictation_language: '',
  dictation_quality: 'fast',
  dictation_vocabulary: '',
  dictation_learn: true,
  learned_fixes: [],
  dictation_engine: 'local',
  dictation_byok_provider: 'anthropic',
  dictation_byok_model: '',
});

before(async () => {
  assert.ok(BIN, 'PARLAVINE_BIN is not set');
  assert.ok(process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS && process.env.XDG_DATA_HOME,
            'run under scripts/test-env.sh');
  fs.rmSync(dataDir(), { recursive: true, force: true });
  provider = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      res.writeHead(reply.status, { 'content-type': 'application/json' });
      res.end(reply.body);
    });
  });
  await new Promise((r) => provider.listen(0, '127.0.0.1', r));
  s = await startSession(BIN, { env: { ...process.env, PARLAVINE_TEST_COMMANDS: '1' }, captureOutput: true });
});

after(async () => {
  if (s) await s.close();
  if (provider) provider.close();
});

test('get_settings answers the defaults, keys in record order', async () => {
  // Serialised inside the page: the WebDriver answer itself does not keep the key order.
  const text = await s.executeAsync(`const done = arguments[arguments.length - 1];
    window.parlavine.invoke('get_settings').then((v) => done(JSON.stringify(v)), (e) => done('error ' + e.message));`);
  assert.equal(text, JSON.stringify(defaults()));
});

test('save_settings then get_settings round-trips; settings.json holds the stored form', async () => {
  const saved = { ...defaults(), save_location: path.join(process.env.HOME, 'Calls'), auto_detect: false,
                  meeting_language: 'fr', byok_provider: 'openai_compatible', dictation_vocabulary: 'Zoë, "Q3"' };
  delete saved.learned_fixes;  // the page never sends them
  assert.deepEqual(await s.invoke('save_settings', { settings: saved }), { ok: null });
  const back = await s.invoke('get_settings');
  assert.deepEqual(back.ok, { ...defaults(), ...saved, learned_fixes: [] });
  assert.ok(fs.statSync(saved.save_location).isDirectory(), 'the save folder was created');

  const stored = Object.fromEntries(Object.entries(back.ok).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
  const file = fs.readFileSync(path.join(dataDir(), 'settings.json'), 'utf8');
  assert.equal(file, JSON.stringify({ settings: stored }, null, 2));
});

test('an unknown command rejects; argument errors reject with their exact text', async () => {
  assert.deepEqual(await s.invoke('no_such_command'), { err: 'command no_such_command not found' });
  assert.deepEqual(await s.invoke('Get_settings'), { err: 'command Get_settings not found' });
  assert.deepEqual(await s.invoke('edit_turn', { folder: '/tmp/x', index: -1, text: 'a' }),
                   { err: 'invalid args `index` for command `edit_turn`: invalid value: integer `-1`, expected u64' });
  assert.deepEqual(await s.invoke('edit_turn', { index: 0, text: 'a' }),
                   { err: 'invalid args `folder` for command `edit_turn`: command edit_turn missing required key folder' });
  assert.deepEqual(await s.invoke('has_byok_key', { provider: 'OpenAI' }), {
    err: 'invalid args `provider` for command `has_byok_key`: unknown variant `OpenAI`, expected one of ' +
         '`anthropic`, `openai`, `gemini`, `deepseek`, `mistral`, `qwen`, `glm`, `openai_compatible`',
  });
});

test('the least forms of later subsystems answer', async () => {
  assert.deepEqual(await s.invoke('calendar_status'), { ok: null });
  assert.deepEqual(await s.invoke('upcoming_meetings'), { err: 'Calendar not connected' });
  assert.deepEqual(await s.invoke('zoho_status'), { ok: false });
  assert.deepEqual(await s.invoke('current_recording', { ignored: 1 }), { ok: null });
  assert.deepEqual(await s.invoke('models_status'),
                   { ok: { transcription_model_downloaded: false, summary_model_downloaded: false } });
  assert.deepEqual(await s.invoke('cloud_sync_service', { path: '/home/u/Dropbox/Calls' }), { ok: 'Dropbox' });
});

// Starts record_shortcut in the page and taps `keys` with xdotool until it answers (the first taps may come
// before the keyboard is taken; they then reach the program as ordinary keys).
async function recordShortcut(keys) {
  await s.execute(`window.__recorded = 'pending';
    window.parlavine.invoke('record_shortcut').then((v) => { window.__recorded = { ok: v }; },
                                                   (e) => { window.__recorded = { err: e.message }; });
    return null;`);
  await waitFor('the recorded shortcut', async () => {
    if ((await s.execute('return window.__recorded;')) !== 'pending') return true;
    execFileSync('xdotool', ['key', keys]);
    await sleep(150);
    return false;
  });
  return s.execute('return window.__recorded;');
}

test('record_shortcut answers the keys pressed on the display and sends shortcut-recording as they go down',
     async () => {
  await s.execute(`window.__labels = [];
    window.parlavine.listen('shortcut-recording', (p) => window.__labels.push(p)); return null;`);
  assert.deepEqual(await recordShortcut('ctrl+shift+space'), { ok: 'Ctrl+Shift+Space' });
  await waitFor('the labels', async () => (await s.execute('return window.__labels;')).includes('Ctrl+Shift+Space'));
  assert.deepEqual(await recordShortcut('Escape'), { ok: '' });
  assert.deepEqual(await recordShortcut('ISO_Level3_Shift'), { ok: 'RAlt' });  // the right Alt key (AltGr)
  // cancel_shortcut_recording ends a waiting capture with "".
  await s.execute(`window.__recorded = 'pending';
    window.parlavine.invoke('record_shortcut').then((v) => { window.__recorded = { ok: v }; },
                                                   (e) => { window.__recorded = { err: e.message }; });
    return null;`);
  await waitFor('the cancelled capture', async () => {
    // A cancel that comes before the capture is armed changes nothing: cancel until it answers.
    assert.deepEqual(await s.invoke('cancel_shortcut_recording'), { ok: null });
    await sleep(100);
    return (await s.execute('return window.__recorded;')) !== 'pending';
  });
  assert.deepEqual(await s.execute('return window.__recorded;'), { ok: '' });
});

test('provider keys go to the keyring and back on the blocking pool', async () => {
  assert.deepEqual(await s.invoke('set_byok_key', { provider: 'mistral', key: '  sk-test  ' }), { ok: null });
  assert.deepEqual(await s.invoke('has_byok_key', { provider: 'mistral' }), { ok: true });
  assert.deepEqual(await s.invoke('has_stt_key', { engine: 'mistral' }), { ok: true }, 'dictation shares the key');
  assert.deepEqual(await s.invoke('clear_stt_key', { engine: 'mistral' }), { ok: null });
  assert.deepEqual(await s.invoke('has_byok_key', { provider: 'mistral' }), { ok: false });
  assert.deepEqual(await s.invoke('set_stt_key', { engine: 'groq', key: '   ' }), { err: 'Paste the API key first.' });
});

test('test_byok_connection asks the provider with the saved key; clear_byok_key removes it', async () => {
  const args = { provider: 'openai_compatible', model: 'llama', baseUrl: providerUrl() };
  requests.length = 0;
  assert.deepEqual(await s.invoke('set_byok_key', { provider: 'openai_compatible', key: 'sk-local-1' }), { ok: null });
  assert.deepEqual(await s.invoke('test_byok_connection', args), { ok: 'Connected to 127.0.0.1 (llama) — replied “OK”' });
  assert.equal(requests.length, 1);
  assert.equal(requests[0].url, '/v1/chat/completions');
  assert.equal(requests[0].headers.authorization, 'Bearer sk-local-1');
  assert.deepEqual(JSON.parse(requests[0].body),
                   { messages: [{ content: 'Reply with the single word OK.', role: 'user' }], model: 'llama' });

  assert.deepEqual(await s.invoke('clear_byok_key', { provider: 'openai_compatible' }), { ok: null });
  assert.deepEqual(await s.invoke('has_byok_key', { provider: 'openai_compatible' }), { ok: false });
  // Without a key, a server of one's own is asked without authorization; a provider is not asked at all.
  assert.deepEqual(await s.invoke('test_byok_connection', args), { ok: 'Connected to 127.0.0.1 (llama) — replied “OK”' });
  assert.equal(requests.length, 2);
  assert.equal(requests[1].headers.authorization, undefined);
  assert.deepEqual(await s.invoke('clear_byok_key', { provider: 'anthropic' }), { ok: null }, 'no key to clear');
  assert.deepEqual(await s.invoke('test_byok_connection', { provider: 'anthropic', model: '', baseUrl: '' }),
                   { err: 'No Anthropic API key saved — add one in Settings.' });
  assert.deepEqual(await s.invoke('test_byok_connection', { provider: 'openai_compatible', model: ' ', baseUrl: providerUrl() }),
                   { err: 'Enter a model name for 127.0.0.1.' });
  assert.equal(requests.length, 2);
});

test('keys typed into the settings page reach the keyring and never settings.json nor the program output',
     async () => {
  const byokKey = 'sk-typed-Q7x9Zr2';
  const speechKey = 'gsk-typed-L3m8Wp4';
  const click = (css) => s.execute('document.querySelector(arguments[0]).click();', [css]);
  const choose = (id, value) => s.execute(`const el = document.getElementById(arguments[0]);
    el.value = arguments[1];
    el.dispatchEvent(new Event('change', { bubbles: true }));`, [id, value]);
  const textOf = (id) => s.execute('return document.getElementById(arguments[0]).textContent;', [id]);

  await s.execute('location.reload();');
  await sleep(300);
  await waitFor('the settings form', () => s.execute(
    'return document.readyState === "complete" && document.getElementById("save-location").value !== "";'));
  await click('.tab[data-tab="settings"]');
  await click('input[name="privacy_mode"][value="byo_api"]');
  await choose('byok-provider', 'openai_compatible');
  await s.type('#byok-base-url', providerUrl());
  await s.execute('document.getElementById("byok-model").value = "";');
  await s.type('#byok-model', 'llama');
  await s.type('#byok-key', byokKey);
  await click('#byok-save-key-btn');
  await waitFor('the provider key saved', async () =>
    (await s.invoke('has_byok_key', { provider: 'openai_compatible' })).ok === true);
  assert.equal(await s.execute('return document.getElementById("byok-key").value;'), '', 'the key box is emptied');

  // A failing connection test, the path most likely to write what it sent.
  reply = { status: 401, body: '{"error":{"message":"Invalid API key"}}' };
  requests.length = 0;
  await click('#byok-test-btn');
  await waitFor('the test result', async () => (await textOf('byok-result')).includes('HTTP 401'));
  assert.equal(requests[0].headers.authorization, `Bearer ${byokKey}`);

  await choose('dictation-engine', 'groq');
  await waitFor('the speech key box', async () => (await textOf('dictation-engine-key-status')) === '— no key saved');
  await s.type('#dictation-engine-key-input', speechKey);
  await click('#dictation-engine-key-save');
  await waitFor('the speech key saved', async () => (await textOf('dictation-engine-key-status')) === '— key saved ✓');
  assert.deepEqual(await s.invoke('has_stt_key', { engine: 'groq' }), { ok: true });

  const stored = (await s.invoke('get_settings')).ok;
  assert.equal(stored.privacy_mode, 'byo_api', 'the form was saved');
  assert.equal(stored.dictation_engine, 'groq');
  assert.equal(stored.byok_base_url, providerUrl());
  // The output is captured: a logged failure shows up in it.
  await s.invoke('test_throw');
  await waitFor('the logged failure', () => s.output().includes('command test_throw failed inside: test failure'));
  const filesUnder = (dir) => fs.readdirSync(dir, { recursive: true }).map((f) => path.join(dir, f))
    .filter((f) => fs.statSync(f).isFile());
  for (const key of [byokKey, speechKey]) {
    assert.ok(!fs.readFileSync(path.join(dataDir(), 'settings.json'), 'utf8').includes(key), 'settings.json');
    for (const f of filesUnder(dataDir())) assert.ok(!fs.readFileSync(f, 'latin1').includes(key), f);
    assert.ok(!s.output().includes(key), 'the program output');
  }
  reply = { status: 200, body: '{"choices":[{"message":{"content":"OK"}}]}' };
  assert.deepEqual(await s.invoke('clear_byok_key', { provider: 'openai_compatible' }), { ok: null });
  assert.deepEqual(await s.invoke('clear_stt_key', { engine: 'groq' }), { ok: null });
});

test('a command whose work throws answers the task failure and the program answers the next one', async () => {
  assert.deepEqual(await s.invoke('test_throw'), { err: 'task panicked with message "test failure"' });
  assert.deepEqual(await s.invoke('test_throw_sync'), { err: 'task panicked with message "test failure"' });
  assert.deepEqual(await s.invoke('supported_languages'), {
    ok: [{ code: 'en', english_name: 'English', native_name: 'English' },
         { code: 'fr', english_name: 'French', native_name: 'Français' }],
  });
});

test('while pick_save_folder holds its dialog open, a synchronous command is answered; Escape answers null',
     async () => {
  const before = activeWindowId();
  await s.execute(`window.__picked = 'pending';
    window.parlavine.invoke('pick_save_folder').then((v) => { window.__picked = v; },
                                                    (e) => { window.__picked = 'error ' + e.message; });`);
  await waitFor('the folder dialog', () => { const id = activeWindowId(); return id && id !== before ? id : null; });
  assert.deepEqual(await s.invoke('cloud_sync_service', { path: 'D:\\Box\\Calls' }), { ok: 'Box' });
  assert.equal((await s.invoke('get_settings')).ok.auto_detect, false);
  assert.equal(await s.execute('return window.__picked;'), 'pending');
  execFileSync('xdotool', ['key', 'Escape']);
  await waitFor('the answer', async () => (await s.execute('return window.__picked;')) !== 'pending');
  assert.equal(await s.execute('return window.__picked;'), null);
});

test('recording-state sent from the worker of start_recording and stop_recording reaches both windows', async () => {
  const main = await s.current();
  const pill = await s.windowByLabel('dictation');
  const listen = `window.__states = [];
    window.parlavine.listen('recording-state', (p) => window.__states.push(p)); return null;`;
  await s.execute(listen);
  await s.switchTo(pill);
  await s.execute(listen);
  await s.switchTo(main);

  const started = await s.invoke('start_recording');
  assert.ok(started.ok, JSON.stringify(started));
  await sleep(500);
  const stopped = await s.invoke('stop_recording');
  assert.ok(stopped.ok, JSON.stringify(stopped));
  const states = async (h) => {
    await s.switchTo(h);
    return s.execute('return window.__states;');
  };
  let got;
  await waitFor('both windows', async () => {
    got = [await states(main), await states(pill)];
    return got.every((list) => list.length >= 2);
  });
  await s.switchTo(main);
  assert.deepEqual(got[0], got[1], 'both windows got the same events');
  assert.deepEqual(got[0].map((p) => [p.recording, p.info.folder]),
                   [[true, started.ok.folder], [false, started.ok.folder]]);
});

test('a recording still running when the last window closes is stopped and finalised', async () => {
  const started = await s.invoke('start_recording');
  assert.ok(started.ok, JSON.stringify(started));
  const info = started.ok;
  assert.deepEqual((await s.invoke('current_recording')).ok.folder, info.folder);
  await sleep(1500);
  const pid = s.programPid();
  assert.ok(pid, 'the program process');
  // Closing "main", the last window, ends the event loop.
  await s.execute('window.parlavine.closeWindow(); return null;').catch(() => {});
  await waitFor('the program to end', () => !fs.existsSync(`/proc/${pid}`), 20000);

  const wav = fs.readFileSync(info.you_file);
  const dataBytes = wav.readUInt32LE(40);
  assert.ok(dataBytes > 16000, `mic.wav holds ${dataBytes} bytes of audio`);
  assert.equal(wav.length, 44 + dataBytes, 'the header counts every sample');
  assert.equal(wav.readUInt32LE(4), 36 + dataBytes);
  assert.ok(fs.existsSync(path.join(info.folder, 'meeting-info.txt')), 'meeting-info.txt written');
});
