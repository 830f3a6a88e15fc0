// Record tab: recording controls, the clock and live pill, the first-run hint and processing progress.
import { invoke, errorText } from './bridge.js';
import { $, setText, show } from './dom.js';
import { page } from './state.js';
import { showSavedRecording, showSavedFolder, openSpeakersEditor } from './speakers.js';
import { refreshRecentRecordings } from './meetings.js';
import { selectTab } from './tabs.js';

export const DEFAULT_HINT = 'Captures your mic, plus whichever call app is running (Teams or WhatsApp).';

export const STAGE_LABELS = {
  queued: 'Queued',
  checking_transcription_model: 'Checking speech model',
  downloading_transcription_model: 'Downloading speech model (one-time, ~575MB)',
  downloading_dictation_model: 'Getting dictation ready (one-time, ~190MB)',
  transcribing: 'Transcribing',
  checking_summary_model: 'Checking summarization model',
  downloading_summary_model: 'Downloading summarization model (one-time, ~2.5GB)',
  summarizing: 'Summarizing',
  sending_to_zoho: 'Sending to Zoho Recruit',
};

// Stages that only the processing of a recording sends. The model downloads are left out: the warm-up
// sends them too, and the processing of a recording reaches them only after a checking stage.
const PIPELINE_STAGES = new Set(['queued', 'checking_transcription_model', 'transcribing',
  'checking_summary_model', 'summarizing', 'sending_to_zoho']);

let clockStart = 0;
let clockTimer = null;

// The press now on the button: what the button showed when it began ('record' or 'stop') and, for a pointer,
// its id and whether it was released on the button. The button can turn by itself under a press (the watch
// loop starting a call's capture, the calendar ending an automatic one); the click that ends the press still
// means what the user pressed. With no press (assistive technology, element.click()) a click means what the
// button shows.
let press = null;

export function showRecordingState(recording, info) {
  page.recording = !!recording;
  if (info) page.lastRecording = info;
  const btn = $('record-btn');
  if (page.recording) {
    showTrackError(null);
    show($('saved-panel'), false);
    show($('ats-box'), false);
    show($('speakers-box'), false);
    setText($('record-btn-text'), 'Stop recording');
    btn.classList.add('recording');
    $('rec-dot').classList.add('live');
    setText($('status'), info && info.captured_app
      ? 'Recording — you + ' + info.captured_app
      : 'Recording — mic only (no call app detected)');
    setText($('record-hint'), info ? 'Saving to ' + info.folder : '');
  } else {
    setText($('record-btn-text'), 'Start recording');
    btn.classList.remove('recording');
    $('rec-dot').classList.remove('live');
    setText($('record-hint'), DEFAULT_HINT);
    endLiveTrackLines();
    // A recording that ended without a result (an automatic start the calendar did not confirm) must not
    // stay on the status line as running; any other line (a result, an error) is left as it is.
    if (!info && $('status').textContent.startsWith('Recording — ')) setText($('status'), 'Not recording');
    if (info) {
      page.processing = true;
      setText($('status'), 'Transcribing and summarizing in the background…');
      showSavedRecording(info);
    }
  }
}

async function toggleRecording() {
  const btn = $('record-btn');
  const pressed = press ? press.showed : shownAction();
  press = null;
  // Stop pressed on a recording that ended under the press: there is nothing left to do.
  if (pressed === 'stop' && !page.recording) return;
  const stopping = pressed === 'stop';
  btn.disabled = true;
  try {
    if (stopping) showRecordingState(false, await invoke('stop_recording'));
    else showRecordingState(true, await invoke('start_recording'));
  } catch (e) {
    setText($('status'), 'Error: ' + errorText(e));
    // A refused stop can mean the recording already ended elsewhere: ask what is true now,
    // so the page does not stay stuck showing a recording.
    if (stopping) {
      try {
        const current = await invoke('current_recording');
        if (!current && page.recording) showRecordingState(false, null);
      } catch (_) { /* keep what is shown */ }
    }
  } finally {
    btn.disabled = false;
  }
}

