// Settings tab: the 22-key record sent by every control, loading rules, "Saved", folders and the
// cloud-sync warning, and no save before a successful load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, calls, storedSettings, text, isHidden, settleMicrotasks } from './harness.mjs';

const ui = useBrowser();

const KEYS = ['save_location', 'private_save_location', 'auto_save', 'privacy_mode', 'auto_detect', 'consent_notice',
  'meeting_language', 'byok_provider', 'byok_model', 'byok_base_url', 'cloud_warning_shown_for', 'ats_provider',
  'dictation_enabled', 'dictation_shortcut', 'dictation_language', 'dictation_quality', 'dictation_vocabulary',
  'dictation_learn', 'dictation_engine', 'dictation_byok_provider', 'dictation_byok_model', 'dictation_polish'];

const saves = async (page) => (await calls(page, 'save_settings')).map((c) => c.args.settings);

async function openSettings(answers = {}, options = {}) {
  const page = await openPage(ui.browser, ui.server, '/index.html', { answers, storage: { 'yavo-tab': 'settings' }, ...options });
  if (options.clock) await page.clock.runFor(50);
  else await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'models_status'));
  return page;
}

async function lastSaveAfter(page, count) {
  await page.waitForFunction((n) => window.__pv.calls.filter((c) => c.name === 'save_settings').length > n, count);
  const all = await saves(page);
  return all[all.length - 1];
}

async function typeAndLeave(page, selector, value) {
  await page.fill(selector, value);
  await page.locator(selector).evaluate((e) => e.blur());
}

test('every control saves exactly the 22 keys with its value', async () => {
  const page = await openSettings({
    pick_save_folder: { $seq: ['/data/Meetings', '/data/Private'] },
    record_shortcut: 'RCtrl',
  });
  const expected = { ...storedSettings(), byok_model: 'claude-sonnet-5-5', dictation_byok_model: '' };
  delete expected.learned_fixes;
  const steps = [
    ['auto-save', () => page.click('#auto-save'), { auto_save: false }],
    ['auto-detect', () => page.click('#auto-detect'), { auto_detect: false }],
    ['consent-notice', () => page.click('#consent-notice'), { consent_notice: true }],
    ['meeting-language', () => page.selectOption('#meeting-language', 'fr'), { meeting_language: 'fr' }],
    ['privacy local', () => page.check('input[name="privacy_mode"][value="local"]'), { privacy_mode: 'local' }],
    ['privacy byo', () => page.check('input[name="privacy_mode"][value="byo_api"]'), { privacy_mode: 'byo_api' }],
    ['byok-provider', () => page.selectOption('#byok-provider', 'gemini'), { byok_provider: 'gemini', byok_model: 'gemini-3.8-flash' }],
    ['byok-model', () => typeAndLeave(page, '#byok-model', '  gemini-pro  '), { byok_model: 'gemini-pro' }],
    ['byok-provider compatible', () => page.selectOption('#byok-provider', 'openai_compatible'), { byok_provider: 'openai_compatible', byok_model: '' }],
    ['byok-base-url', () => typeAndLeave(page, '#byok-base-url', ' http://localhost:11434/v1 '), { byok_base_url: 'http://localhost:11434/v1' }],
    ['ats-provider', () => page.selectOption('#ats-provider', 'zoho_recruit'), { ats_provider: 'zoho_recruit' }],
    ['dictation-language', () => page.selectOption('#dictation-language', 'fr'), { dictation_language: 'fr' }],
    ['dictation-quality', () => page.selectOption('#dictation-quality', 'best'), { dictation_quality: 'best' }],
    ['dictation-vocabulary', () => typeAndLeave(page, '#dictation-vocabulary', ' Zoho, Amélie '), { dictation_vocabulary: ' Zoho, Amélie ' }],
    ['dictation-learn', () => page.click('#dictation-learn'), { dictation_learn: false }],
    ['dictation-polish', () => page.selectOption('#dictation-polish', 'byo'), { dictation_polish: 'byo' }],
    ['dictation-byok-provider', () => page.selectOption('#dictation-byok-provider', 'mistral'), { dictation_byok_provider: 'mistral' }],
    ['dictation-engine', () => page.selectOption('#dictation-engine', 'groq'), { dictation_engine: 'groq' }],
    ['dictation-enabled', () => page.click('#dictation-enabled'), { dictation_enabled: false }],
    ['shortcut', () => page.click('#shortcut-change-btn'), { dictation_shortcut: 'RCtrl', dictation_enabled: true }],
    ['browse-btn', () => page.click('#browse-btn'), { save_location: '/data/Meetings' }],
    ['private-browse-btn', () => page.click('#private-browse-btn'), { private_save_location: '/data/Private' }],
    ['private-same-btn', () => page.click('#private-same-btn'), { private_save_location: '' }],
  ];
  for (const [name, act, change] of steps) {
    const n = (await saves(page)).length;
    await act();
    const record = await lastSaveAfter(page, n);
    Object.assign(expected, change);
    assert.deepEqual(Object.keys(record), KEYS, name);
    assert.deepEqual(record, expected, name);
  }
  assert.equal(await text(page, '#save-msg'), 'Saved');
  await page.close();
});

