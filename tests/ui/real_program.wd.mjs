// The three pages in the real program (<build>/bin/parlavine --automation) under WebKitWebDriver with the
// real back end, the test services' PulseAudio microphone and a stand-in call app for the toast.
// Run under scripts/test-env.sh with PARLAVINE_BIN set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startSession, sleep, waitUntil } from '../webdriver/webdriver.mjs';
import {
  MARKUP, RECORDING_NAME, makeSaveFolder, visibility, setSaveLocation, changeSettings, reloadMain,
  startFakeTeams, recordsFromPulse,
} from './real_program.mjs';

const BIN = process.env.PARLAVINE_BIN;
let s;
let save;

// Element ids shown in each state of the pages.
const SHOWN = {
  'main, idle': ['app-bar', 'brand-mark', 'brand-name', 'live-pill', 'rec-dot', 'live-pill-text', 'container', 'hero',
    'hero-visual', 'hero-wave', 'rec-timer', 'status', 'record-btn', 'record-btn-text', 'record-hint',
    'dictation-card', 'dictation-card-hint'],
  'main, recording': ['live-pill', 'rec-dot', 'live-pill-text', 'hero', 'hero-wave', 'rec-timer', 'status',
    'record-btn', 'record-hint', 'dictation-card'],
  'main, stopped': ['hero', 'rec-timer', 'status', 'record-btn', 'saved-panel', 'saved-path', 'open-folder-btn'],
  'saved recording, speakers editor': ['saved-panel', 'saved-path', 'open-folder-btn', 'speakers-box',
    'speakers-later-btn', 'speaker-stats', 'transcript-view', 'speakers-done-btn'],
  'name picker': ['name-picker', 'picker-title', 'picker-input', 'picker-suggestions', 'picker-actions'],
  'meetings tab': ['recent-card', 'recent-list'],
  'meetings tab, empty': ['meetings-empty'],
  'settings tab': ['privacy-mode', 'meeting-language', 'calendar-disconnected', 'connect-calendar-btn',
    'connect-google-btn', 'ats-provider', 'integration-name', 'integration-request-btn', 'save-location',
    'browse-btn', 'private-save-location', 'private-browse-btn', 'shortcut-panel', 'shortcut-state',
    'shortcut-keys', 'shortcut-change-btn', 'shortcut-hint', 'dictation-language', 'dictation-engine',
    'dictation-quality-field', 'dictation-quality', 'dictation-vocabulary', 'dictation-polish'],
  'toast, each mode': ['toast', 'close-btn', 'toast-title', 'app-name', 'toast-detail', 'start-btn', 'dismiss-btn'],
  'pill, listening': ['pill', 'label', 'bars'],
};
const NOT_SHOWN = {
  'main, idle': ['update-bar', 'saved-panel', 'name-picker'],
  'main, recording': ['saved-panel', 'speakers-box', 'ats-box'],
  'main, stopped': ['speakers-box', 'ats-box', 'saved-meeting', 'name-picker'],
  'saved recording, speakers editor': ['saved-meeting', 'name-picker', 'ats-box'],
  'meetings tab': ['upcoming-card', 'meetings-empty', 'hero'],
  'meetings tab, empty': ['upcoming-card', 'recent-card', 'hero'],
  'settings tab': ['hero', 'calendar-connected', 'zoho-card', 'byok-panel', 'cloud-warning'],
};

async function assertState(state) {
  const v = await visibility(s, SHOWN[state] || []);
  assert.deepEqual(v, { missing: [], invisible: [] }, `${state}: shown`);
  if (NOT_SHOWN[state]) {
    const h = await visibility(s, NOT_SHOWN[state]);
    assert.deepEqual(h.missing, [], `${state}: present`);
    assert.deepEqual([...h.invisible].sort(), [...NOT_SHOWN[state]].sort(), `${state}: not shown`);
  }
}

const text = (id) => s.execute('return document.getElementById(arguments[0]).textContent;', [id]);
const click = (selector) => s.execute('document.querySelector(arguments[0]).click();', [selector]);
const hidden = (id) => s.execute('return document.getElementById(arguments[0]).hidden;', [id]);
const hasClass = (id, c) => s.execute('return document.getElementById(arguments[0]).classList.contains(arguments[1]);', [id, c]);