const shownAction = () => (page.recording ? 'stop' : 'record');

export function wireRecordButton() {
  const btn = $('record-btn');
  const begin = (pointerId) => {
    if (!btn.disabled) press = { showed: shownAction(), pointerId, released: false };
  };
  btn.addEventListener('pointerdown', (e) => { if (e.isPrimary) begin(e.pointerId); });
  // A held key repeats its keydown: the press began at the first.
  btn.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' || e.key === ' ') && !e.repeat) begin(null);
  });
  // A pointer press ends where the pointer is released: on the button a click follows (for touch after
  // pointerleave), elsewhere none. A press begun anywhere else ends this one.
  const release = (e) => {
    if (!press || press.pointerId !== e.pointerId) return;
    if (e.type === 'pointerup' && btn.contains(e.target)) press.released = true;
    else press = null;
  };
  window.addEventListener('pointerup', release, true);
  window.addEventListener('pointercancel', release, true);
  window.addEventListener('pointerdown', (e) => { if (!btn.contains(e.target)) press = null; }, true);
  // A key press ends in no click once the focus leaves the button; a held pointer press still can.
  btn.addEventListener('focusout', () => {
    if (press && (press.pointerId === null || press.released)) press = null;
  });
  btn.addEventListener('click', toggleRecording);
}

