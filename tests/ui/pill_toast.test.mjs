// Dictation pill and meeting toast pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, calls, shellCalls, emit, text, settle, settleMicrotasks } from './harness.mjs';

const ui = useBrowser();

// Waits until the page's CSS transitions have run to their end, so computed styles hold their final values.
const transitionsEnded = (page) => page.evaluate(() => Promise.all(document.getAnimations()
  .filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))));
// Waits until the pill's own animations (its entrance) have ended.
const pillSettled = (page) => page.evaluate(() => Promise.all(document.getElementById('pill').getAnimations()
  .map((a) => a.finished.catch(() => {}))));

const barHeights = (page) => page.locator('#bars i').evaluateAll((els) => els.map((e) => parseFloat(getComputedStyle(e).height)));

test('pill: states set the class and the label as text; levels draw the bars from the history', async () => {
  const page = await openPage(ui.browser, ui.server, '/dictation.html');
  await settleMicrotasks(page);
  assert.equal(await page.locator('#pill').getAttribute('class'), 'pill listening');
  assert.equal(await text(page, '#label'), 'Listening…');
  assert.deepEqual(await barHeights(page), new Array(16).fill(3));

  await emit(page, 'dictation-level', 0.5);
  await emit(page, 'dictation-level', 1);
  await transitionsEnded(page);
  let h = await barHeights(page);
  assert.deepEqual(h.slice(0, 14), new Array(14).fill(3));
  assert.deepEqual(h.slice(14), [10, 16]);
  assert.equal(await page.locator('#bars i').nth(15).evaluate((e) => e.style.height), '16px');

  // hands_free keeps the heights
  await emit(page, 'dictation-state', { state: 'hands_free', detail: 'Hands-free: tap to stop' });
  assert.equal(await page.locator('#pill').getAttribute('class'), 'pill hands_free');
  assert.equal(await page.locator('#bars i').nth(15).evaluate((e) => e.style.height), '16px');

  // writing clears them and ripples; the bars turn blue
  await emit(page, 'dictation-state', { state: 'writing', detail: 'Writing…' });
  assert.equal(await page.locator('#bars i').nth(15).evaluate((e) => e.style.height), '');
  assert.equal(await page.locator('#bars i').first().evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(155, 184, 232)');
  assert.equal(await page.locator('#bars i').first().evaluate((e) => getComputedStyle(e).animationName), 'ripple');

  // error hides the bars and greys the badge; markup stays text
  await emit(page, 'dictation-state', { state: 'error', detail: '<b>No microphone</b>' });
  assert.equal(await text(page, '#label'), '<b>No microphone</b>');
  assert.equal(await page.locator('#label b').count(), 0);
  assert.equal(await page.locator('#bars').isVisible(), false);
  assert.equal(await page.locator('.mic').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(93, 106, 133)');

  // a new dictation: the first level draws 15 old levels and the new one on the right
  await emit(page, 'dictation-state', { state: 'listening', detail: 'Listening…' });
  await emit(page, 'dictation-level', 0.25);
  await transitionsEnded(page);
  h = await page.locator('#bars i').evaluateAll((els) => els.map((e) => e.style.height));
  assert.deepEqual(h.slice(12), ['3px', '10px', '16px', '6px']);
  await page.close();
});

test('pill: "listening" replays the entrance animation', async () => {
  const page = await openPage(ui.browser, ui.server, '/dictation.html');
  await settleMicrotasks(page);
  await page.evaluate(() => {
    window.__pops = 0;
    document.getElementById('pill').addEventListener('animationstart', (e) => { if (e.animationName === 'pop') window.__pops++; });
  });
  await pillSettled(page);
  const atLoad = await page.evaluate(() => window.__pops);
  await emit(page, 'dictation-state', { state: 'listening', detail: 'Listening…' });
  await page.waitForFunction((n) => window.__pops === n + 1, atLoad);
  await pillSettled(page);
  // Another state starts no new entrance: the pill has no animation running right after it.
  await emit(page, 'dictation-state', { state: 'hands_free', detail: 'x' });
  assert.equal(await page.evaluate(() => document.getElementById('pill').getAnimations().length), 0);
  assert.equal(await page.evaluate(() => window.__pops), atLoad + 1);
  await page.close();
});

const toastTexts = (page) => page.evaluate(() => ({
  title: document.getElementById('toast-title').textContent,
  app: document.getElementById('app-name').textContent,
  detail: document.getElementById('toast-detail').textContent,
  tip: document.getElementById('toast-detail').title,
  start: document.getElementById('start-btn').textContent,
  dismiss: document.getElementById('dismiss-btn').textContent,
}));

test('toast: each mode from its query', async () => {
  const cases = [
    ['/toast.html', { title: 'Meeting detected', app: 'your call', detail: 'Now', tip: '', start: 'Start recording', dismiss: 'Dismiss' }],
    ['/toast.html?mode=prompt&app=WhatsApp', { title: 'Meeting detected', app: 'WhatsApp', detail: 'Now', tip: '', start: 'Start recording', dismiss: 'Dismiss' }],
    ['/toast.html?mode=weird&app=Teams', { title: 'Meeting detected', app: 'Teams', detail: 'Now', tip: '', start: 'Start recording', dismiss: 'Dismiss' }],
    ['/toast.html?mode=recording&app=Teams&subject=Caf%C3%A9%20%3Cb%3Esync%3C%2Fb%3E', { title: 'Recording', app: 'Teams', detail: 'Café <b>sync</b>', tip: 'Café <b>sync</b>', start: 'Stop', dismiss: 'OK' }],
    ['/toast.html?mode=recording&app=Teams&subject=', { title: 'Recording', app: 'Teams', detail: 'Now', tip: '', start: 'Stop', dismiss: 'OK' }],
    ['/toast.html?mode=upcoming&app=Teams&subject=Weekly%20%F0%9F%98%80&start=09%3A30&event=AAMk%2B1', { title: 'Heads-up: YAVO Parlavine will record your next meeting', app: 'Teams', detail: '09:30 · Weekly 😀', tip: 'Weekly 😀', start: 'OK', dismiss: "Don't record" }],
    ['/toast.html?mode=upcoming&app=Teams&subject=&start=09%3A30&event=e', { title: 'Heads-up: YAVO Parlavine will record your next meeting', app: 'Teams', detail: '09:30', tip: '', start: 'OK', dismiss: "Don't record" }],
    ['/toast.html?mode=upcoming&app=Teams&subject=&start=&event=e', { title: 'Heads-up: YAVO Parlavine will record your next meeting', app: 'Teams', detail: 'Starts soon', tip: '', start: 'OK', dismiss: "Don't record" }],
  ];
  for (const [url, expected] of cases) {
    const page = await openPage(ui.browser, ui.server, url);
    await settleMicrotasks(page);
    assert.deepEqual(await toastTexts(page), expected, url);
    assert.equal(await page.locator('.toast b').count(), 0);
    await page.close();
  }
});

// While Microsoft refuses the calendar sign-in the meeting won't be recorded by itself: the reminder says so
// and offers Connect, which signs in from the toast; a failed sign-in is shown with a retry.
test('toast: an upcoming meeting while the sign-in is refused offers Connect', async () => {
  const url = '/toast.html?mode=upcoming&app=Teams&subject=Interview%20Ana&start=10%3A05&event=ev-9&signin=renew';
  let page = await openPage(ui.browser, ui.server, url, { answers: { connect_calendar: { $pending: true } } });
  await settleMicrotasks(page);
  assert.deepEqual(await toastTexts(page), { title: "Your next meeting won't be recorded by itself", app: 'Teams',
    detail: '10:05 · Interview Ana', tip: 'Interview Ana', start: 'Connect', dismiss: 'Not now' });
  assert.equal(await page.locator('#toast-note').isVisible(), true);
  assert.equal(await text(page, '#toast-note'), 'Not until your Microsoft 365 sign-in is renewed.');
  await page.click('#start-btn');
  assert.equal(await page.locator('#start-btn').isDisabled(), true);
  assert.deepEqual((await calls(page, 'connect_calendar')).map((c) => c.args), [{}]);
  assert.equal((await calls(page, 'set_meeting_recording')).length, 0);
  await settle(page, 'connect_calendar', { display_name: 'Jane', email: 'jane@corp.com' });
  await page.waitForFunction(() => window.__pv.shell.some((c) => c.name === 'closeWindow'));
  await page.close();

  page = await openPage(ui.browser, ui.server, url, {
    answers: { connect_calendar: { $error: 'Sign-in timed out — click Connect to try again.' } },
  });
  await page.click('#start-btn');
  await page.waitForFunction(() => document.getElementById('start-btn').textContent === 'Try again');
  assert.equal(await text(page, '#toast-title'), "Couldn't connect your calendar");
  assert.equal(await text(page, '#toast-note'), 'Sign-in timed out — click Connect to try again.');
  assert.equal((await shellCalls(page, 'closeWindow')).length, 0);
  await page.click('#dismiss-btn');
  assert.equal((await shellCalls(page, 'closeWindow')).length, 1);
  await page.close();
});

test('toast: auto-close after 20 s, 10 s and 60 s by mode', async () => {
  for (const [url, ms] of [['/toast.html', 20000], ['/toast.html?mode=recording&app=Teams', 10000],
    ['/toast.html?mode=upcoming&app=Teams', 60000]]) {
    const page = await openPage(ui.browser, ui.server, url, { clock: new Date('2026-12-16T09:00:00Z') });
    await page.clock.runFor(ms - 100);
    assert.equal((await shellCalls(page, 'closeWindow')).length, 0, url);
    await page.clock.runFor(200);
    assert.equal((await shellCalls(page, 'closeWindow')).length, 1, url);
    await page.close();
  }
});

test('toast: prompt start closes after success; a failed start is shown, not closed', async () => {
  let page = await openPage(ui.browser, ui.server, '/toast.html?mode=prompt&app=Teams', { answers: { start_recording: { folder: '/r' } } });
  await page.click('#start-btn');
  await page.waitForFunction(() => window.__pv.shell.some((c) => c.name === 'closeWindow'));
  assert.deepEqual((await calls(page, 'start_recording'))[0].args, {});
  await page.close();

  page = await openPage(ui.browser, ui.server, '/toast.html?mode=prompt&app=Teams', {
    answers: { start_recording: { $error: 'No microphone found' } },
  });
  await page.click('#start-btn');
  await page.waitForFunction(() => document.getElementById('start-btn').textContent === 'Try again');
  assert.equal(await text(page, '#toast-title'), "Couldn't start recording");
  assert.equal(await text(page, '#toast-detail'), 'No microphone found');
  assert.equal(await page.locator('#start-btn').isEnabled(), true);
  assert.equal((await shellCalls(page, 'closeWindow')).length, 0);
  await page.close();
});

test('toast: buttons disable while their command runs; Dismiss closes while it runs', async () => {
  const page = await openPage(ui.browser, ui.server, '/toast.html?mode=recording&app=Teams', { answers: { stop_recording: { $pending: true } } });
  await page.click('#start-btn');
  assert.equal(await text(page, '#start-btn'), 'Stopping…');
  assert.equal(await page.locator('#start-btn').isDisabled(), true);
  await page.click('#start-btn', { force: true });
  assert.equal((await calls(page, 'stop_recording')).length, 1);
  await page.click('#dismiss-btn');
  assert.equal((await shellCalls(page, 'closeWindow')).length, 1);
  await page.close();
});

test('toast: "Don\'t record" skips the event, also without an event id; close button closes', async () => {
  for (const [url, eventId] of [['/toast.html?mode=upcoming&app=Teams&subject=S&start=10%3A00&event=AAMk%2B1%3D', 'AAMk+1='],
    ['/toast.html?mode=upcoming&app=Teams', '']]) {
    const page = await openPage(ui.browser, ui.server, url, { answers: { set_meeting_recording: { $error: 'store broken' } } });
    await page.click('#dismiss-btn');
    await page.waitForFunction(() => window.__pv.shell.some((c) => c.name === 'closeWindow'));
    assert.deepEqual((await calls(page, 'set_meeting_recording')).map((c) => c.args), [{ eventId, record: false }]);
    assert.equal((await shellCalls(page, 'closeWindow')).length, 1);
    await page.close();
  }
  const page = await openPage(ui.browser, ui.server, '/toast.html');
  await page.click('#close-btn');
  assert.equal((await shellCalls(page, 'closeWindow')).length, 1);
  assert.equal((await calls(page)).length, 0);
  await page.close();
});
