// Meetings tab: upcoming meetings with their switches, the footer, the empty state and recent recordings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, calls, text, isHidden, settle, settleMicrotasks } from './harness.mjs';

const ui = useBrowser();

// 2026-12-16 10:00 in Paris (UTC+1)
const NOW = new Date('2026-12-16T09:00:00Z');
const meeting = (over) => ({ id: 'm', subject: 'S', start: '2026-12-16T08:30:00Z', end: '2026-12-16T09:30:00Z',
  attendee_count: 0, is_online: false, record: true, ...over });
const MEETINGS = [
  meeting({ id: 'a', subject: 'Interview <i>Ana</i>', attendee_count: 1, is_online: true }),
  meeting({ id: 'b', subject: null, start: '2026-12-16T13:00:00Z', end: '2026-12-16T13:30:00Z', attendee_count: 3 }),
  meeting({ id: 'c', subject: 'Tomorrow call', start: '2026-12-17T07:00:00Z', end: '2026-12-17T07:45:00Z', record: false }),
  meeting({ id: 'd', subject: 'Friday', start: '2026-12-18T15:00:00Z', end: '2026-12-18T16:00:00Z', record: false }),
];
const ACCOUNT = { display_name: 'Ana Martin', email: 'ana@example.com' };

async function openMeetings(answers) {
  const page = await openPage(ui.browser, ui.server, '/index.html', { clock: NOW, answers, storage: { 'yavo-tab': 'meetings' } });
  await page.clock.runFor(50);
  return page;
}

test('nothing connected and no recordings: only the empty state', async () => {
  const page = await openMeetings({});
  assert.equal(await isHidden(page, 'upcoming-card'), true);
  assert.equal(await isHidden(page, 'recent-card'), true);
  assert.equal(await isHidden(page, 'meetings-empty'), false);
  await page.clock.runFor(300000);
  assert.equal((await calls(page, 'upcoming_meetings')).length, 0);
  await page.close();
});

test('connected calendar with no meetings', async () => {
  const page = await openMeetings({ calendar_status: ACCOUNT, upcoming_meetings: [] });
  assert.equal(await isHidden(page, 'upcoming-card'), false);
  assert.equal(await isHidden(page, 'meetings-empty'), true);
  assert.equal(await text(page, '#meetings-status'), 'No meetings in the next 7 days.');
  await page.close();
});

test('meetings: when lines, attendees, skipped ones behind the footer, markup as text', async () => {
  const page = await openMeetings({ calendar_status: ACCOUNT, upcoming_meetings: MEETINGS, set_meeting_recording: null });
  assert.equal(await text(page, '#meetings-status'), 'Updated at 10:00');
  assert.deepEqual(await page.locator('.meeting-title').allTextContents(), ['Interview <i>Ana</i>', '(no title)']);
  assert.equal(await page.locator('.meeting-title i').count(), 0);
  assert.deepEqual(await page.locator('.meeting-when').allTextContents(), [
    'Now · Today, 09:30–10:30 · 1 person · online', 'Today, 14:00–14:30 · 3 people']);
  assert.equal(await text(page, '#meetings-footer'), '2 meetings not recorded – show');
  await page.click('#meetings-footer button');
  assert.equal(await text(page, '#meetings-footer'), 'Hide meetings not recorded');
  assert.deepEqual(await page.locator('.meeting-when').allTextContents(), [
    'Now · Today, 09:30–10:30 · 1 person · online', 'Today, 14:00–14:30 · 3 people',
    'Tomorrow, 08:00–08:45', 'Fri 18 Dec, 16:00–17:00']);
  assert.equal(await page.locator('.meeting.meeting-off').count(), 2);
  assert.deepEqual(await page.locator('.meeting-toggle span').allTextContents(), ['Record', 'Record', 'Off', 'Off']);
  await page.click('#meetings-footer button');

  // switching one off hides it and counts it
  await page.locator('.meeting-toggle input').first().click();
  await page.waitForFunction(() => document.querySelectorAll('.meeting').length === 1);
  assert.deepEqual((await calls(page, 'set_meeting_recording'))[0].args, { eventId: 'a', record: false });
  assert.equal(await text(page, '#meetings-footer'), '3 meetings not recorded – show');
  await page.close();
});

