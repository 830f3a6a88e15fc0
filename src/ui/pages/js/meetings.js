// Meetings tab: upcoming calendar meetings with their record switches, and recent recordings.
import { invoke, errorText } from './bridge.js';
import { $, setText, show, make } from './dom.js';
import { showRecentEntry, openSpeakersEditor } from './speakers.js';
import { selectTab } from './tabs.js';

let meetings = [];
let showSkipped = false;
let upcomingFailed = () => {};
let renewalDue = () => {};

const twoDigits = (d) => d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
const dayText = (d) => d.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' });

function sameLocalDate(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function meetingWhenText(m, now = new Date()) {
  const start = new Date(m.start);
  const end = new Date(m.end);
  const tomorrow = new Date(now.getTime());
  tomorrow.setDate(tomorrow.getDate() + 1);
  const day = sameLocalDate(start, now) ? 'Today' : sameLocalDate(start, tomorrow) ? 'Tomorrow' : dayText(start);
  const live = start.getTime() <= now.getTime() && now.getTime() < end.getTime();
  return (live ? 'Now · ' : '') + day + ', ' + twoDigits(start) + '–' + twoDigits(end);
}

export async function refreshUpcomingMeetings() {
  if ($('upcoming-card').hidden) {
    // A refused sign-in may work again (renewed elsewhere, restored by an administrator): asked again.
    if (!$('calendar-renew-card').hidden) renewalDue();
    return;
  }
  const btn = $('refresh-meetings-btn');
  btn.disabled = true;
  setText(btn, 'Refreshing…');
  try {
    const list = await invoke('upcoming_meetings');
    renderUpcomingMeetings(Array.isArray(list) ? list : []);
    if (meetings.length) setText($('meetings-status'), 'Updated at ' + twoDigits(new Date()));
  } catch (e) {
    setText($('meetings-status'), errorText(e));
    upcomingFailed();
  }
  btn.disabled = false;
  setText(btn, 'Refresh');
}

// `fn` runs after a failed refresh of the upcoming meetings.
export function onUpcomingFailed(fn) {
  upcomingFailed = fn;
}

// `fn` runs in place of a refresh of the upcoming meetings while the renewal card stands in for them.
export function onRenewalDue(fn) {
  renewalDue = fn;
}

export function renderUpcomingMeetings(list) {
  meetings = list;
  const items = [];
  let skipped = 0;
  for (const m of list) {
    if (!m.record) skipped++;
    if (!m.record && !showSkipped) continue;
    const li = make('li', m.record ? 'meeting' : 'meeting meeting-off');
    const text = make('div', 'meeting-text');
    let when = meetingWhenText(m);
    if (m.attendee_count > 0) when += ' · ' + m.attendee_count + (m.attendee_count === 1 ? ' person' : ' people');
    if (m.is_online) when += ' · online';
    text.append(make('div', 'meeting-title', m.subject ? m.subject : '(no title)'), make('div', 'meeting-when', when));
    const toggle = make('label', 'meeting-toggle');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = !!m.record;
    box.title = 'Record this meeting';
    toggle.append(box, make('span', null, m.record ? 'Record' : 'Off'));
    box.addEventListener('change', async () => {
      box.disabled = true;
      const record = box.checked;
      try {
        await invoke('set_meeting_recording', { eventId: m.id, record });
      } catch (e) {
        box.checked = !!m.record;
        setText($('meetings-status'), "Couldn't save: " + errorText(e));
        box.disabled = false;
        return;
      }
      m.record = record;
      renderUpcomingMeetings(meetings);
    });
    li.append(text, toggle);
    items.push(li);
  }
  $('meeting-list').replaceChildren(...items);
  const footer = $('meetings-footer');
  footer.replaceChildren();
  if (skipped > 0) {
    const b = make('button', 'link-button', showSkipped ? 'Hide meetings not recorded'
      : skipped + (skipped === 1 ? ' meeting' : ' meetings') + ' not recorded – show');
    b.type = 'button';
    b.addEventListener('click', () => {
      showSkipped = !showSkipped;
      renderUpcomingMeetings(meetings);
    });
    footer.append(b);
  }
  if (list.length === 0) setText($('meetings-status'), 'No meetings in the next 7 days.');
}

export function showUpcomingCard() {
  show($('upcoming-card'), true);
  refreshUpcomingMeetings();
}

export function hideUpcomingCard() {
  show($('upcoming-card'), false);
  $('meeting-list').replaceChildren();
}

// In place of the upcoming meetings while Microsoft refuses the calendar sign-in: why, and Connect.
export function showRenewCard(why) {
  setText($('calendar-renew-text'), why);
  show($('renew-calendar-error'), false);
  show($('calendar-renew-card'), true);
}

export function hideRenewCard() {
  show($('calendar-renew-card'), false);
}

export async function refreshRecentRecordings() {
  const folders = [$('save-location').value, $('private-save-location').value].filter((f) => f !== '');
  if (!folders.length) return;
  let list;
  try {
    list = await invoke('recent_recordings', { saveLocations: folders, limit: 8 });
  } catch (_) {
    return;
  }
  list = Array.isArray(list) ? list : [];
  const items = list.map((entry) => {
    const li = make('li');
    const b = make('button', 'recent-item');
    b.type = 'button';
    b.title = entry.folder;
    b.append(make('span', 'recent-dot'), make('span', null, entry.name));
    b.addEventListener('click', () => openRecent(entry.folder));
    li.append(b);
    return li;
  });
  $('recent-list').replaceChildren(...items);
  show($('recent-card'), items.length > 0);
}

async function openRecent(folder) {
  showRecentEntry(folder);
  await openSpeakersEditor(folder);
  const panel = $('saved-panel');
  if (!panel.hidden) {
    selectTab('record');
    panel.scrollIntoView({ behavior: 'smooth', block: 'start' });
  }
}

const MEETINGS_CARDS = ['upcoming-card', 'recent-card', 'calendar-renew-card'];

function evaluateEmptyState() {
  show($('meetings-empty'), MEETINGS_CARDS.every((id) => $(id).hidden));
}

export function observeMeetingsEmptyState() {
  const obs = new MutationObserver(evaluateEmptyState);
  for (const id of MEETINGS_CARDS) obs.observe($(id), { attributes: true, attributeFilter: ['hidden'] });
  evaluateEmptyState();
}

export function wireMeetings() {
  $('refresh-meetings-btn').addEventListener('click', refreshUpcomingMeetings);
  setInterval(refreshUpcomingMeetings, 300000);
}