before(async () => {
  assert.ok(BIN, 'PARLAVINE_BIN is not set');
  assert.ok(process.env.DISPLAY && process.env.PULSE_SERVER, 'run under scripts/test-env.sh');
  save = makeSaveFolder();
  s = await startSession(BIN);
  await waitUntil('the main page', async () => s.execute('return document.readyState === "complete";'));
});
after(async () => {
  if (s) await s.close();
});

test('the main page loads from the program and its start-up requests are answered', async () => {
  assert.equal(await s.execute('return location.href;'), 'parlavine://app/index.html');
  assert.equal(await s.execute('return document.title;'), 'YAVO Parlavine');
  // Each start-up answer leaves its mark: both language lists, the settings form, the record tab.
  await waitUntil('languages and settings', async () => s.execute(`
    return document.querySelectorAll('#meeting-language option').length > 1
      && document.querySelectorAll('#dictation-language option').length > 1
      && document.getElementById('save-location').value !== '';`));
  assert.equal(await text('live-pill-text'), 'Ready');
  assert.equal(await text('status'), 'Not recording');
  assert.equal(await text('rec-timer'), '00:00');
  assert.equal(await text('record-btn-text'), 'Start recording');
  await assertState('main, idle');
  // Settings saved through the program, then a reload reads them back.
  await setSaveLocation(s, save.root);
  await reloadMain(s, save.root);
  await assertState('main, idle');
  // The start-up chain ends with the first-run hint for the models that are not on disk.
  const models = (await s.invoke('models_status')).ok;
  const missing = [];
  if (!models.transcription_model_downloaded) missing.push('speech (~575MB)');
  if (!models.summary_model_downloaded && (await s.invoke('get_settings')).ok.privacy_mode === 'local_llm') {
    missing.push('summarization (~2.5GB)');
  }
  const hint = missing.length
    ? `First recording will download the local AI models (${missing.join(' + ')}) before it finishes — a one-time wait, then every recording after is fast.`
    : 'Captures your mic, plus whichever call app is running (Teams or WhatsApp).';
  await waitUntil('the first-run hint', async () => (await text('record-hint')) === hint);
});

test('with no recording in either save folder the Meetings tab shows its empty state', async () => {
  const empty = fs.mkdtempSync(path.join(path.dirname(save.root), 'empty-'));
  // The recording is listed from the private-recordings folder first; "same folder" then leaves only the
  // empty meetings folder, and the list is asked for again.
  await changeSettings(s, { save_location: empty, private_save_location: save.root });
  await reloadMain(s, empty);
  await waitUntil('the recording listed from the private folder', async () => s.execute(
    'return [...document.querySelectorAll("#recent-list .recent-item")].some((b) => b.title === arguments[0]);',
    [save.folder]));
  await click('#private-same-btn');
  await waitUntil('the recent card hidden', async () => hidden('recent-card'));
  assert.equal((await s.invoke('get_settings')).ok.private_save_location, '');
  await click('.tab[data-tab="meetings"]');
  await assertState('meetings tab, empty');
  assert.deepEqual(await s.execute(
    'const e = document.getElementById("meetings-empty"); return [e.querySelector("h2").textContent, e.querySelector(".hint").textContent];'),
  ['No meetings yet', 'Your recordings appear here. Connect your calendar in Settings to see upcoming meetings too.']);
  // Back to the folder with the recording: after the reload the Meetings tab is restored and lists it.
  await setSaveLocation(s, save.root);
  await reloadMain(s, save.root);
  await waitUntil('the recent list', async () => s.execute(
    'return [...document.querySelectorAll("#recent-list .recent-item")].some((b) => b.title === arguments[0]);',
    [save.folder]));
  assert.equal(await s.execute('return document.querySelector(\'.tab[data-tab="meetings"]\').getAttribute("aria-selected");'), 'true');
  await assertState('meetings tab');
  await click('.tab[data-tab="record"]');
});