test('a failed switch puts the box back; a failed refresh keeps the list', async () => {
  const page = await openMeetings({
    calendar_status: ACCOUNT,
    upcoming_meetings: { $seq: [MEETINGS.slice(0, 1), { $error: 'Calendar not connected' }] },
    set_meeting_recording: { $error: 'disk full' },
  });
  assert.equal(await text(page, '#meetings-footer'), '');
  await page.locator('.meeting-toggle input').click();
  await page.waitForFunction(() => document.getElementById('meetings-status').textContent.startsWith("Couldn't"));
  assert.equal(await text(page, '#meetings-status'), "Couldn't save: disk full");
  assert.equal(await page.locator('.meeting-toggle input').isChecked(), true);
  assert.equal(await page.locator('.meeting-toggle input').isEnabled(), true);
  await page.click('#refresh-meetings-btn');
  await page.clock.runFor(10);
  assert.equal(await text(page, '#meetings-status'), 'Calendar not connected');
  assert.equal(await page.locator('.meeting').count(), 1);
  assert.equal(await text(page, '#refresh-meetings-btn'), 'Refresh');
  // the interval refreshes every 300,000 ms while the card is shown
  const before = (await calls(page, 'upcoming_meetings')).length;
  await page.clock.runFor(300000);
  assert.equal((await calls(page, 'upcoming_meetings')).length, before + 1);
  await page.close();
});

test('recent recordings: both folders, entries as buttons; a click opens the editor on the Record tab', async () => {
  const page = await openMeetings({
    get_settings: (await import('./harness.mjs')).storedSettings({ private_save_location: '/home/ana/Private' }),
    recent_recordings: [{ folder: '/rec/One', name: 'One <b>x</b>' }, { folder: '/rec/Two', name: 'Two' }],
    transcript_turns: [{ at: '00:01', label: 'You', text: 'hello there' }],
    speaker_suggestions: [],
  });
  assert.deepEqual((await calls(page, 'recent_recordings'))[0].args,
    { saveLocations: ['/home/ana/Desktop/YAVO Parlavine', '/home/ana/Private'], limit: 8 });
  assert.equal(await isHidden(page, 'recent-card'), false);
  assert.equal(await isHidden(page, 'meetings-empty'), true);
  assert.deepEqual(await page.locator('#recent-list button').allTextContents(), ['One <b>x</b>', 'Two']);
  assert.equal(await page.locator('#recent-list button').first().getAttribute('title'), '/rec/One');
  await page.locator('#recent-list button').first().click();
  await page.clock.runFor(10);
  assert.equal(await page.evaluate(() => document.querySelector('.tab[aria-selected="true"]').dataset.tab), 'record');
  assert.equal(await text(page, '#saved-path'), '/rec/One');
  assert.equal(await isHidden(page, 'saved-meeting'), true);
  assert.equal(await isHidden(page, 'speakers-box'), false);
  // a second one while the panel is shown switches to Record all the same
  await page.click('.tab[data-tab="meetings"]');
  await page.locator('#recent-list button').nth(1).click();
  await page.clock.runFor(10);
  assert.equal(await page.evaluate(() => document.querySelector('.tab[aria-selected="true"]').dataset.tab), 'record');
  assert.equal(await text(page, '#saved-path'), '/rec/Two');
  await page.close();
});

test('both save folders empty: no recent request', async () => {
  const { storedSettings } = await import('./harness.mjs');
  const page = await openMeetings({ get_settings: storedSettings({ save_location: '' }) });
  await settleMicrotasks(page);
  assert.equal((await calls(page, 'recent_recordings')).length, 0);
  await page.close();
});

const RENEW = 'Your Microsoft 365 sign-in needs to be renewed: Microsoft no longer accepts it. '
  + 'Connect again to have calendar meetings recorded by themselves.';

