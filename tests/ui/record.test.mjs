// Record tab: recording controls, the clock, processing stage texts and results.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, calls, emit, text, isHidden, settleMicrotasks } from './harness.mjs';

const ui = useBrowser();

const info = (over = {}) => ({
  folder: '/rec/2026-12-16 Call', you_file: '/x/a.tracks/mic.wav', call_audio_file: null, captured_app: null,
  meeting_window_title: null, meeting_subject: null, meeting_attendees: [], candidate_email: null,
  looks_like_candidate_meeting: false, call_kind: 'call', self_name: null, other_party: null, started: 'now',
  self_email: null, ...over,
});

test('processing stages show their texts', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html');
  await settleMicrotasks(page);
  const cases = [
    [{ stage: 'queued', detail: '', progress: null }, 'Queued…'],
    [{ stage: 'transcribing', detail: 'Transcribing…', progress: null }, 'Transcribing…'],
    [{ stage: 'checking_transcription_model', detail: 'x', progress: null }, 'Checking speech model…'],
    [{ stage: 'summarizing', detail: 'part 2 of 3', progress: null }, 'Summarizing — part 2 of 3…'],
    [{ stage: 'summarizing', detail: 'Summarizing with Claude…', progress: null }, 'Summarizing with Claude…'],
    [{ stage: 'summarizing', detail: 'other', progress: null }, 'Summarizing…'],
    [{ stage: 'downloading_summary_model', detail: '1.1 GB of 2.5 GB', progress: 42.4 },
      'Downloading summarization model (one-time, ~2.5GB)… 42% (1.1 GB of 2.5 GB)'],
    [{ stage: 'downloading_transcription_model', detail: 'd', progress: 99.5 },
      'Downloading speech model (one-time, ~575MB)… 100% (d)'],
    [{ stage: 'sending_to_zoho', detail: '', progress: null }, 'Sending to Zoho Recruit…'],
    [{ stage: 'brand_new_stage', detail: '', progress: null }, 'brand_new_stage…'],
    [{ stage: 'models_failed', detail: 'disk full', progress: null },
      "Couldn't download the AI models (disk full). It carries on next time the app opens."],
    [{ stage: 'models_ready', detail: '', progress: null }, 'Not recording'],
  ];
  for (const [payload, expected] of cases) {
    await emit(page, 'processing-status', payload);
    assert.equal(await text(page, '#status'), expected, payload.stage);
  }
  await emit(page, 'processing-status', { stage: 'done', detail: '', progress: 100 });
  assert.equal(await text(page, '#status'), 'Not recording');
  await page.close();
});

test('start and stop switch the hero; the clock reads 1:00:00 after 59:59', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    clock: new Date('2026-12-16T09:00:00Z'),
    answers: {
      start_recording: info({ captured_app: 'Teams' }),
      stop_recording: info({ meeting_subject: 'Interview <b>Ana</b>', meeting_attendees: ['Ana', 'Ben'] }),
    },
  });
  await page.clock.runFor(10);
  await page.click('#record-btn');
  await page.clock.runFor(10);
  assert.equal(await text(page, '#record-btn'), 'Stop recording');
  assert.equal(await text(page, '#status'), 'Recording — you + Teams');
  assert.equal(await text(page, '#record-hint'), 'Saving to /rec/2026-12-16 Call');
  assert.equal(await text(page, '#live-pill-text'), 'Recording');
  assert.ok(await page.evaluate(() => document.getElementById('rec-dot').classList.contains('live')));
  await page.clock.runFor(7000);
  assert.equal(await text(page, '#rec-timer'), '00:07');
  await page.clock.runFor((59 * 60 + 52) * 1000);
  assert.equal(await text(page, '#rec-timer'), '59:59');
  await page.clock.runFor(1000);
  assert.equal(await text(page, '#rec-timer'), '1:00:00');
  await page.clock.runFor(129000);
  assert.equal(await text(page, '#rec-timer'), '1:02:09');

  // processing events are ignored while recording
  await emit(page, 'processing-status', { stage: 'transcribing', detail: '', progress: null });
  await emit(page, 'processing-finished', { folder: '/old', transcript_ok: true, summary_ok: true });
  assert.equal(await text(page, '#status'), 'Recording — you + Teams');

  await page.click('#record-btn');
  await page.clock.runFor(10);
  assert.equal(await text(page, '#record-btn'), 'Start recording');
  assert.equal(await text(page, '#rec-timer'), '00:00');
  assert.equal(await text(page, '#status'), 'Transcribing and summarizing in the background…');
  assert.equal(await isHidden(page, 'saved-panel'), false);
  assert.equal(await text(page, '#saved-path'), '/rec/2026-12-16 Call');
  // a subject with markup stays text
  assert.equal(await text(page, '#saved-meeting'), 'Interview <b>Ana</b> — with Ana, Ben');
  assert.equal(await page.locator('#saved-meeting b').count(), 0);
  assert.equal((await calls(page, 'transcript_turns')).length, 0);
  await page.close();
});

