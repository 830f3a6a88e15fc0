// Settings form: the page's copy of the settings record, loading, saving, the save folders,
// the cloud-sync warning, the Behaviour switches and the About links.
import { invoke, openUrl } from './bridge.js';
import { $, setText, show } from './dom.js';
import { refreshRecentRecordings } from './meetings.js';
import { refreshByokPanel, DEFAULT_BYOK_MODELS } from './privacy.js';
import { dictation, refreshDictationKeyFields, drawShortcutPanel } from './dictation_settings.js';
import { showZohoCardFor } from './connections.js';

export const form = {
  warnedFolder: '',
  // No save may replace the stored record before the form holds it: a failed load would
  // otherwise overwrite the user's folders and choices with the markup defaults.
  loaded: false,
};
let savedTimer = null;

const checked = (id) => $(id).checked;
const value = (id) => $(id).value;

function privacyValue() {
  const r = document.querySelector('input[name="privacy_mode"]:checked');
  return r ? r.value : 'local_llm';
}

// The 22 keys the page sends, in the order it builds them.
export function buildSettingsRecord() {
  return {
    save_location: value('save-location'),
    private_save_location: value('private-save-location'),
    auto_save: checked('auto-save'),
    privacy_mode: privacyValue(),
    auto_detect: checked('auto-detect'),
    consent_notice: checked('consent-notice'),
    meeting_language: value('meeting-language') || 'auto',
    byok_provider: value('byok-provider') || 'anthropic',
    byok_model: value('byok-model').trim(),
    byok_base_url: value('byok-base-url').trim(),
    cloud_warning_shown_for: form.warnedFolder,
    ats_provider: value('ats-provider') || 'none',
    dictation_enabled: checked('dictation-enabled'),
    dictation_shortcut: dictation.currentShortcut,
    dictation_language: value('dictation-language'),
    dictation_quality: value('dictation-quality') || 'fast',
    dictation_vocabulary: value('dictation-vocabulary'),
    dictation_learn: checked('dictation-learn'),
    dictation_engine: value('dictation-engine') || 'local',
    dictation_byok_provider: value('dictation-byok-provider'),
    dictation_byok_model: '',
    dictation_polish: value('dictation-polish') || 'basic',
  };
}

// Saves the whole form; resolves true after a successful save.
export async function saveSettingsForm() {
  if (!form.loaded) return false;
  try {
    await invoke('save_settings', { settings: buildSettingsRecord() });
  } catch (_) {
    return false;
  }
  setText($('save-msg'), 'Saved');
  if (savedTimer !== null) clearTimeout(savedTimer);
  savedTimer = setTimeout(() => {
    savedTimer = null;
    setText($('save-msg'), '');
  }, 1500);
  return true;
}

function setRadio(v) {
  for (const r of document.querySelectorAll('input[name="privacy_mode"]')) r.checked = r.value === v;
}

export function applySettingsForm(s) {
  $('ats-provider').value = s.ats_provider || 'none';
  showZohoCardFor($('ats-provider').value);
  $('save-location').value = s.save_location ?? '';
  $('private-save-location').value = s.private_save_location ?? '';
  show($('private-same-btn'), $('private-save-location').value !== '');
  $('auto-save').checked = !!s.auto_save;
  $('auto-detect').checked = !!s.auto_detect;
  $('consent-notice').checked = !!s.consent_notice;
  $('meeting-language').value = s.meeting_language ?? '';
  setRadio(s.privacy_mode);
  $('byok-provider').value = s.byok_provider ?? '';
  const provider = $('byok-provider').value || 'anthropic';
  $('byok-model').value = s.byok_model ? s.byok_model : (DEFAULT_BYOK_MODELS[provider] ?? '');
  $('byok-base-url').value = s.byok_base_url ?? '';
  refreshByokPanel();
  $('dictation-enabled').checked = !!s.dictation_enabled;
  dictation.currentShortcut = s.dictation_shortcut ? s.dictation_shortcut : 'Ctrl+Shift+Space';
  $('dictation-language').value = s.dictation_language ?? '';
  $('dictation-quality').value = s.dictation_quality ? s.dictation_quality : 'fast';
  $('dictation-vocabulary').value = s.dictation_vocabulary ?? '';
  $('dictation-learn').checked = !!s.dictation_learn;
  $('dictation-engine').value = s.dictation_engine ? s.dictation_engine : 'local';
  $('dictation-byok-provider').value = s.dictation_byok_provider ? s.dictation_byok_provider : 'anthropic';
  let polish = s.dictation_polish ?? '';
  if (polish === 'ai') polish = s.privacy_mode === 'byo_api' ? 'byo' : 'local_ai';
  if (polish === '') polish = 'basic';
  $('dictation-polish').value = polish;
  refreshDictationKeyFields();
  drawShortcutPanel();
}

export async function loadSettingsForm() {
  const s = await invoke('get_settings');
  applySettingsForm(s);
  form.warnedFolder = s.cloud_warning_shown_for ?? '';
  form.loaded = true;
  await checkCloudSync(s.save_location ?? '');
}

export async function checkCloudSync(folder) {
  const warning = $('cloud-warning');
  show(warning, false);
  if (!folder || folder === form.warnedFolder) return;
  let service;
  try {
    service = await invoke('cloud_sync_service', { path: folder });
  } catch (_) {
    return;
  }
  if (!service) return;
  setText(warning, 'Heads-up: this folder is synced to ' + service + '. Recordings are made and processed on ' +
    'this computer, but ' + service + " also backs them up to the cloud, so they're not fully private. " +
    'Choose a folder outside ' + service + ' if that matters.');
  show(warning, true);
  form.warnedFolder = folder;
  await saveSettingsForm();
}

async function pickFolder(fieldId) {
  let folder;
  try {
    folder = await invoke('pick_save_folder');
  } catch (_) {
    return;
  }
  if (!folder) return;
  $(fieldId).value = folder;
  if (fieldId === 'private-save-location') show($('private-same-btn'), true);
  if (!(await saveSettingsForm())) return;
  await checkCloudSync(folder);
  await refreshRecentRecordings();
}

async function usePrivateSame() {
  $('private-save-location').value = '';
  show($('private-same-btn'), false);
  if (!(await saveSettingsForm())) return;
  await refreshRecentRecordings();
}

export function wireSettingsForm() {
  for (const id of ['auto-save', 'auto-detect', 'consent-notice', 'meeting-language', 'byok-model', 'byok-base-url',
    'dictation-quality', 'dictation-language', 'dictation-learn']) {
    $(id).addEventListener('change', () => saveSettingsForm());
  }
  $('browse-btn').addEventListener('click', () => pickFolder('save-location'));
  $('private-browse-btn').addEventListener('click', () => pickFolder('private-save-location'));
  $('private-same-btn').addEventListener('click', usePrivateSame);
  for (const a of document.querySelectorAll('a[data-external]')) {
    a.addEventListener('click', (ev) => {
      ev.preventDefault();
      openUrl(a.href).catch(() => {});
    });
  }
}
