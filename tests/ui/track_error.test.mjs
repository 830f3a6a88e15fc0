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