test('a start refused shows the error and changes nothing', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', { answers: { start_recording: { $error: 'Already recording' } } });
  await settleMicrotasks(page);
  await page.click('#record-btn');
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Error'));
  assert.equal(await text(page, '#status'), 'Error: Already recording');
  assert.equal(await text(page, '#record-btn'), 'Start recording');
  assert.equal(await page.locator('#record-btn').isEnabled(), true);
  await page.close();
});

test('a stop refused with "Not recording" does not leave the page stuck recording', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    answers: { current_recording: { $seq: [info(), null] }, stop_recording: { $error: 'Not recording' } },
  });
  await page.waitForFunction(() => document.getElementById('record-btn').classList.contains('recording'));
  await page.click('#record-btn');
  await page.waitForFunction(() => !document.getElementById('record-btn').classList.contains('recording'));
  assert.equal(await text(page, '#status'), 'Error: Not recording');
  assert.equal(await text(page, '#live-pill-text'), 'Ready');
  await page.close();
});

// A press on the record button, begun (down) and ended (up) by each kind of input. Touch ends as
// pointerup, pointerleave, click: the click comes after the pointer left.
function pressKinds(page) {
  const center = async () => {
    const box = await page.locator('#record-btn').boundingBox();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  let cdp = null;
  const touch = async (type, points) => {
    cdp ??= await page.context().newCDPSession(page);
    await cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points });
  };
  return [
    ['pointer', async () => { await page.hover('#record-btn'); await page.mouse.down(); },
      () => page.mouse.up()],
    ['touch', async () => touch('touchStart', [await center()]), () => touch('touchEnd', [])],
    ['key', async () => { await page.focus('#record-btn'); await page.keyboard.down(' '); },
      () => page.keyboard.up(' ')],
    // a held key repeats its keydown while the button turns
    ['key held', async () => { await page.focus('#record-btn'); await page.keyboard.down(' '); },
      async () => { await page.keyboard.down(' '); await page.keyboard.up(' '); }],
  ];
}

async function openCountingClicks(answers) {
  const page = await openPage(ui.browser, ui.server, '/index.html', { answers });
  await settleMicrotasks(page);
  await page.evaluate(() => {
    window.__clicks = 0;
    document.getElementById('record-btn').addEventListener('click', () => { window.__clicks += 1; });
  });
  return page;
}

const recordingCalls = async (page) =>
  (await calls(page)).filter((c) => /^(start|stop)_recording$/.test(c.name)).map((c) => c.name);

// Runs `during` between the press's down and up, and waits for the click it ends in.
async function pressWhile(page, [, down, up], during) {
  const clicks = await page.evaluate(() => window.__clicks);
  await down();
  await during();
  await up();
  await page.waitForFunction((n) => window.__clicks > n && !document.getElementById('record-btn').disabled, clicks);
  await settleMicrotasks(page);
}

