// Writes screenshots of the pages in Debian Chromium with the stand-in page API into docs/screenshots/.
// usage: PARLAVINE_UI_DEPS=<deps folder> node tests/ui/screenshots.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, startBrowser, openPage, emit, storedSettings } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(here, '../../docs/screenshots');
fs.mkdirSync(out, { recursive: true });

const FOLDER = '/home/ana/Desktop/YAVO Parlavine/2026-12-16 10-00 Interview Ana Martin';
const TURNS = [
  { at: '00:04', label: 'You', text: 'Hello Ana, thanks for taking the time today. Can you hear me well?' },
  { at: '00:09', label: 'Speaker 2', text: 'Yes, perfectly. Bonjour ! Happy to be here 😀' },
  { at: '00:15', label: 'You', text: 'Great. Could you walk me through your last role at Café Lumière?' },
  { at: '00:24', label: 'Speaker 2', text: 'Sure. I led a team of six recruiters and we hired about forty engineers last year.' },
  { at: '00:41', label: 'You', text: 'And what made you look for something new?' },
];
const MEETINGS = [
  { id: 'a', subject: 'Interview — Ana Martin', start: new Date(Date.now() - 600000).toISOString(), end: new Date(Date.now() + 1800000).toISOString(), attendee_count: 2, is_online: true, record: true },
  { id: 'b', subject: 'Weekly hiring sync', start: new Date(Date.now() + 86400000).toISOString(), end: new Date(Date.now() + 86400000 + 1800000).toISOString(), attendee_count: 5, is_online: true, record: true },
  { id: 'c', subject: 'Lunch', start: new Date(Date.now() + 2 * 86400000).toISOString(), end: new Date(Date.now() + 2 * 86400000 + 3600000).toISOString(), attendee_count: 0, is_online: false, record: false },
];
const answers = {
  calendar_status: { display_name: 'Ana Recruiter', email: 'ana@example.com' },
  upcoming_meetings: MEETINGS,
  recent_recordings: [{ folder: FOLDER, name: '2026-12-16 10-00 Interview Ana Martin' }, { folder: '/x/b', name: '2026-12-15 16-30 Call with Ben' }],
  transcript_turns: TURNS,
  speaker_suggestions: ['Ana Martin', 'Ben Okafor'],
  zoho_status: true,
  has_byok_key: true,
  get_settings: storedSettings({ privacy_mode: 'byo_api', ats_provider: 'zoho_recruit', dictation_vocabulary: 'Zoho Recruit, Meraxis' }),
  '$shell.updater.check': { version: '0.3.0' },
};

const server = await startServer();
async function shoot(scheme, name, fn, viewport = { width: 420, height: 640 }, extra = {}) {
  const browser = await startBrowser({ colorScheme: scheme, viewport, reducedMotion: 'reduce' });
  try {
    const page = await fn(browser);
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(out, name), ...extra });
    console.log('wrote', name);
  } finally {
    await browser.close();
  }
}

const main = (tab) => async (browser) => {
  const page = await openPage(browser, server, '/index.html', { answers, storage: { 'yavo-tab': tab } });
  await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'recent_recordings'));
  return page;
};

await shoot('light', 'main-light.png', main('record'));
await shoot('dark', 'main-dark.png', main('record'));
await shoot('light', 'meetings-light.png', main('meetings'));
await shoot('dark', 'meetings-dark.png', main('meetings'));
for (const scheme of ['light', 'dark']) {
  await shoot(scheme, `saved-recording-${scheme}.png`, async (browser) => {
    const page = await main('record')(browser);
    await emit(page, 'recording-state', { recording: false, info: { folder: FOLDER, meeting_subject: 'Interview — Ana Martin', meeting_attendees: ['Ana Martin'] } });
    await emit(page, 'processing-finished', { folder: FOLDER, transcript_ok: true, summary_ok: true });
    await emit(page, 'ats-status', { folder: FOLDER, state: 'ask', detail: 'Send the notes to Ana Martin in Zoho Recruit?' });
    await page.waitForSelector('#transcript-view .turn');
    await page.locator('.who').nth(1).click();
    await page.fill('#picker-input', 'Ana');
    await page.evaluate(() => document.getElementById('saved-panel').scrollIntoView());
    return page;
  }, { width: 420, height: 1100 });
  await shoot(scheme, `settings-${scheme}.png`, main('settings'));
  await shoot(scheme, `settings-full-${scheme}.png`, main('settings'), { width: 420, height: 640 }, { fullPage: true });
}
await shoot('light', 'recording-light.png', async (browser) => {
  const page = await openPage(browser, server, '/index.html', { answers: { ...answers, current_recording: { folder: FOLDER, captured_app: 'Teams' } } });
  await page.waitForFunction(() => document.getElementById('hero').classList.contains('recording'));
  return page;
});

const pillStates = [
  ['listening', 'Listening…', [0.1, 0.3, 0.6, 0.9, 0.5, 0.2, 0.7, 1, 0.4, 0.2, 0.5, 0.8, 0.3, 0.6, 0.2, 0.4]],
  ['hands_free', 'Hands-free — tap the shortcut to stop', []],
  ['writing', 'Writing…', []],
  ['error', "Couldn't hear anything. Check your microphone.", []],
];
for (const [state, detail, levels] of pillStates) {
  await shoot('light', `pill-${state}.png`, async (browser) => {
    const page = await openPage(browser, server, '/dictation.html');
    await page.waitForTimeout(100);
    await emit(page, 'dictation-state', { state, detail });
    for (const l of levels) await emit(page, 'dictation-level', l);
    return page;
  }, { width: 260, height: 64 }, { omitBackground: true });
}
const toasts = [
  ['prompt', '/toast.html?mode=prompt&app=Teams', 104],
  ['recording', '/toast.html?mode=recording&app=Teams&subject=Interview%20%E2%80%94%20Ana%20Martin', 104],
  ['upcoming', '/toast.html?mode=upcoming&app=Teams&subject=Weekly%20hiring%20sync&start=14%3A00&event=e1', 128],
];
for (const [mode, url, height] of toasts) {
  await shoot('dark', `toast-${mode}.png`, (browser) => openPage(browser, server, url), { width: 340, height }, { omitBackground: true });
}
await server.close();
