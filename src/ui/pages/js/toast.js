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

if (mode === 'upcoming') {
  const start = query.get('start') ?? '';
  const event = query.get('event') ?? '';
  $('toast-title').textContent = 'Heads-up: YAVO Parlavine will record your next meeting';
  const detail = [start, subject].filter((x) => x !== '').join(' · ');
  $('toast-detail').textContent = detail || 'Starts soon';
  $('toast-detail').title = subject;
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
  startBtn.addEventListener('click', async () => {
    startBtn.disabled = true;
    startBtn.textContent = 'Starting…';
    try {
      await invoke('start_recording');
    } catch (e) {
      // A start that failed must not look like a recording that runs: say so and offer a retry.
      $('toast').classList.add('failed');
      $('toast-title').textContent = "Couldn't start recording";
      $('toast-detail').textContent = errorText(e);
      $('toast-detail').title = errorText(e);
      startBtn.textContent = 'Try again';
      startBtn.disabled = false;
      armAutoClose(20000);
      return;
    }
    close();
  });
}

dismissBtn.addEventListener('click', close);
$('close-btn').addEventListener('click', close);
armAutoClose(mode === 'recording' ? 10000 : mode === 'upcoming' ? 60000 : 20000);