// The button turns by itself under a press: the watch loop starts a call's capture (Stop under a press of
// Record), or the calendar drops an automatic capture (Record under a press of Stop). The click still means
// what the button showed when the press began: Record makes the capture the user's, Stop sends nothing as
// the recording already ended. A press begun once the button turned means what it shows.
test('a press means what the button showed when it began, for every kind of input', async () => {
  const page = await openCountingClicks({
    start_recording: info({ captured_app: 'Teams' }), stop_recording: info({ captured_app: 'Teams' }),
  });
  const turns = (recording) => () =>
    emit(page, 'recording-state', { recording, info: recording ? info({ captured_app: 'Teams' }) : null });
  const expected = [];
  for (const kind of pressKinds(page)) {
    const how = kind[0];
    await pressWhile(page, kind, turns(true));
    expected.push('start_recording');
    assert.deepEqual(await recordingCalls(page), expected, `${how}: Record pressed, Stop under it`);
    assert.equal(await text(page, '#record-btn'), 'Stop recording', how);

    await pressWhile(page, kind, turns(false));
    assert.deepEqual(await recordingCalls(page), expected, `${how}: Stop pressed, Record under it`);
    assert.equal(await text(page, '#record-btn'), 'Start recording', how);
    assert.equal(await text(page, '#status'), 'Not recording', how);

    await turns(true)();
    await pressWhile(page, kind, async () => {});
    expected.push('stop_recording');
    assert.deepEqual(await recordingCalls(page), expected, `${how}: pressed once it shows Stop`);
    assert.equal(await text(page, '#record-btn'), 'Start recording', how);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A press that ends without a click leaves nothing behind: a later click with no press of its own
// (assistive technology, element.click()) means what the button shows.
test('a press that ends without a click does not decide a later click', async () => {
  const page = await openCountingClicks({ stop_recording: info({ captured_app: 'Teams' }) });
  await page.evaluate(() => {
    const other = document.createElement('input');
    other.id = 'elsewhere';
    document.body.prepend(other);
  });
  const ended = [
    ['key, then the focus leaves', async () => {
      await page.focus('#record-btn');
      await page.keyboard.down(' ');
      await page.focus('#elsewhere');
      await page.keyboard.up(' ');
    }],
    ['pointer, released off the button', async () => {
      await page.hover('#record-btn');
      await page.mouse.down();
      await page.hover('#elsewhere');
      await page.mouse.up();
    }],
  ];
  const expected = [];
  for (const [how, pressAndLeave] of ended) {
    await pressAndLeave();
    await emit(page, 'recording-state', { recording: true, info: info({ captured_app: 'Teams' }) });
    assert.equal(await page.evaluate(() => window.__clicks), expected.length, `${how}: no click`);
    await page.evaluate(() => document.getElementById('record-btn').click());
    await page.waitForFunction(() => !document.getElementById('record-btn').classList.contains('recording'));
    expected.push('stop_recording');
    assert.deepEqual(await recordingCalls(page), expected, how);
  }
  await page.close();
});

test('recording-state with info null resets the button and a running status, not a result or the saved panel', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html');
  await settleMicrotasks(page);
  await emit(page, 'recording-state', { recording: true, info: info({ captured_app: 'WhatsApp' }) });
  assert.equal(await text(page, '#status'), 'Recording — you + WhatsApp');
  await emit(page, 'recording-state', { recording: false, info: null });
  assert.equal(await text(page, '#record-btn'), 'Start recording');
  assert.equal(await text(page, '#status'), 'Not recording');
  await page.evaluate(() => { document.getElementById('status').textContent = 'Error: Not recording'; });
  await emit(page, 'recording-state', { recording: false, info: null });
  assert.equal(await text(page, '#status'), 'Error: Not recording');
  assert.equal(await isHidden(page, 'saved-panel'), true);
  assert.equal(await text(page, '#record-hint'),
    'Captures your mic, plus whichever call app is running (Teams or WhatsApp).');
  await page.close();
});

test('the first-run hint names the missing models; a missing summary model only for local_llm', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    answers: { models_status: { transcription_model_downloaded: false, summary_model_downloaded: false } },
  });
  await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'recent_recordings'));
  assert.equal(await text(page, '#record-hint'), 'First recording will download the local AI models (speech (~575MB) + ' +
    'summarization (~2.5GB)) before it finishes — a one-time wait, then every recording after is fast.');
  await page.click('.tab[data-tab="settings"]');
  await page.check('input[name="privacy_mode"][value="local"]');
  await page.waitForFunction(() => !document.getElementById('record-hint').textContent.includes('summarization'));
  assert.equal(await text(page, '#record-hint'), 'First recording will download the local AI models (speech (~575MB)) ' +
    'before it finishes — a one-time wait, then every recording after is fast.');
  await page.close();
});