test('record and stop through the page move it through its states with the real microphone', async () => {
  await click('#record-btn');
  await waitUntil('recording', async () => hasClass('record-btn', 'recording'));
  assert.equal(await text('record-btn-text'), 'Stop recording');
  assert.match(await text('status'), /^Recording — /);
  assert.ok(await hasClass('rec-dot', 'live'));
  assert.ok(await hasClass('live-pill', 'live'));
  assert.equal(await text('live-pill-text'), 'Recording');
  assert.ok(await hasClass('hero', 'recording'));
  assert.ok((await text('record-hint')).startsWith(`Saving to ${save.root}${path.sep}`), await text('record-hint'));
  await assertState('main, recording');
  await waitUntil('the clock', async () => (await text('rec-timer')) >= '00:02', 8000);
  const current = await s.invoke('current_recording');
  assert.ok(current.ok && current.ok.folder.startsWith(save.root), JSON.stringify(current));

  await click('#record-btn');
  await waitUntil('stopped', async () => !(await hasClass('record-btn', 'recording'))
    && !(await s.execute('return document.getElementById("saved-panel").hidden;')));
  assert.equal(await text('record-btn-text'), 'Start recording');
  assert.equal(await text('saved-path'), current.ok.folder);
  assert.ok(!(await hasClass('rec-dot', 'live')));
  assert.ok(!(await hasClass('live-pill', 'live')) && !(await hasClass('hero', 'recording')));
  assert.equal(await text('live-pill-text'), 'Ready');
  assert.equal(await text('rec-timer'), '00:00');
  assert.equal(await text('record-hint'), 'Captures your mic, plus whichever call app is running (Teams or WhatsApp).');
  await assertState('main, stopped');
  assert.deepEqual(await s.invoke('current_recording'), { ok: null });
  // Processing runs in the background (here without models, which cannot be fetched) and ends with
  // its result line; the button is ready for the next recording.
  await waitUntil('the processing result', async () =>
    (await text('status')) !== 'Transcribing and summarizing in the background…', 80000);
  assert.notEqual(await text('status'), '');
  assert.equal(await s.execute('return document.getElementById("record-btn").disabled;'), false);
});

