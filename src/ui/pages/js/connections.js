// Connections: calendar, applicant-tracking choice, Zoho Recruit and the connection request.
import { invoke, errorText, openUrl } from './bridge.js';
import { $, setText, show } from './dom.js';
import { showUpcomingCard, hideUpcomingCard, showRenewCard, hideRenewCard, onUpcomingFailed, onRenewalDue } from './meetings.js';

export const CONTACT_ADDRESS = 'hello@meraxis.com';
let saveForm = async () => false;

export async function refreshCalendarStatus() {
  let account = null;
  try {
    account = await invoke('calendar_status');
  } catch (e) {
    // Its one error: Microsoft refuses the stored sign-in, which must be renewed.
    showCalendarRenewal(errorText(e));
    return;
  }
  if (account) showCalendarConnected(account);
  else showCalendarDisconnected();
}

// A failed refresh of the upcoming meetings may come from a sign-in that Microsoft has refused since.
async function recheckSignIn() {
  try {
    await invoke('calendar_status');
  } catch (e) {
    showCalendarRenewal(errorText(e));
  }
}

export function showCalendarConnected(account) {
  show($('calendar-error'), false);
  show($('calendar-renew'), false);
  hideRenewCard();
  show($('calendar-disconnected'), false);
  show($('calendar-connected'), true);
  setText($('calendar-account'), 'Connected — ' + (account.display_name || account.email || 'Outlook'));
  showUpcomingCard();
}

export function showCalendarDisconnected() {
  show($('calendar-renew'), false);
  show($('calendar-renew-disconnect-btn'), false);
  hideRenewCard();
  show($('calendar-disconnected'), true);
  show($('calendar-connected'), false);
  hideUpcomingCard();
}

// Microsoft refuses the stored sign-in: Connect is offered again, with why, here and on the Meetings tab;
// Disconnect beside it forgets the sign-in.
export function showCalendarRenewal(why) {
  showCalendarDisconnected();
  setText($('calendar-renew'), why);
  show($('calendar-renew'), true);
  show($('calendar-renew-disconnect-btn'), true);
  showRenewCard(why);
}

async function disconnectCalendar() {
  try {
    await invoke('disconnect_calendar');
  } catch (_) { /* always answers null */ }
  showCalendarDisconnected();
}

// The browser sign-in, from the settings row or the Meetings tab: `labelId` says it waits, `errorId` shows
// a failure; both Connect buttons wait meanwhile.
async function connectCalendar(labelId, errorId) {
  const buttons = [$('connect-calendar-btn'), $('renew-calendar-btn')];
  for (const b of buttons) b.disabled = true;
  setText($(labelId), 'Waiting for Microsoft sign-in…');
  show($(errorId), false);
  try {
    showCalendarConnected(await invoke('connect_calendar'));
  } catch (e) {
    setText($(errorId), errorText(e));
    show($(errorId), true);
  }
  for (const b of buttons) b.disabled = false;
  setText($(labelId), 'Connect with Microsoft 365');
}

export function showZohoCardFor(value) {
  show($('zoho-card'), value === 'zoho_recruit');
}

export function showZohoConnection(connected) {
  show($('zoho-connected'), !!connected);
  show($('zoho-disconnected'), !connected);
  show($('zoho-code'), false);
}

export async function refreshZohoStatus() {
  try {
    showZohoConnection(await invoke('zoho_status'));
  } catch (_) { /* keep the markup state */ }
}

// Percent-encodes as UTF-8, leaving ASCII letters, digits and - _ . ! ~ * ' ( ) as they are.
export function mailtoUrl(name) {
  const subject = 'Connection request: ' + name;
  const body = ['Hello YAVO Parlavine team,', '', 'Please connect YAVO Parlavine to: ' + name, '',
    "What I'd like sent there (notes, transcript, fields like salary or notice period):", '', '', 'Thank you!'].join('\n');
  return 'mailto:' + CONTACT_ADDRESS + '?subject=' + encodeURIComponent(subject) + '&body=' + encodeURIComponent(body);
}

export function wireConnections(save) {
  saveForm = save;
  $('connect-calendar-btn').addEventListener('click', () => connectCalendar('connect-calendar-label', 'calendar-error'));
  $('renew-calendar-btn').addEventListener('click', () => connectCalendar('renew-calendar-label', 'renew-calendar-error'));
  onUpcomingFailed(recheckSignIn);
  // While a Connect waits for the browser, its outcome decides; the next round asks again.
  onRenewalDue(() => {
    if (!$('renew-calendar-btn').disabled) refreshCalendarStatus();
  });
  for (const id of ['disconnect-calendar-btn', 'calendar-renew-disconnect-btn', 'renew-disconnect-calendar-btn'])
    $(id).addEventListener('click', disconnectCalendar);
  $('connect-google-btn').addEventListener('click', () => {
    setText($('calendar-error'), 'Google Calendar is coming in the next update. Microsoft 365 works now.');
    show($('calendar-error'), true);
  });
  $('ats-provider').addEventListener('change', () => {
    showZohoCardFor($('ats-provider').value);
    saveForm();
  });
  $('connect-zoho-btn').addEventListener('click', async () => {
    const btn = $('connect-zoho-btn');
    btn.disabled = true;
    show($('zoho-error'), false);
    setText($('zoho-code'), 'Your browser opened Zoho. Sign in and click Accept, then come back here. Waiting…');
    show($('zoho-code'), true);
    try {
      await invoke('zoho_connect');
      showZohoConnection(true);
    } catch (e) {
      show($('zoho-code'), false);
      setText($('zoho-error'), errorText(e));
      show($('zoho-error'), true);
    }
    btn.disabled = false;
  });
  $('disconnect-zoho-btn').addEventListener('click', async () => {
    try {
      await invoke('zoho_disconnect');
    } catch (_) {
      return;
    }
    showZohoConnection(false);
  });
  $('integration-request-btn').addEventListener('click', () => {
    const field = $('integration-name');
    const name = field.value.trim();
    if (!name) {
      field.focus();
      return;
    }
    openUrl(mailtoUrl(name)).catch(() => {});
    setText($('integration-status'),
      "Your email app opened with the request. Send it and we'll add the connection within 5 working days.");
    show($('integration-status'), true);
  });
}