test('loaded values: unmatched lists send their fallbacks; stored polish "ai" follows the privacy mode', async () => {
  const cases = [
    [{ meeting_language: 'de', dictation_language: 'xx', dictation_quality: '', dictation_engine: '' },
      { meeting_language: 'auto', dictation_language: '', dictation_quality: 'fast', dictation_engine: 'local' }],
    [{ dictation_polish: 'ai', privacy_mode: 'byo_api' }, { dictation_polish: 'byo' }],
    [{ dictation_polish: 'ai', privacy_mode: 'local' }, { dictation_polish: 'local_ai' }],
    [{ dictation_polish: '' }, { dictation_polish: 'basic' }],
    [{ byok_provider: 'openai', byok_model: '' }, { byok_model: 'gpt-6.1-sol' }],
    [{ byok_model: 'my-model' }, { byok_model: 'my-model' }],
    [{ dictation_byok_model: 'x', dictation_shortcut: '' }, { dictation_byok_model: '', dictation_shortcut: 'Ctrl+Shift+Space' }],
  ];
  for (const [stored, sent] of cases) {
    const page = await openSettings({ get_settings: storedSettings(stored) });
    await page.click('#consent-notice');
    const record = await lastSaveAfter(page, 0);
    for (const [k, v] of Object.entries(sent)) assert.equal(record[k], v, JSON.stringify(stored) + ' ' + k);
    await page.close();
  }
  const page = await openSettings({ get_settings: storedSettings({ meeting_language: 'fr', dictation_language: 'fr' }) });
  assert.equal(await page.locator('#meeting-language option:checked').textContent(), 'Français (French)');
  assert.equal(await page.locator('#dictation-language option:checked').textContent(), 'French (Français)');
  assert.deepEqual(await page.locator('#meeting-language option').allTextContents(),
    ['Auto-detect (English / French)', 'English', 'Français (French)']);
  assert.deepEqual(await page.locator('#dictation-language option').allTextContents(),
    ['Same as meetings', 'Detect automatically', 'English', 'French (Français)']);
  await page.close();
});

test('no save replaces the stored settings before they loaded', async () => {
  for (const answers of [{ get_settings: { $error: 'expected value at line 1 column 1' } },
    { supported_languages: { $error: 'boom' } }]) {
    const page = await openPage(ui.browser, ui.server, '/index.html', { answers, storage: { 'yavo-tab': 'settings' } });
    await settleMicrotasks(page);
    await page.click('#auto-save');
    await page.selectOption('#dictation-quality', 'fast');
    await page.selectOption('#ats-provider', 'zoho_recruit');
    await settleMicrotasks(page);
    assert.equal((await calls(page, 'save_settings')).length, 0);
    assert.equal(await text(page, '#save-msg'), '');
    await page.close();
  }
});