test('a saved recording opens from the Meetings tab with its speakers editor; markup stays text', async () => {
  await click('.tab[data-tab="meetings"]');
  await waitUntil('the recent list', async () => s.execute(
    'return [...document.querySelectorAll("#recent-list .recent-item")].some((b) => b.title === arguments[0]);',
    [save.folder]));
  await assertState('meetings tab');
  await s.execute(
    '[...document.querySelectorAll("#recent-list .recent-item")].find((b) => b.title === arguments[0]).click();',
    [save.folder]);
  await waitUntil('the speakers editor', async () => s.execute(
    'return !document.getElementById("speakers-box").hidden && document.querySelectorAll("#transcript-view .turn").length === 5;'));
  assert.equal(await s.execute('return document.querySelector(\'.tab[data-tab="record"]\').getAttribute("aria-selected");'), 'true');
  await assertState('saved recording, speakers editor');
  assert.deepEqual(await s.execute('return [...document.querySelectorAll("#speaker-stats .stat-chip")].length;'), 2);
  assert.equal(await text('saved-path'), save.folder);

  const turns = await s.execute(
    'return [...document.querySelectorAll("#transcript-view .turn-text")].map((t) => t.textContent);');
  assert.ok(turns[3].includes(MARKUP), JSON.stringify(turns));
  assert.equal(await s.execute('return document.querySelectorAll("#transcript-view img, #saved-panel img").length;'), 0);
  assert.ok(turns[1].includes('😀'));

  await click('#transcript-view .turn .who');
  await waitUntil('the name picker', async () => s.execute('return !document.getElementById("name-picker").hidden;'));
  await assertState('name picker');
  assert.equal(await text('picker-title'), 'Who said this?');
  await s.execute('document.getElementById("picker-input").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));');
  await waitUntil('the picker closed', async () => s.execute('return document.getElementById("name-picker").hidden;'));

  // Renaming a speaker through its chip's picker rewrites the transcript on disk.
  await s.execute('[...document.querySelectorAll("#speaker-stats .stat-chip")][1].click();');
  await waitUntil('the chip picker', async () => (await text('picker-title')) === 'Who is "Speaker 2"?');
  await s.execute(`const input = document.getElementById('picker-input');
    input.value = 'Ana Martin';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
  await waitUntil('"Saved."', async () => (await text('speakers-status')) === 'Saved.');
  const labels = await s.execute('return [...document.querySelectorAll("#transcript-view .who")].map((b) => b.textContent);');
  assert.deepEqual(labels, ['You', 'Ana Martin', 'You', 'Ana Martin', 'You']);
  const onDisk = fs.readFileSync(path.join(save.folder, 'transcript.md'), 'utf8');
  assert.ok(onDisk.includes(`**[00:24] Ana Martin:** Sure. I pasted ${MARKUP} into`), onDisk);
  assert.ok(!onDisk.includes('Speaker 2'));

  // The line editor of a turn. Cancel, and Save with the text unchanged but for white space at its ends,
  // close it and write nothing.
  const transcriptPath = path.join(save.folder, 'transcript.md');
  const renamed = fs.readFileSync(transcriptPath, 'utf8');
  const OLD_LINE = 'And what made you look for something new?';
  const openEditor = () => s.execute(`const p = document.querySelectorAll('#transcript-view .turn')[4];
    p.querySelector('.edit-btn').click();
    const box = p.querySelector('.turn-edit');
    const area = box.querySelector('textarea');
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    return { text: area.value, focused: document.activeElement === area,
      buttons: [...box.querySelectorAll('.turn-edit-actions button')].map((b) => [b.className, b.textContent]),
      shown: shown(area) && [...box.querySelectorAll('button')].every(shown),
      rest: [!!p.querySelector('.turn-text'), !!p.querySelector('.edit-btn')] };`);
  const lineShown = () => s.execute(`const p = document.querySelectorAll('#transcript-view .turn')[4];
    return [document.querySelectorAll('#transcript-view .turn-edit').length, p.querySelector('.turn-text').textContent,
      !!p.querySelector('.edit-btn')];`);
  for (const close of [
    'document.querySelector("#transcript-view .turn-edit .btn-ghost").click();',
    `const area = document.querySelector('#transcript-view .turn-edit textarea');
     area.value = '  ' + area.value + ' ';
     document.querySelector('#transcript-view .turn-edit .btn-primary').click();`,
  ]) {
    assert.deepEqual(await openEditor(), {
      text: OLD_LINE, focused: true, buttons: [['btn-primary', 'Save'], ['btn-ghost', 'Cancel']], shown: true,
      rest: [false, false],
    });
    await s.execute(close);
    assert.deepEqual(await lineShown(), [0, OLD_LINE, true]);
  }
  assert.equal(fs.readFileSync(transcriptPath, 'utf8'), renamed);
  // The program refuses an empty line; the editor stays open with Save enabled again.
  await openEditor();
  await s.execute(`document.querySelector('#transcript-view .turn-edit textarea').value = '   ';
    document.querySelector('#transcript-view .turn-edit .btn-primary').click();`);
  await waitUntil('the refusal', async () => (await text('speakers-status')) === "The line can't be empty");
  assert.deepEqual(await s.execute(`const b = document.querySelector('#transcript-view .turn-edit .btn-primary');
    return [document.querySelectorAll('#transcript-view .turn-edit').length, b.disabled];`), [1, false]);
  assert.equal(fs.readFileSync(transcriptPath, 'utf8'), renamed);
  // A changed line is written to transcript.md, shown in the redrawn list, and its correction learned.
  const NEW_LINE = 'And what made you look for something different?';
  await s.execute(`document.querySelector('#transcript-view .turn-edit textarea').value = arguments[0];
    document.querySelector('#transcript-view .turn-edit .btn-primary').click();`, [NEW_LINE]);
  await waitUntil('the saved line', async () => JSON.stringify(await lineShown()) === JSON.stringify([0, NEW_LINE, true]));
  assert.equal(await text('speakers-status'), 'Saved. Learned for next time: new → different.');
  const edited = fs.readFileSync(transcriptPath, 'utf8');
  assert.equal(edited, renamed.replace(`**[00:41] You:** ${OLD_LINE}`, `**[00:41] You:** ${NEW_LINE}`));
  assert.notEqual(edited, renamed);
  assert.ok((await s.invoke('get_settings')).ok.learned_fixes.some((f) => JSON.stringify(f).includes('different')));

  // The recording's name from the recent list, and no alert was raised by the markup (an open alert
  // would fail every command from here on).
  assert.equal(await s.execute('return document.querySelector("#recent-list .recent-item").textContent;'), RECORDING_NAME);
});

test('the settings tab shows its cards', async () => {
  await click('.tab[data-tab="settings"]');
  await waitUntil('the settings panel', async () => s.execute(
    'return !document.querySelector(\'[data-panel="settings"]\').hidden;'));
  await assertState('settings tab');
  assert.equal(await s.execute('return document.getElementById("save-location").value;'), save.root);
  await click('.tab[data-tab="record"]');
});

test('the program shows the meeting toast for a call app on the microphone', async () => {
  const stopTeams = startFakeTeams();
  try {
    const main = await s.current();
    const toast = await s.windowByLabel('toast', 20000);
    await s.switchTo(toast);
    await waitUntil('the toast script', async () => (await text('app-name')) === 'Teams');
    assert.equal(await s.execute('return location.href;'), 'parlavine://app/toast.html?mode=prompt&app=Teams');
    assert.equal(await text('toast-title'), 'Meeting detected');
    assert.equal(await text('start-btn'), 'Start recording');
    assert.equal(await text('dismiss-btn'), 'Dismiss');
    assert.equal(await s.execute('return document.getElementById("toast-detail").title;'), '');
    await assertState('toast, each mode');
    // "Start recording" on the toast starts a recording of the call; the main page follows.
    assert.deepEqual(await s.execute(`const b = document.getElementById('start-btn');
      b.click();
      return [b.disabled, b.textContent];`), [true, 'Starting…']);
    await s.switchTo(main);
    await waitUntil('the toast closed', async () => !(await s.handles()).includes(toast));
    await waitUntil('recording from the toast', async () => hasClass('record-btn', 'recording'));
    assert.equal(await text('status'), 'Recording — you + Teams');
    await click('#record-btn');
    await waitUntil('stopped', async () => !(await hasClass('record-btn', 'recording')));
  } finally {
    await stopTeams();
  }
});

test('a recording of the call stops by itself about 10 s after the call app leaves the microphone', async () => {
  const stopTeams = startFakeTeams();
  try {
    await waitUntil('the call app on the microphone', async () => recordsFromPulse('teams'));
    const started = await s.invoke('start_recording');
    assert.equal(started.ok?.captured_app, 'Teams', JSON.stringify(started));
    await waitUntil('recording', async () => hasClass('record-btn', 'recording'));
    // The watch loop (every 3 s) must see the app on the microphone during the recording first.
    await sleep(4000);
    assert.equal((await s.invoke('current_recording')).ok?.folder, started.ok.folder, 'still recording');
    const left = Date.now();  // the app cannot leave before this
    await stopTeams();
    await waitUntil('the automatic stop', async () => (await s.invoke('current_recording')).ok === null, 30000);
    const after = (Date.now() - left) / 1000;
    // 10 s of absence, counted from the first pass that misses the app, seen by a pass: at most two intervals.
    assert.ok(after >= 10 && after <= 10 + 2 * 3 + 1, `stopped ${after} s after the app left`);
    // The stop reached the page, which shows the finished recording.
    await waitUntil('the page stopped', async () => !(await hasClass('record-btn', 'recording'))
      && !(await s.execute('return document.getElementById("saved-panel").hidden;')));
    const saved = await text('saved-path');
    assert.ok(saved.startsWith(save.root + path.sep) && fs.statSync(saved).isDirectory(), saved);
  } finally {
    await stopTeams();
  }
});

test('the toast window closes on "Dismiss", on × and by itself after 20 s, and records nothing', async () => {
  const stopTeams = startFakeTeams();
  try {
    await waitUntil('the call app on the microphone', async () => recordsFromPulse('teams'));
    for (const how of ['#dismiss-btn', '#close-btn', 'the timer']) {
      // A program started while the call app holds the microphone asks about it once.
      await s.close();
      s = await startSession(BIN);
      await waitUntil('the main page', async () => s.execute('return document.readyState === "complete";'));
      const main = await s.current();
      const toast = await s.windowByLabel('toast', 20000);
      await s.switchTo(toast);
      await waitUntil('the toast script', async () => (await text('app-name')) === 'Teams');
      const loadedAt = await s.execute('return Date.now() - performance.now();');
      await assertState('toast, each mode');
      if (how.startsWith('#')) await click(how);
      await s.switchTo(main);
      await waitUntil(`the toast closed by ${how}`, async () => !(await s.handles()).includes(toast), how.startsWith('#') ? 5000 : 30000);
      if (!how.startsWith('#')) {
        const after = (Date.now() - loadedAt) / 1000;
        assert.ok(after >= 20 && after < 24, `closed ${after} s after loading`);
      }
      assert.deepEqual(await s.invoke('current_recording'), { ok: null }, how);
      assert.equal(await text('status'), 'Not recording');
    }
  } finally {
    await stopTeams();
  }
});

test('the toast page in the program reads its mode from the query', async () => {
  const cases = [
    ['mode=recording&app=Teams&subject=Caf%C3%A9%20%3Cb%3Esync%3C%2Fb%3E',
      { 'toast-title': 'Recording', 'app-name': 'Teams', 'toast-detail': 'Café <b>sync</b>', 'start-btn': 'Stop', 'dismiss-btn': 'OK' }],
    ['mode=upcoming&app=Teams&subject=Weekly%20sync&start=14%3A00&event=e1',
      { 'toast-title': 'Heads-up: YAVO Parlavine will record your next meeting', 'toast-detail': '14:00 · Weekly sync',
        'start-btn': 'OK', 'dismiss-btn': "Don't record" }],
    ['mode=upcoming&app=Teams&subject=Weekly%20sync&start=14%3A00&event=e1&signin=renew',
      { 'toast-title': "Your next meeting won't be recorded by itself", 'toast-detail': '14:00 · Weekly sync',
        'toast-note': 'Not until your Microsoft 365 sign-in is renewed.', 'start-btn': 'Connect', 'dismiss-btn': 'Not now' }],
    ['', { 'toast-title': 'Meeting detected', 'app-name': 'your call', 'toast-detail': 'Now', 'start-btn': 'Start recording' }],
  ];
  for (const [query, texts] of cases) {
    // Checked well inside the shortest auto-close (10 s), which would close this window.
    await s.execute('location.href = arguments[0];', [`parlavine://app/toast.html${query ? `?${query}` : ''}`]);
    await sleep(300);
    await waitUntil(`the toast for "${query}"`, async () => s.execute(
      'return document.readyState === "complete" && document.getElementById("toast-title").textContent === arguments[0];',
      [texts['toast-title']]));
    for (const [id, want] of Object.entries(texts)) assert.equal(await text(id), want, `${query}: ${id}`);
    assert.equal(await s.execute('return document.querySelectorAll("#toast b").length;'), 0);
    await assertState('toast, each mode');
  }
  await s.execute('location.href = "parlavine://app/index.html";');
  await sleep(300);
  await waitUntil('the main page again', async () => s.execute('return document.readyState === "complete" && !!document.getElementById("hero");'));
});

