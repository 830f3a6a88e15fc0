// Update bar: throttled checks, install progress, refusal while recording or processing, failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, shellCalls, emit, text, isHidden } from './harness.mjs';

const ui = useBrowser();

const T0 = new Date('2026-12-16T09:00:00Z');
const progress = (page, ev) => page.evaluate((e) => window.__pv.progress(e), ev);
const checks = async (page) => (await shellCalls(page, 'updater.check')).length;

test('checks: at load, at most one per 5 minutes on focus, visibility and the interval; a later miss keeps the bar', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    clock: T0, answers: { '$shell.updater.check': { $seq: [null, { version: '0.3.0' }, null] } },
  });
  await page.clock.runFor(50);
  assert.equal(await checks(page), 1);
  assert.equal(await isHidden(page, 'update-bar'), true);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await checks(page), 1);
  await page.clock.runFor(300000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await page.clock.runFor(10);
  assert.equal(await checks(page), 2);
  assert.equal(await isHidden(page, 'update-bar'), false);
  assert.equal(await text(page, '#update-text'), 'A new version of YAVO Parlavine (0.3.0) is available.');
  await page.clock.runFor(1800000);
  assert.equal(await checks(page), 3);
  assert.equal(await text(page, '#update-text'), 'A new version of YAVO Parlavine (0.3.0) is available.');
  await page.close();
});

test('install: refused while recording and while processing, then downloads with progress and restarts', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    answers: { '$shell.updater.check': { version: '0.3.0' }, '$shell.updater.downloadAndInstall': { $pending: true } },
  });
  await page.waitForFunction(() => !document.getElementById('update-bar').hidden);
  await emit(page, 'recording-state', { recording: true, info: { folder: '/r' } });
  await page.click('#update-btn');
  assert.equal(await text(page, '#update-text'), 'Stop the recording first, then install the new version.');
  assert.equal(await page.locator('#update-btn').isEnabled(), true);
  await emit(page, 'recording-state', { recording: false, info: { folder: '/r', meeting_attendees: [] } });
  await page.click('#update-btn');
  assert.equal(await text(page, '#update-text'),
    'Wait until the recording is transcribed and summarized, then install the new version.');
  assert.equal((await shellCalls(page, 'updater.downloadAndInstall')).length, 0);
  await emit(page, 'processing-finished', { folder: '/r', transcript_ok: false, summary_ok: false });

  await page.click('#update-btn');
  assert.equal(await page.locator('#update-btn').isDisabled(), true);
  await progress(page, { event: 'Started', data: { contentLength: 200 } });
  await progress(page, { event: 'Progress', data: { chunkLength: 50 } });
  assert.equal(await text(page, '#update-text'), 'Downloading the new version… 25%');
  await progress(page, { event: 'Progress', data: { chunkLength: 101 } });
  assert.equal(await text(page, '#update-text'), 'Downloading the new version… 76%');
  await progress(page, { event: 'Finished' });
  assert.equal(await text(page, '#update-text'), 'Installing… YAVO Parlavine restarts by itself.');
  assert.equal((await shellCalls(page, 'restart')).length, 0);
  await page.evaluate(() => window.__pv.settle('$shell.updater.downloadAndInstall', null));
  await page.waitForFunction(() => window.__pv.shell.some((c) => c.name === 'restart'));
  await page.close();
});

test('install: a model download of the warm-up does not count as processing a recording', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    answers: { '$shell.updater.check': { version: '0.3.0' }, '$shell.updater.downloadAndInstall': { $pending: true } },
  });
  await page.waitForFunction(() => !document.getElementById('update-bar').hidden);
  await emit(page, 'processing-status', { stage: 'downloading_summary_model', detail: '1.0/2.5 GB', progress: 40 });
  await emit(page, 'processing-status', { stage: 'models_ready' });
  await page.click('#update-btn');
  await page.waitForFunction(() => window.__pv.shell.some((c) => c.name === 'updater.downloadAndInstall'));
  await page.close();
});

test('install: no content length shows no percentage; a refused update shows its text and allows a retry', async () => {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    answers: { '$shell.updater.check': { version: '0.3.0' }, '$shell.updater.downloadAndInstall': { $pending: true } },
  });
  await page.waitForFunction(() => !document.getElementById('update-bar').hidden);
  await page.click('#update-btn');
  await progress(page, { event: 'Started', data: {} });
  await progress(page, { event: 'Progress', data: { chunkLength: 50 } });
  assert.equal(await text(page, '#update-text'), 'Downloading the new version…');
  await page.evaluate(() => window.__pv.settle('$shell.updater.downloadAndInstall', null, 'The signature of the update is not valid'));
  await page.waitForFunction(() => !document.getElementById('update-btn').disabled);
  assert.equal(await text(page, '#update-text'), "The update didn't install (The signature of the update is not valid). " +
    'Download it from https://parlavine.meraxis.com instead.');
  assert.equal((await shellCalls(page, 'restart')).length, 0);
  await page.close();
});