test('a sign-in that Microsoft refuses: the Meetings tab and the calendar row say it must be renewed, beside Connect',
  async () => {
    const page = await openMeetings({ calendar_status: { $error: RENEW }, connect_calendar: { $pending: true },
      upcoming_meetings: [] });
    assert.equal(await isHidden(page, 'calendar-renew-card'), false);
    assert.equal(await text(page, '#calendar-renew-text'), RENEW);
    assert.equal(await isHidden(page, 'renew-calendar-btn'), false);
    assert.equal(await isHidden(page, 'upcoming-card'), true);
    assert.equal(await isHidden(page, 'meetings-empty'), true, 'the empty state asks to connect in Settings');
    assert.equal(await isHidden(page, 'calendar-disconnected'), false);
    assert.equal(await isHidden(page, 'calendar-renew'), false);
    assert.equal(await text(page, '#calendar-renew'), RENEW);

    // Connect from the Meetings tab signs in again: both places show the calendar as connected.
    await page.click('#renew-calendar-btn');
    assert.equal(await page.locator('#renew-calendar-btn').isDisabled(), true);
    await settle(page, 'connect_calendar', ACCOUNT);
    await page.clock.runFor(10);
    assert.equal(await isHidden(page, 'calendar-renew-card'), true);
    assert.equal(await isHidden(page, 'upcoming-card'), false);
    assert.equal(await isHidden(page, 'calendar-renew'), true);
    assert.equal(await isHidden(page, 'calendar-connected'), false);
    assert.equal(await text(page, '#calendar-account'), 'Connected — Ana Martin');
    await page.close();
  });

// A revoked account must be removable: Disconnect stands beside Connect while the sign-in is refused, in the
// calendar row and on the Meetings tab, and forgets the sign-in.
test('while the sign-in is refused, Disconnect beside Connect forgets it', async () => {
  for (const button of ['renew-disconnect-calendar-btn', 'calendar-renew-disconnect-btn']) {
    const page = await openMeetings({ calendar_status: { $error: RENEW }, disconnect_calendar: null });
    assert.equal(await page.locator('#renew-disconnect-calendar-btn').isVisible(), true, 'on the Meetings tab');
    assert.equal(await isHidden(page, 'calendar-renew-disconnect-btn'), false, 'in the calendar row');
    await page.locator('#' + button).evaluate((b) => b.click());  // the calendar row is on the Settings tab
    await page.clock.runFor(10);
    assert.equal((await calls(page, 'disconnect_calendar')).length, 1, button);
    assert.equal(await isHidden(page, 'calendar-renew-card'), true);
    assert.equal(await isHidden(page, 'calendar-renew'), true);
    assert.equal(await isHidden(page, 'calendar-renew-disconnect-btn'), true);
    assert.equal(await isHidden(page, 'calendar-disconnected'), false);
    assert.equal(await isHidden(page, 'meetings-empty'), false);
    await page.close();
  }
});

// The renewal is not left standing once the sign-in works again: the Meetings tab's schedule asks again.
test('while the sign-in is refused, the status is checked again every five minutes', async () => {
  const page = await openMeetings({ calendar_status: { $seq: [{ $error: RENEW }, { $error: RENEW }, ACCOUNT] },
    upcoming_meetings: MEETINGS.slice(0, 1) });
  assert.equal(await isHidden(page, 'calendar-renew-card'), false);
  await page.clock.runFor(300000);
  assert.equal((await calls(page, 'calendar_status')).length, 2);
  assert.equal(await isHidden(page, 'calendar-renew-card'), false, 'still refused');
  await page.clock.runFor(300000);
  assert.equal((await calls(page, 'calendar_status')).length, 3);
  assert.equal(await isHidden(page, 'calendar-renew-card'), true);
  assert.equal(await isHidden(page, 'upcoming-card'), false);
  assert.equal(await page.locator('.meeting').count(), 1);
  assert.equal(await isHidden(page, 'calendar-connected'), false);
  await page.close();
});

test('a refresh of the meetings that meets a refused sign-in shows the renewal; other failures keep the list',
  async () => {
    const page = await openMeetings({
      calendar_status: { $seq: [ACCOUNT, ACCOUNT, { $error: RENEW }] },
      upcoming_meetings: { $seq: [MEETINGS.slice(0, 1), { $error: 'Calendar not connected' }, { $error: RENEW }] },
    });
    await page.click('#refresh-meetings-btn');
    await page.clock.runFor(10);
    assert.equal(await isHidden(page, 'calendar-renew-card'), true, 'the sign-in is still accepted');
    assert.equal(await page.locator('.meeting').count(), 1);
    await page.click('#refresh-meetings-btn');
    await page.clock.runFor(10);
    assert.equal(await isHidden(page, 'calendar-renew-card'), false);
    assert.equal(await text(page, '#calendar-renew-text'), RENEW);
    assert.equal(await isHidden(page, 'upcoming-card'), true);
    await page.close();
  });