test('the pill page in the program shows its listening state', async () => {
  await s.execute('location.href = "parlavine://app/dictation.html";');
  await sleep(300);
  await waitUntil('the pill page', async () => s.execute(
    'return document.readyState === "complete" && !!document.getElementById("pill");'));
  assert.equal(await s.execute('return document.getElementById("pill").className;'), 'pill listening');
  assert.equal(await text('label'), 'Listening…');
  assert.equal(await s.execute('return document.querySelectorAll("#bars i").length;'), 16);
  await assertState('pill, listening');
  await s.execute('location.href = "parlavine://app/index.html";');
  await sleep(300);
  await waitUntil('the main page again', async () => s.execute('return document.readyState === "complete" && !!document.getElementById("hero");'));
});

test('with dictation on, the settings save leaves the hidden pill window open on its page', async () => {
  const got = await s.invoke('get_settings');
  const saved = await s.invoke('save_settings', { settings: { ...got.ok, dictation_enabled: true } });
  assert.ok('ok' in saved, `save_settings: ${saved.err}`);
  const main = await s.current();
  await s.switchTo(await s.windowByLabel('dictation'));
  const page = await s.execute('return [location.href, document.title, document.visibilityState];');
  await s.switchTo(main);
  assert.deepEqual(page, ['parlavine://app/dictation.html', 'YAVO Parlavine dictation', 'hidden']);
  assert.equal((await s.handles()).length, 2);
});

test('with the dark GTK theme the pages follow it', async () => {
  const background = () => s.execute('return getComputedStyle(document.body).backgroundColor;');
  const light = await background();
  assert.equal(await s.execute('return matchMedia("(prefers-color-scheme: dark)").matches;'), false);
  await s.close();
  s = await startSession(BIN, { env: { ...process.env, GTK_THEME: 'Adwaita:dark' } });
  await waitUntil('the main page', async () => s.execute('return document.readyState === "complete";'));
  assert.equal(await s.execute('return matchMedia("(prefers-color-scheme: dark)").matches;'), true);
  const dark = await background();
  assert.notEqual(dark, light);
  await assertState('main, idle');
});
