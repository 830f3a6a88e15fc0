// The real program under WebKitWebDriver: commands through window.parlavine.invoke, answered by the
// dispatcher. Runs under scripts/test-env.sh (Xvfb + openbox, private session bus, keyring).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startSession, sleep } from './webdriver.mjs';

const BIN = process.env.PARLAVINE_BIN;
let s;

const dataDir = () => path.join(process.env.XDG_DATA_HOME, 'com.parlavine.app');

function activeWindowId() {
  const out = execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' });
  const m = /window id # (0x[0-9a-f]+)/.exec(out);
  return m && Number(m[1]) !== 0 ? m[1] : null;
}

async function waitFor(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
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
  s = await startSession(BIN, { env: { ...process.env, PARLAVINE_TEST_COMMANDS: '1' } });
});

after(async () => {
  if (s) await s.close();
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
  assert.deepEqual(await s.invoke('record_shortcut'), { err: "Keyboard listener isn't running" });
  assert.deepEqual(await s.invoke('current_recording', { ignored: 1 }), { ok: null });
  assert.deepEqual(await s.invoke('models_status'),
                   { ok: { transcription_model_downloaded: false, summary_model_downloaded: false } });
  assert.deepEqual(await s.invoke('cloud_sync_service', { path: '/home/u/Dropbox/Calls' }), { ok: 'Dropbox' });
});

test('provider keys go to the keyring and back on the blocking pool', async () => {
  assert.deepEqual(await s.invoke('set_byok_key', { provider: 'mistral', key: '  sk-test  ' }), { ok: null });
  assert.deepEqual(await s.invoke('has_byok_key', { provider: 'mistral' }), { ok: true });
  assert.deepEqual(await s.invoke('has_stt_key', { engine: 'mistral' }), { ok: true }, 'dictation shares the key');
  assert.deepEqual(await s.invoke('clear_stt_key', { engine: 'mistral' }), { ok: null });
  assert.deepEqual(await s.invoke('has_byok_key', { provider: 'mistral' }), { ok: false });
  assert.deepEqual(await s.invoke('set_stt_key', { engine: 'groq', key: '   ' }), { err: 'Paste the API key first.' });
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
