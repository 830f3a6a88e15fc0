// Main window page: start-up, event listeners and wiring of every card.
import { invoke, listen } from './bridge.js';
import { $ } from './dom.js';
import { wireTabs, restoreTab, observeSavedPanel } from './tabs.js';
import {
  showRecordingState, wireRecordButton, showRecordingClock, observeRecordButton, refreshModelHint,
  showProcessingStatus, showProcessingResult, showTrackError, showTrackNotice,
} from './record.js';
import { wireSpeakers, showAtsStatus } from './speakers.js';
import { wireMeetings, observeMeetingsEmptyState, refreshRecentRecordings } from './meetings.js';
import { wireSettingsForm, saveSettingsForm, loadSettingsForm } from './settings.js';
import { wirePrivacy, fillMeetingLanguages } from './privacy.js';
import {
  wireDictationSettings, fillDictationLanguages, onShortcutRecording, onShortcutError, onVocabularyEvent,
} from './dictation_settings.js';
import { wireConnections, refreshCalendarStatus, refreshZohoStatus } from './connections.js';
import { wireUpdates, checkForUpdate } from './update.js';

function ignore() {}

listen('processing-status', (p) => showProcessingStatus(p)).catch(ignore);
listen('recording-state', (p) => showRecordingState(!!(p && p.recording), p ? p.info : null)).catch(ignore);
listen('processing-finished', (p) => showProcessingResult(p)).catch(ignore);
listen('recording-track-error', (p) => showTrackError(p)).catch(ignore);
listen('recording-track-notice', (p) => showTrackNotice(p)).catch(ignore);
listen('ats-status', (p) => showAtsStatus(p)).catch(ignore);
listen('recording-state', (p) => showRecordingClock(!!(p && p.recording))).catch(ignore);
listen('dictation-shortcut-error', (t) => onShortcutError(t)).catch(ignore);
listen('shortcut-recording', (t) => onShortcutRecording(t)).catch(ignore);
listen('dictation-vocabulary', (t) => onVocabularyEvent(t)).catch(ignore);

wireTabs();
wireRecordButton();
wireSpeakers();
wireMeetings();
wireSettingsForm();
wirePrivacy(saveSettingsForm);
wireDictationSettings(saveSettingsForm);
wireConnections(saveSettingsForm);
wireUpdates();

// Start-up requests, in this order; only the settings chain waits step by step.
refreshCalendarStatus();
fillMeetingLanguages()
  .then(() => loadSettingsForm())
  .then(() => refreshModelHint(true))
  .then(() => refreshRecentRecordings())
  .catch(ignore);
invoke('current_recording').then((info) => {
  if (info) showRecordingState(true, info);
}, ignore);
refreshZohoStatus();
checkForUpdate();
fillDictationLanguages().catch(ignore);

restoreTab();
observeSavedPanel();
observeMeetingsEmptyState();
observeRecordButton();