test('processing results: texts, editor opened only with a transcript, recent list refreshed', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', { answers: { transcript_turns: [], speaker_suggestions: [] } });
  await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'recent_recordings'));
  for (const [p, expected, opens] of [
    [{ folder: '/a', transcript_ok: true, summary_ok: true }, 'Transcript and summary ready', true],
    [{ folder: '/b', transcript_ok: true, summary_ok: false }, 'Transcript ready — summary failed (see summary-error.txt)', true],
    [{ folder: '/c', transcript_ok: false, summary_ok: false }, 'Transcription failed (see transcript-error.txt)', false],
  ]) {
    const before = (await calls(page, 'transcript_turns')).length;
    const recentBefore = (await calls(page, 'recent_recordings')).length;
    await emit(page, 'processing-finished', p);
    await settleMicrotasks(page);
    assert.equal(await text(page, '#status'), expected);
    assert.equal((await calls(page, 'transcript_turns')).length, before + (opens ? 1 : 0));
    assert.equal((await calls(page, 'recent_recordings')).length, recentBefore + 1);
  }
  // a transcript without turns opens no editor
  assert.equal(await isHidden(page, 'saved-panel'), true);
  await page.close();
});

test('processing results: a recording saved elsewhere, and failures whose error file could not be written', async () => {
  const info = { folder: '/gone/2026-12-16 Call', you_file: '/data/tracks/x.tracks/mic.wav', call_audio_file: null,
    captured_app: null, meeting_attendees: [], started: '2026-12-16 09.00 AM', call_kind: 'Private recording' };
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    answers: { current_recording: info, transcript_turns: [], speaker_suggestions: [], stop_recording: info },
  });
  await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'recent_recordings'));
  await page.click('#record-btn');
  await page.waitForFunction(() => !document.getElementById('saved-panel').hidden);
  const moved = '/data/Recordings/2026-12-16 Call';
  for (const [p, expected, panelShown, path] of [
    [{ folder: moved, transcript_ok: true, summary_ok: true, moved_from: info.folder },
      'Transcript and summary ready. Couldn\'t save in /gone/2026-12-16 Call, so the recording is saved in ' + moved,
      true, moved],
    [{ folder: moved, transcript_ok: true, summary_ok: false, summary_error: 'No space left on device (os error 28)' },
      'Transcript ready — summary failed: No space left on device (os error 28)', true, moved],
    [{ folder: moved, transcript_ok: false, summary_ok: false, transcript_error: 'Read-only file system (os error 30)',
      audio_folder: '/data/tracks/x.tracks' },
      'Transcription failed: Read-only file system (os error 30) — the recorded audio is kept in /data/tracks/x.tracks',
      false, moved],
  ]) {
    await emit(page, 'processing-finished', p);
    await settleMicrotasks(page);
    assert.equal(await text(page, '#status'), expected);
    assert.equal(await isHidden(page, 'saved-panel'), !panelShown);
    assert.equal(await text(page, '#saved-path'), path);
  }
  await page.close();
});
