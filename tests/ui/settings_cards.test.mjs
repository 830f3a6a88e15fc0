// Settings cards: provider key panel, dictation card with shortcut capture and keys, connections.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, calls, shellCalls, emit, storedSettings, text, isHidden, settleMicrotasks } from './harness.mjs';

const ui = useBrowser();

async function openSettings(answers = {}, options = {}) {
  const page = await openPage(ui.browser, ui.server, '/index.html', { answers, storage: { 'yavo-tab': 'settings' }, ...options });
  if (options.clock) await page.clock.runFor(50);
  else await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'models_status'));
  return page;
}
const saves = async (page) => (await calls(page, 'save_settings')).map((c) => c.args.settings);
const waitCalls = (page, name, n) =>
  page.waitForFunction(([k, m]) => window.__pv.calls.filter((c) => c.name === k).length >= m, [name, n]);

test('provider panel: shown for BYO key only, asks for the key state, saves, tests and clears keys', async () => {
  const page = await openSettings({
    has_byok_key: { $seq: [false, true, false, false] },
    set_byok_key: null, clear_byok_key: null, test_byok_connection: { $pending: true },
  });
  assert.equal(await isHidden(page, 'byok-panel'), true);
  await page.check('input[name="privacy_mode"][value="byo_api"]');
  assert.equal(await isHidden(page, 'byok-panel'), false);
  await page.waitForFunction(() => document.getElementById('byok-key-status').textContent !== '');
  assert.equal((await calls(page, 'has_byok_key')).length, 1);
  assert.deepEqual((await calls(page, 'has_byok_key'))[0].args, { provider: 'anthropic' });
  assert.equal(await text(page, '#byok-key-status'), '— no key saved');
  assert.equal(await page.locator('#byok-clear-key-btn').isDisabled(), true);

  await page.fill('#byok-key', 'sk-secret-123');
  await page.click('#byok-save-key-btn');
  await page.waitForFunction(() => document.getElementById('byok-key-status').textContent === '— key saved ✓');
  assert.deepEqual((await calls(page, 'set_byok_key'))[0].args, { provider: 'anthropic', key: 'sk-secret-123' });
  assert.equal(await page.inputValue('#byok-key'), '');
  assert.equal(await page.locator('#byok-clear-key-btn').isEnabled(), true);

  await page.click('#byok-test-btn');
  assert.equal(await text(page, '#byok-result'), 'Testing…');
  assert.equal(await page.locator('#byok-test-btn').isDisabled(), true);
  assert.deepEqual((await calls(page, 'test_byok_connection'))[0].args,
    { provider: 'anthropic', model: 'claude-sonnet-5-5', baseUrl: '' });
  await page.evaluate(() => window.__pv.settle('test_byok_connection', 'Connected to Claude: it answered.'));
  await page.waitForFunction(() => !document.getElementById('byok-test-btn').disabled);
  assert.equal(await text(page, '#byok-result'), 'Connected to Claude: it answered.');

  await page.click('#byok-clear-key-btn');
  await page.waitForFunction(() => document.getElementById('byok-key-status').textContent === '— no key saved');
  assert.deepEqual((await calls(page, 'clear_byok_key'))[0].args, { provider: 'anthropic' });
  assert.equal(await isHidden(page, 'byok-result'), true);

  // other provider: compatible URL
  await page.selectOption('#byok-provider', 'openai_compatible');
  assert.equal(await page.inputValue('#byok-model'), '');
  assert.equal(await page.getAttribute('#byok-model', 'placeholder'), 'e.g. llama3.1, openrouter/auto');
  assert.equal(await isHidden(page, 'byok-base-url-field'), false);
  await page.waitForFunction(() => document.getElementById('byok-key-status').textContent.includes('optional'));
  assert.equal(await text(page, '#byok-key-status'), '— none saved (optional for local servers)');

  // a key typed into the page never reaches the settings
  for (const s of await saves(page)) assert.ok(!JSON.stringify(s).includes('sk-secret'));
  await page.check('input[name="privacy_mode"][value="local"]');
  assert.equal(await isHidden(page, 'byok-panel'), true);
  await page.close();
});

