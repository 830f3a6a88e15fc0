// Record tab: a capture thread that failed during the recording is shown as one plain-text line per track.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, emit, text, isHidden, settleMicrotasks } from './harness.mjs';

const ui = useBrowser();

test('track failures show as text; a new recording clears them', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html');
  await settleMicrotasks(page);
  assert.equal(await isHidden(page, 'track-error'), true);

  await emit(page, 'recording-track-error',
    { thread: 'mic-capture', track: '/x/a.tracks/mic.wav', error: 'device <b>gone</b>' });
  assert.equal(await isHidden(page, 'track-error'), false);
  assert.equal(await text(page, '#track-error'), 'Microphone track stopped early: device <b>gone</b>');
  assert.equal(await page.$eval('#track-error', (el) => el.children.length), 0);

  await emit(page, 'recording-track-error',
    { thread: 'system-capture', track: '/x/a.tracks/call.wav', error: 'stream failed' });
  assert.equal(await text(page, '#track-error'),
    'Microphone track stopped early: device <b>gone</b>\nCall audio track stopped early: stream failed');

  await emit(page, 'recording-state', { recording: true, info: null });
  assert.equal(await isHidden(page, 'track-error'), true);
  assert.equal(await text(page, '#track-error'), '');
  await page.close();
});

test('what the tracks went through is told while recording and summed up at the stop', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html');
  await settleMicrotasks(page);
  const notice = (thread, t, missed = null) =>
    emit(page, 'recording-track-notice', { thread, track: '/x/a.tracks/' + thread, text: t, missed_seconds: missed });
  const gone = 'The microphone was disconnected; recording goes on when one is back';
  const stopped = 'The sound system stopped; recording goes on when it is back';

  await emit(page, 'recording-state', { recording: true, info: null });
  await notice('mic-capture', gone);
  assert.equal(await isHidden(page, 'track-error'), false);
  assert.equal(await text(page, '#track-error'), gone);
  // The track's latest state replaces its earlier one; the same words from both tracks show once.
  await notice('mic-capture', 'The microphone is back; recording goes on');
  assert.equal(await text(page, '#track-error'), 'The microphone is back; recording goes on');
  await notice('mic-capture', stopped);
  await notice('system-capture', stopped);
  assert.equal(await text(page, '#track-error'), stopped);
  assert.equal(await text(page, '#status'), 'Recording — mic only (no call app detected)');

  // At the stop only the summary stays.
  await emit(page, 'recording-state', { recording: false, info: null });
  await notice('mic-capture', 'Microphone: 12 s not recorded', 12.2);
  await notice('system-capture', 'Call audio: 12 s not recorded', 11.9);
  assert.equal(await text(page, '#track-error'), 'Microphone: 12 s not recorded\nCall audio: 12 s not recorded');

  // A recording ended by a full disk keeps saying why.
  await emit(page, 'recording-state', { recording: true, info: null });
  await notice('mic-capture', "Can't write the recording: the disk is full");
  await emit(page, 'recording-state', { recording: false, info: null });
  assert.equal(await text(page, '#track-error'), "Can't write the recording: the disk is full");
  await page.close();
});
