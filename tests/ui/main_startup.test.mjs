// Start-up of the main page: request order, the settings chain, tab restore and tab switching.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, calls, shellCalls, settleMicrotasks } from './harness.mjs';

const ui = useBrowser();

const names = async (page) => (await calls(page)).map((c) => c.name);
const selectedTab = (page) => page.evaluate(() => document.querySelector('.tab[aria-selected="true"]').dataset.tab);
const visiblePanel = (page) => page.evaluate(() =>
  [...document.querySelectorAll('.panel')].filter((p) => !p.hidden).map((p) => p.dataset.panel));

test('start-up sends its requests in order and runs the settings chain step by step', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    answers: { recent_recordings: [{ folder: '/r/a', name: 'a' }] },
  });
  await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'recent_recordings'));
  assert.deepEqual(await names(page), ['calendar_status', 'supported_languages', 'current_recording', 'zoho_status',
    'supported_languages', 'get_settings', 'cloud_sync_service', 'models_status', 'recent_recordings']);
  assert.equal((await shellCalls(page, 'updater.check')).length, 1);
  const recent = (await calls(page, 'recent_recordings'))[0];
  assert.deepEqual(recent.args, { saveLocations: ['/home/ana/Desktop/YAVO Parlavine'], limit: 8 });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a failed supported_languages stops the chain; the other requests still go', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    answers: { supported_languages: { $error: 'boom' } },
  });
  await settleMicrotasks(page);
  await page.waitForTimeout(100);
  const sent = await names(page);
  assert.deepEqual(sent, ['calendar_status', 'supported_languages', 'current_recording', 'zoho_status',
    'supported_languages']);
  assert.equal((await shellCalls(page, 'updater.check')).length, 1);
  await page.close();
});

for (const [stored, expected] of [['meetings', 'meetings'], ['settings', 'settings'], ['record', 'record'],
  ['nonsense', 'record'], [null, 'record']]) {
  test(`yavo-tab ${stored} restores ${expected}`, async () => {
    const page = await openPage(ui.browser, ui.server, '/index.html', { storage: stored ? { 'yavo-tab': stored } : {} });
    await settleMicrotasks(page);
    assert.equal(await selectedTab(page), expected);
    assert.deepEqual(await visiblePanel(page), [expected]);
    await page.close();
  });
}

test('a recording in progress at load ends on the Record tab, clock at 00:00', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    storage: { 'yavo-tab': 'settings' },
    answers: { current_recording: { folder: '/r/live', captured_app: 'Teams', you_file: '/x/mic.wav' } },
  });
  await page.waitForFunction(() => document.getElementById('record-btn').classList.contains('recording'));
  assert.equal(await selectedTab(page), 'record');
  assert.equal(await page.locator('#rec-timer').textContent(), '00:00');
  assert.equal(await page.locator('#status').textContent(), 'Recording — you + Teams');
  await page.close();
});

test('a tab click selects it, stores it and scrolls to the top', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html');
  await settleMicrotasks(page);
  await page.evaluate(() => window.scrollTo(0, 400));
  await page.click('.tab[data-tab="settings"]');
  assert.equal(await selectedTab(page), 'settings');
  assert.equal(await page.evaluate(() => localStorage.getItem('yavo-tab')), 'settings');
  assert.equal(await page.evaluate(() => window.scrollY), 0);
  const aria = await page.evaluate(() => [...document.querySelectorAll('.tab')].map((t) => t.getAttribute('aria-selected')));
  assert.deepEqual(aria, ['false', 'false', 'true']);
  await page.close();
});

test('a recording stopped while on Settings brings the Record tab forward', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', { storage: { 'yavo-tab': 'settings' } });
  await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'recent_recordings'));
  await page.evaluate(() => window.__pv.emit('recording-state',
    { recording: false, info: { folder: '/rec/auto', meeting_attendees: [] } }));
  await settleMicrotasks(page);
  assert.equal(await selectedTab(page), 'record');
  assert.equal(await page.evaluate(() => document.getElementById('saved-panel').hidden), false);
  await page.close();
});
