// Meeting toast: takes what it shows from the query of its URL, offers one main and one second action.
import { invoke, closeWindow, errorText } from './bridge.js';

const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(window.location.search);
const mode = query.get('mode') || 'prompt';
const app = query.get('app') ?? 'your call';
const subject = query.get('subject') ?? '';

const startBtn = $('start-btn');
const dismissBtn = $('dismiss-btn');
let closeTimer = null;

function close() {
  closeWindow().catch(() => {});
}

function armAutoClose(ms) {
  if (closeTimer !== null) clearTimeout(closeTimer);
  closeTimer = setTimeout(close, ms);
}

$('app-name').textContent = app;

// The main button runs `command` (busy meanwhile) and closes the toast once it succeeds; a failure is shown
// with `failedTitle` and the error in `line`, and offers a retry. `holdOpen`: no auto-close while it runs.
function runOnStart(command, busyText, failedTitle, line, holdOpen) {
  startBtn.addEventListener('click', async () => {
    startBtn.disabled = true;
    startBtn.textContent = busyText;
    if (holdOpen && closeTimer !== null) clearTimeout(closeTimer);
    try {
      await invoke(command);
    } catch (e) {
      $('toast').classList.add('failed');
      $('toast-title').textContent = failedTitle;
      $(line).textContent = errorText(e);
      $(line).title = errorText(e);
      startBtn.textContent = 'Try again';
      startBtn.disabled = false;
      armAutoClose(20000);
      return;
    }
    close();
  });
}

function showMeeting() {
  const start = query.get('start') ?? '';
  const detail = [start, subject].filter((x) => x !== '').join(' · ');
  $('toast-detail').textContent = detail || 'Starts soon';
  $('toast-detail').title = subject;
}

// The sign-in must be renewed before the meeting can be recorded by itself: Connect signs in from here.
function offerConnect() {
  $('toast-title').textContent = "Your next meeting won't be recorded by itself";
  showMeeting();
  $('toast-note').textContent = 'Not until your Microsoft 365 sign-in is renewed.';
  $('toast-note').hidden = false;
  startBtn.textContent = 'Connect';
  dismissBtn.textContent = 'Not now';
  runOnStart('connect_calendar', 'Waiting for sign-in…', "Couldn't connect your calendar", 'toast-note', true);
}

if (mode === 'upcoming' && query.get('signin') === 'renew') {
  offerConnect();
} else if (mode === 'upcoming') {
  const event = query.get('event') ?? '';
  $('toast-title').textContent = 'Heads-up: YAVO Parlavine will record your next meeting';
  showMeeting();
  startBtn.textContent = 'OK';
  dismissBtn.textContent = "Don't record";
  startBtn.addEventListener('click', close);
  dismissBtn.addEventListener('click', async (ev) => {
    ev.stopImmediatePropagation();
    dismissBtn.disabled = true;
    try {
      await invoke('set_meeting_recording', { eventId: event, record: false });
    } catch (_) { /* closes all the same */ }
    close();
  });
} else if (mode === 'recording') {
  $('toast-title').textContent = 'Recording';
  $('toast-detail').textContent = subject || 'Now';
  $('toast-detail').title = subject;
  startBtn.textContent = 'Stop';
  dismissBtn.textContent = 'OK';
  startBtn.addEventListener('click', async () => {
    startBtn.disabled = true;
    startBtn.textContent = 'Stopping…';
    try {
      await invoke('stop_recording');
    } catch (_) { /* the recording has ended either way */ }
    close();
  });
} else {
  // A start that failed must not look like a recording that runs: say so and offer a retry.
  runOnStart('start_recording', 'Starting…', "Couldn't start recording", 'toast-detail', false);
}

dismissBtn.addEventListener('click', close);
$('close-btn').addEventListener('click', close);
armAutoClose(mode === 'recording' ? 10000 : mode === 'upcoming' ? 60000 : 20000);