export function formatClock(elapsedMs) {
  const total = Math.max(0, Math.floor(elapsedMs / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const mm = String(m).padStart(2, '0');
  const ss = String(s).padStart(2, '0');
  return h > 0 ? h + ':' + mm + ':' + ss : mm + ':' + ss;
}

function drawClock() {
  setText($('rec-timer'), formatClock(Date.now() - clockStart));
}

export function showRecordingClock(recording) {
  $('hero').classList.toggle('recording', !!recording);
  $('live-pill').classList.toggle('live', !!recording);
  setText($('live-pill-text'), recording ? 'Recording' : 'Ready');
  if (clockTimer !== null) {
    clearInterval(clockTimer);
    clockTimer = null;
  }
  if (recording) {
    if (!clockStart) clockStart = Date.now();
    drawClock();
    clockTimer = setInterval(drawClock, 1000);
    selectTab('record');
  } else {
    clockStart = 0;
    setText($('rec-timer'), '00:00');
  }
}

// The clock follows the record button's class, whatever switched it.
export function observeRecordButton() {
  const btn = $('record-btn');
  new MutationObserver(() => {
    const rec = btn.classList.contains('recording');
    if (rec !== $('hero').classList.contains('recording')) showRecordingClock(rec);
  }).observe(btn, { attributes: true, attributeFilter: ['class'] });
}

function selectedPrivacyMode() {
  const checked = document.querySelector('input[name="privacy_mode"]:checked');
  return checked ? checked.value : 'local_llm';
}

// strict: a failed request is passed on (the start-up chain stops there).
export async function refreshModelHint(strict = false) {
  let status;
  try {
    status = await invoke('models_status');
  } catch (e) {
    if (strict) throw e;
    return;
  }
  const items = [];
  if (!status || !status.transcription_model_downloaded) items.push('speech (~575MB)');
  if ((!status || !status.summary_model_downloaded) && selectedPrivacyMode() === 'local_llm') {
    items.push('summarization (~2.5GB)');
  }
  if (page.recording) return;
  setText($('record-hint'), items.length
    ? 'First recording will download the local AI models (' + items.join(' + ') +
      ') before it finishes — a one-time wait, then every recording after is fast.'
    : DEFAULT_HINT);
}

export function processingStatusText(stage, detail, progress) {
  const label = Object.prototype.hasOwnProperty.call(STAGE_LABELS, stage) ? STAGE_LABELS[stage] : stage;
  const d = detail == null ? '' : String(detail);
  if (progress == null) {
    if (stage === 'summarizing' && d.startsWith('Summarizing with')) return d;
    if (stage === 'summarizing' && d.startsWith('part')) return label + ' — ' + d + '…';
    return label + '…';
  }
  return label + '… ' + Math.round(progress) + '% (' + d + ')';
}

export function showProcessingStatus(p) {
  if (!p) return;
  if (PIPELINE_STAGES.has(p.stage)) page.processing = true;
  if (page.recording || p.stage === 'done') return;
  if (p.stage === 'models_ready') {
    setText($('status'), 'Not recording');
    refreshModelHint();
    return;
  }
  if (p.stage === 'models_failed') {
    setText($('status'), "Couldn't download the AI models (" + (p.detail ?? '') +
      '). It carries on next time the app opens.');
    return;
  }
  setText($('status'), processingStatusText(p.stage, p.detail, p.progress));
}

// The result line: where the recording is when it had to be saved elsewhere, and the failure itself
// when its error file could not be written.
export function processingResultText(p) {
  let line;
  if (p.transcript_ok && p.summary_ok) line = 'Transcript and summary ready';
  else if (p.transcript_ok) {
    line = p.summary_error != null
      ? 'Transcript ready — summary failed: ' + p.summary_error
      : 'Transcript ready — summary failed (see summary-error.txt)';
  } else if (p.transcript_error != null) {
    line = 'Transcription failed: ' + p.transcript_error;
    if (p.audio_folder) line += ' — the recorded audio is kept in ' + p.audio_folder;
  } else {
    line = 'Transcription failed (see transcript-error.txt)';
  }
  if (p.moved_from != null) {
    line += '. Couldn\'t save in ' + p.moved_from + ', so the recording is saved in ' + p.folder;
  }
  return line;
}

export function showProcessingResult(p) {
  if (!p) return;
  page.processing = false;
  if (page.recording) return;
  setText($('status'), processingResultText(p));
  if (p.moved_from != null) showSavedFolder(p.folder);
  // Nothing of the recording could be written to its folder: it is not "saved" there.
  if (!p.transcript_ok && p.transcript_error != null) show($('saved-panel'), false);
  if (p.transcript_ok) openSpeakersEditor(p.folder);
  refreshRecentRecordings();
  refreshModelHint();
}

const TRACK_NAMES = { 'mic-capture': 'Microphone', 'system-capture': 'Call audio' };

// The track line: what the recording's tracks went through, one line per kind and track, each shown once.
const trackLines = new Map();

function drawTrackLines() {
  const line = $('track-error');
  const texts = [...new Set(trackLines.values())];
  setText(line, texts.join('\n'));
  show(line, texts.length > 0);
}

// A capture thread that failed during the recording (event `recording-track-error`); null clears the line.
export function showTrackError(p) {
  if (!p) {
    trackLines.clear();
    drawTrackLines();
    return;
  }
  const name = Object.prototype.hasOwnProperty.call(TRACK_NAMES, p.thread) ? TRACK_NAMES[p.thread] : 'Audio';
  trackLines.set('error:' + p.thread, name + ' track stopped early: ' + (p.error ?? ''));
  drawTrackLines();
}

// What a track went through (event `recording-track-notice`): while recording its latest state (lost, back,
// the disk full), and the stop's summary of the time it missed.
export function showTrackNotice(p) {
  if (!p || p.text == null) return;
  if (p.missed_seconds == null) trackLines.set('now:' + p.thread, String(p.text));
  else {
    trackLines.delete('now:' + p.thread);
    trackLines.set('missed:' + p.thread, String(p.text));
  }
  drawTrackLines();
}

// Once the recording ended, "recording goes on" is no longer true: only why it ended stays.
function endLiveTrackLines() {
  for (const [key, value] of trackLines) {
    if (key.startsWith('now:') && !value.startsWith("Can't write the recording")) trackLines.delete(key);
  }
  drawTrackLines();
}