test('provider panel: errors are shown unchanged; the info badge does not select its choice', async () => {
  const page = await openSettings({ get_settings: storedSettings({ privacy_mode: 'byo_api', byok_provider: 'openai', byok_model: 'custom' }),
    set_byok_key: { $error: 'Paste an API key first' }, test_byok_connection: { $error: 'The key was refused (401)' } });
  assert.equal(await page.inputValue('#byok-model'), 'custom');
  await page.click('#byok-save-key-btn');
  await page.waitForFunction(() => document.getElementById('byok-result').textContent !== '');
  assert.equal(await text(page, '#byok-result'), 'Paste an API key first');
  await page.click('#byok-test-btn');
  await page.waitForFunction(() => document.getElementById('byok-result').textContent.includes('401'));
  await page.selectOption('#byok-provider', 'gemini');
  assert.equal(await page.inputValue('#byok-model'), 'gemini-3.8-flash');
  assert.equal(await isHidden(page, 'byok-result'), true);
  await page.hover('.info[aria-label="What is Transcript only?"]');
  await page.click('.info[aria-label="What is Transcript only?"]');
  assert.equal(await page.isChecked('input[name="privacy_mode"][value="byo_api"]'), true);
  assert.equal(await page.locator('.info[aria-label="What is Transcript only?"] .info-bubble').isVisible(), true);
  await page.close();
});

async function capture(page, keys) {
  await page.click('#shortcut-change-btn');
  assert.equal(await text(page, '#shortcut-state'), 'Listening');
  assert.equal(await text(page, '.shortcut-waiting'), 'Press any key…');
  for (const [action, key] of keys) await page.keyboard[action](key);
}

test('shortcut capture from real key events gives the labels of the tables', async () => {
  const page = await openSettings();
  const cases = [
    [[['down', 'AltRight'], ['up', 'AltRight']], 'RAlt', 'Right Alt'],
    [[['down', 'Shift'], ['down', 'Control'], ['down', 'Space'], ['up', 'Space'], ['up', 'Control'], ['up', 'Shift']],
      'Ctrl+Shift+Space', 'Ctrl + Shift + Space'],
    [[['down', 'Control'], ['down', 'Escape'], ['up', 'Escape'], ['up', 'Control']], 'Ctrl+Esc', 'Ctrl + Esc'],
    [[['down', 'NumpadAdd'], ['up', 'NumpadAdd']], 'VK107', 'VK107'],
    [[['down', 'F9'], ['up', 'F9']], 'F9', 'F9'],
    [[['down', 'MetaLeft'], ['down', 'KeyK'], ['up', 'KeyK'], ['up', 'MetaLeft']], 'Win+K', 'Windows key + K'],
  ];
  for (const [keys, stored, shown] of cases) {
    const n = (await saves(page)).length;
    await capture(page, keys);
    await waitCalls(page, 'save_settings', n + 1);
    assert.equal((await saves(page)).at(-1).dictation_shortcut, stored);
    assert.equal(await text(page, '#shortcut-hint'), 'Saved. Try it in any app.');
    assert.deepEqual(await page.locator('#shortcut-keys .keycap').allTextContents(), shown.split(' + '));
    assert.equal(await text(page, '#dictation-card .shortcut-label'), shown);
    assert.equal(await text(page, '#shortcut-change-btn'), 'Change shortcut');
  }
  // Space released while Ctrl is still held accepts nothing yet
  await capture(page, [['down', 'Control'], ['down', 'Space'], ['up', 'Space']]);
  assert.equal(await text(page, '#shortcut-state'), 'Listening');
  await page.keyboard.up('Control');
  assert.equal(await text(page, '#shortcut-state'), 'Ready');
  // Esc alone cancels and keeps the shortcut
  const n = (await saves(page)).length;
  await capture(page, [['down', 'Escape'], ['up', 'Escape']]);
  assert.equal(await text(page, '#shortcut-state'), 'Ready');
  assert.equal(await text(page, '#shortcut-hint'), 'Hold it and speak, let go to type. Tap it once for hands-free.');
  assert.deepEqual(await page.locator('#shortcut-keys .keycap').allTextContents(), ['Ctrl', 'Space']);
  await settleMicrotasks(page);
  assert.equal((await saves(page)).length, n);
  assert.ok((await calls(page, 'cancel_shortcut_recording')).length >= 1);
  await page.close();
});