test('"Saved" disappears 1,500 ms after the last of two saves; a failed save shows nothing', async () => {
  const page = await openSettings({ save_settings: { $seq: [null, null, { $error: 'disk full' }] } },
    { clock: new Date('2026-12-16T09:00:00Z') });
  await page.click('#auto-save');
  await page.clock.runFor(1000);
  await page.click('#auto-detect');
  await page.clock.runFor(1000);
  assert.equal(await text(page, '#save-msg'), 'Saved');
  await page.clock.runFor(600);
  assert.equal(await text(page, '#save-msg'), '');
  await page.click('#consent-notice');
  await page.clock.runFor(10);
  assert.equal(await text(page, '#save-msg'), '');
  await page.close();
});

test('cloud-sync warning: once per folder', async () => {
  const onedrive = '/home/ana/OneDrive/Meetings';
  let page = await openSettings({
    get_settings: storedSettings({ save_location: onedrive }),
    cloud_sync_service: 'OneDrive',
  });
  await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'save_settings'));
  assert.equal(await isHidden(page, 'cloud-warning'), false);
  assert.equal(await text(page, '#cloud-warning'), 'Heads-up: this folder is synced to OneDrive. Recordings are made and ' +
    "processed on this computer, but OneDrive also backs them up to the cloud, so they're not fully private. Choose a " +
    'folder outside OneDrive if that matters.');
  assert.equal((await saves(page))[0].cloud_warning_shown_for, onedrive);
  await page.close();

  // the warned folder at the next start: no warning and no question
  page = await openSettings({
    get_settings: storedSettings({ save_location: onedrive, cloud_warning_shown_for: onedrive }),
    cloud_sync_service: 'OneDrive',
    pick_save_folder: { $seq: ['/home/ana/Local', onedrive, null, '/home/ana/Dropbox/x'] },
  });
  await settleMicrotasks(page);
  assert.equal((await calls(page, 'cloud_sync_service')).length, 0);
  assert.equal(await isHidden(page, 'cloud-warning'), true);
  // a folder that is not synced: hidden, warned folder kept
  await page.evaluate(() => { window.__pv.answers.cloud_sync_service = null; });
  await page.click('#browse-btn');
  await page.waitForFunction(() => window.__pv.calls.filter((c) => c.name === 'cloud_sync_service').length === 1);
  await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'recent_recordings'
    && c.args.saveLocations[0] === '/home/ana/Local'));
  assert.equal((await saves(page)).at(-1).cloud_warning_shown_for, onedrive);
  // picking the warned folder again: no question
  await page.click('#browse-btn');
  await page.waitForFunction((f) => window.__pv.calls.some((c) => c.name === 'recent_recordings'
    && c.args.saveLocations[0] === f), onedrive);
  assert.equal((await calls(page, 'cloud_sync_service')).length, 1);
  assert.equal(await isHidden(page, 'cloud-warning'), true);
  // a cancelled dialog changes nothing
  const before = (await saves(page)).length;
  await page.click('#browse-btn');
  await settleMicrotasks(page);
  assert.equal((await saves(page)).length, before);
  // a synced private folder is warned about after its pick
  await page.evaluate(() => { window.__pv.answers.cloud_sync_service = 'Dropbox'; });
  await page.click('#private-browse-btn');
  await page.waitForFunction(() => !document.getElementById('cloud-warning').hidden);
  assert.match(await text(page, '#cloud-warning'), /synced to Dropbox/);
  assert.equal((await saves(page)).at(-1).cloud_warning_shown_for, '/home/ana/Dropbox/x');
  assert.equal(await isHidden(page, 'private-same-btn'), false);
  await page.close();
});

test('About links open through the shell, never navigate', async () => {
  const page = await openSettings();
  await page.locator('.credits a').first().click();
  await settleMicrotasks(page);
  assert.equal(page.url().endsWith('/index.html'), true);
  assert.deepEqual((await page.evaluate(() => window.__pv.shell.filter((c) => c.name === 'openUrl'))).map((c) => c.args[0]),
    ['https://huggingface.co/Qwen/Qwen3-4B-Instruct-2507']);
  await page.close();
});