test('shortcut capture: accepted while off turns dictation on; the saved flash lasts 1,200 ms', async () => {
  const page = await openSettings({ get_settings: storedSettings({ dictation_enabled: false }) },
    { clock: new Date('2026-12-16T09:00:00Z') });
  assert.equal(await text(page, '#shortcut-state'), 'Dictation off');
  assert.equal(await isHidden(page, 'dictation-card'), true);
  assert.ok(await page.evaluate(() => document.getElementById('shortcut-panel').classList.contains('off')));
  await page.click('#shortcut-change-btn');
  await page.keyboard.down('AltRight');
  await page.keyboard.up('AltRight');
  await page.clock.runFor(10);
  assert.equal(await text(page, '#shortcut-hint'), 'Saved, and dictation is now on. Try it in any app.');
  assert.equal(await page.isChecked('#dictation-enabled'), true);
  assert.equal(await isHidden(page, 'dictation-card'), false);
  const cls = () => page.evaluate(() => document.getElementById('shortcut-panel').className);
  assert.equal(await cls(), 'shortcut-panel saved');
  await page.clock.runFor(1150);
  assert.equal(await cls(), 'shortcut-panel saved');
  await page.clock.runFor(100);
  assert.equal(await cls(), 'shortcut-panel');
  const last = (await saves(page)).at(-1);
  assert.equal(last.dictation_shortcut, 'RAlt');
  assert.equal(last.dictation_enabled, true);
  await page.close();
});

test('shortcut capture through the keyboard listener: events, its answer and its errors', async () => {
  const page = await openSettings();
  await page.click('#shortcut-change-btn');
  await emit(page, 'shortcut-recording', 'Ctrl+Alt');
  assert.deepEqual(await page.locator('#shortcut-keys .keycap').allTextContents(), ['Ctrl', 'Alt']);
  await page.evaluate(() => window.__pv.settle('record_shortcut', 'Ctrl+Alt+D'));
  await page.waitForFunction(() => document.getElementById('shortcut-state').textContent === 'Ready');
  assert.deepEqual(await page.locator('#shortcut-keys .keycap').allTextContents(), ['Ctrl', 'Alt', 'D']);
  await waitCalls(page, 'save_settings', 1);
  assert.equal((await saves(page)).at(-1).dictation_shortcut, 'Ctrl+Alt+D');

  await page.click('#shortcut-change-btn');
  await page.evaluate(() => window.__pv.settle('record_shortcut', null, "Keyboard listener isn't running"));
  await page.waitForFunction(() => document.getElementById('shortcut-state').textContent === 'Ready');
  assert.equal(await text(page, '#shortcut-hint'), "Keyboard listener isn't running");

  // a cancelled capture ignores the late answer
  await page.click('#shortcut-change-btn');
  await page.click('#shortcut-change-btn');
  const n = (await saves(page)).length;
  await page.evaluate(() => window.__pv.settle('record_shortcut', 'F12'));
  await settleMicrotasks(page);
  assert.equal((await saves(page)).length, n);
  assert.deepEqual(await page.locator('#shortcut-keys .keycap').allTextContents(), ['Ctrl', 'Alt', 'D']);

  await emit(page, 'dictation-shortcut-error', 'Couldn\'t read the shortcut "Ctrl+<b>".');
  assert.equal(await isHidden(page, 'dictation-shortcut-error'), false);
  assert.equal(await text(page, '#dictation-shortcut-error'), 'Couldn\'t read the shortcut "Ctrl+<b>".');
  await page.click('#dictation-enabled');
  assert.equal(await isHidden(page, 'dictation-shortcut-error'), true);
  await page.close();
});

test('engine and rewrite boxes: visibility, notes and keys', async () => {
  const page = await openSettings({
    has_stt_key: { $seq: [false, true] }, set_stt_key: { $seq: [{ $error: 'Paste the API key first.' }, null] },
    clear_stt_key: null, has_byok_key: false, set_byok_key: null,
    get_settings: storedSettings({ dictation_polish: 'byo', dictation_engine: 'local' }),
  });
  assert.equal(await isHidden(page, 'dictation-engine-key'), true);
  assert.equal(await isHidden(page, 'dictation-quality-field'), false);
  await page.waitForFunction(() => document.getElementById('dictation-ai-key-status').textContent !== '');
  assert.equal(await isHidden(page, 'dictation-ai-field'), false);
  assert.equal(await text(page, '#dictation-ai-key-status'), '— no key saved for this provider');

  for (const [engine, label] of [['openai', 'OpenAI'], ['groq', 'Groq'], ['mistral', 'Mistral']]) {
    await page.selectOption('#dictation-engine', engine);
    assert.equal(await isHidden(page, 'dictation-engine-key'), false);
    assert.equal(await isHidden(page, 'dictation-quality-field'), true);
    assert.equal(await text(page, '#dictation-engine-note'), 'Each dictation clip is sent to ' + label + ' under your own ' +
      'account, and their privacy terms apply. Meetings are never sent: they stay on this computer.');
  }
  await page.selectOption('#dictation-engine', 'groq');
  await page.fill('#dictation-engine-key-input', '');
  await page.click('#dictation-engine-key-save');
  await page.waitForFunction(() => document.getElementById('dictation-engine-key-status').textContent.includes('Paste'));
  assert.equal(await text(page, '#dictation-engine-key-status'), '— Paste the API key first.');
  await page.fill('#dictation-engine-key-input', 'gsk_typed');
  await page.click('#dictation-engine-key-save');
  await page.waitForFunction(() => document.getElementById('dictation-engine-key-status').textContent === '— key saved ✓');
  assert.deepEqual((await calls(page, 'set_stt_key')).at(-1).args, { engine: 'groq', key: 'gsk_typed' });
  assert.equal(await page.inputValue('#dictation-engine-key-input'), '');

  await page.selectOption('#dictation-byok-provider', 'openai');
  await page.fill('#dictation-ai-key-input', 'sk-dict');
  await page.click('#dictation-ai-key-save');
  await waitCalls(page, 'set_byok_key', 1);
  assert.deepEqual((await calls(page, 'set_byok_key'))[0].args, { provider: 'openai', key: 'sk-dict' });
  await page.selectOption('#dictation-polish', 'basic');
  assert.equal(await isHidden(page, 'dictation-ai-field'), true);
  for (const s of await saves(page)) assert.ok(!/gsk_typed|sk-dict/.test(JSON.stringify(s)));
  await page.close();
});

test('learned vocabulary: replaces the field, but never what the user is typing', async () => {
  const page = await openSettings({ get_settings: storedSettings({ dictation_vocabulary: 'Zoho' }) });
  await emit(page, 'dictation-vocabulary', 'Zoho, Amélie');
  assert.equal(await page.inputValue('#dictation-vocabulary'), 'Zoho, Amélie');
  assert.equal((await saves(page)).length, 0);

  // typing: the learned words wait and are merged when the field is left
  await page.click('#dictation-vocabulary');
  await page.keyboard.type(', Meraxis');
  await emit(page, 'dictation-vocabulary', 'Zoho, Amélie, Parlavine');
  assert.equal(await page.inputValue('#dictation-vocabulary'), 'Zoho, Amélie, Meraxis');
  await page.locator('#dictation-vocabulary').evaluate((e) => e.blur());
  await waitCalls(page, 'save_settings', 1);
  assert.equal(await page.inputValue('#dictation-vocabulary'), 'Zoho, Amélie, Meraxis, Parlavine');
  assert.equal((await saves(page)).at(-1).dictation_vocabulary, 'Zoho, Amélie, Meraxis, Parlavine');

  // focused without typing: the learned text simply applies on leaving
  await page.click('#dictation-vocabulary');
  await emit(page, 'dictation-vocabulary', 'Zoho, Amélie, Meraxis, Parlavine, Ben');
  await page.locator('#dictation-vocabulary').evaluate((e) => e.blur());
  assert.equal(await page.inputValue('#dictation-vocabulary'), 'Zoho, Amélie, Meraxis, Parlavine, Ben');
  await page.close();
});

test('calendar: connect, wait, error, disconnect, Google note', async () => {
  const page = await openSettings({ connect_calendar: { $pending: true }, disconnect_calendar: null, upcoming_meetings: [] });
  await page.click('#connect-calendar-btn');
  assert.equal(await text(page, '#connect-calendar-label'), 'Waiting for Microsoft sign-in…');
  assert.equal(await page.locator('#connect-calendar-btn').isDisabled(), true);
  await page.evaluate(() => window.__pv.settle('connect_calendar', null, 'Sign-in timed out — click Connect to try again.'));
  await page.waitForFunction(() => !document.getElementById('connect-calendar-btn').disabled);
  assert.equal(await text(page, '#calendar-error'), 'Sign-in timed out — click Connect to try again.');
  assert.equal(await text(page, '#connect-calendar-label'), 'Connect with Microsoft 365');

  for (const [account, shown] of [[{ display_name: null, email: 'ana@example.com' }, 'Connected — ana@example.com'],
    [{ display_name: null, email: null }, 'Connected — Outlook'], [{ display_name: 'Ana', email: 'a@b' }, 'Connected — Ana']]) {
    await page.click('#connect-calendar-btn');
    await page.evaluate((a) => window.__pv.settle('connect_calendar', a), account);
    await page.waitForFunction(() => !document.getElementById('calendar-connected').hidden);
    assert.equal(await text(page, '#calendar-account'), shown);
    assert.equal(await isHidden(page, 'calendar-error'), true);
    assert.equal(await isHidden(page, 'upcoming-card'), false);
    await page.click('#disconnect-calendar-btn');
    await page.waitForFunction(() => document.getElementById('calendar-connected').hidden);
    assert.equal(await isHidden(page, 'upcoming-card'), true);
  }
  const before = (await calls(page)).length;
  await page.click('#connect-google-btn');
  assert.equal(await text(page, '#calendar-error'), 'Google Calendar is coming in the next update. Microsoft 365 works now.');
  assert.equal((await calls(page)).length, before);
  await page.close();
});

test('Zoho card: follows the ATS choice, connects and disconnects', async () => {
  const page = await openSettings({ zoho_connect: { $seq: [{ $error: 'Access was declined in Zoho.' }, null] }, zoho_disconnect: null });
  assert.equal(await isHidden(page, 'zoho-card'), true);
  await page.selectOption('#ats-provider', 'zoho_recruit');
  assert.equal(await isHidden(page, 'zoho-card'), false);
  assert.equal(await isHidden(page, 'zoho-disconnected'), false);
  await page.click('#connect-zoho-btn');
  await page.waitForFunction(() => !document.getElementById('zoho-error').hidden);
  assert.equal(await text(page, '#zoho-error'), 'Access was declined in Zoho.');
  assert.equal(await isHidden(page, 'zoho-code'), true);
  await page.click('#connect-zoho-btn');
  await page.waitForFunction(() => !document.getElementById('zoho-connected').hidden);
  assert.equal(await isHidden(page, 'zoho-disconnected'), true);
  await page.click('#disconnect-zoho-btn');
  await page.waitForFunction(() => document.getElementById('zoho-connected').hidden);
  await page.selectOption('#ats-provider', 'none');
  assert.equal(await isHidden(page, 'zoho-card'), true);
  await page.close();
});

test('connection request: blank name only focuses; the mail link is percent-encoded', async () => {
  const page = await openSettings();
  await page.fill('#integration-name', '   ');
  await page.click('#integration-request-btn');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'integration-name');
  assert.equal((await shellCalls(page, 'openUrl')).length, 0);
  await page.fill('#integration-name', ' Green & House ');
  await page.click('#integration-request-btn');
  const url = (await shellCalls(page, 'openUrl'))[0].args[0];
  assert.match(url, /^mailto:[^?]+\?subject=Connection%20request%3A%20Green%20%26%20House&body=/);
  assert.ok(url.includes('Please%20connect%20YAVO%20Parlavine%20to%3A%20Green%20%26%20House%0A%0AWhat%20I\'d%20like'));
  assert.ok(url.endsWith('%0A%0A%0AThank%20you!'));
  assert.equal(await text(page, '#integration-status'),
    "Your email app opened with the request. Send it and we'll add the connection within 5 working days.");
  assert.equal(await page.inputValue('#integration-name'), ' Green & House ');
  await page.close();
});
