// "Meeting summary & privacy" and "Meeting language" cards.
import { invoke, errorText } from './bridge.js';
import { $, setText, show, make } from './dom.js';
import { refreshModelHint } from './record.js';

export const DEFAULT_BYOK_MODELS = {
  anthropic: 'claude-sonnet-5-5',
  openai: 'gpt-6.1-sol',
  gemini: 'gemini-3.8-flash',
  deepseek: 'deepseek-v4-flash',
  mistral: 'mistral-medium-latest',
  qwen: 'qwen-plus',
  glm: 'glm-5.1',
  openai_compatible: '',
};

let saveForm = async () => false;

const provider = () => $('byok-provider').value || 'anthropic';

function privacyValue() {
  const r = document.querySelector('input[name="privacy_mode"]:checked');
  return r ? r.value : '';
}

export async function fillMeetingLanguages() {
  const langs = await invoke('supported_languages');
  const list = $('meeting-language');
  const auto = make('option', null, 'Auto-detect (' + langs.map((l) => l.english_name).join(' / ') + ')');
  auto.value = 'auto';
  list.append(auto);
  for (const l of langs) {
    const o = make('option', null, l.native_name === l.english_name ? l.english_name
      : l.native_name + ' (' + l.english_name + ')');
    o.value = l.code;
    list.append(o);
  }
}

export function showByokResult(text) {
  const r = $('byok-result');
  setText(r, text);
  show(r, text !== '');
}

export async function refreshByokKeyStatus() {
  const p = provider();
  let has = false;
  try {
    has = await invoke('has_byok_key', { provider: p });
  } catch (_) {
    has = false;
  }
  if (p !== provider()) return;
  setText($('byok-key-status'), has ? '— key saved ✓'
    : p === 'openai_compatible' ? '— none saved (optional for local servers)' : '— no key saved');
  $('byok-clear-key-btn').disabled = !has;
}

export function refreshByokPanel() {
  const byo = privacyValue() === 'byo_api';
  show($('byok-panel'), byo);
  const compatible = provider() === 'openai_compatible';
  show($('byok-base-url-field'), compatible);
  $('byok-model').placeholder = compatible ? 'e.g. llama3.1, openrouter/auto' : '';
  if (byo) refreshByokKeyStatus();
}

export function wirePrivacy(save) {
  saveForm = save;
  for (const r of document.querySelectorAll('input[name="privacy_mode"]')) {
    r.addEventListener('change', () => {
      refreshByokPanel();
      refreshModelHint();
      saveForm();
    });
  }
  // An info badge explains its choice; a click on it must not select the choice.
  for (const b of document.querySelectorAll('.info')) {
    b.addEventListener('click', (ev) => ev.preventDefault());
  }
  $('byok-provider').addEventListener('change', () => {
    $('byok-model').value = DEFAULT_BYOK_MODELS[provider()] ?? '';
    showByokResult('');
    refreshByokPanel();
    saveForm();
  });
  $('byok-save-key-btn').addEventListener('click', async () => {
    const field = $('byok-key');
    try {
      await invoke('set_byok_key', { provider: provider(), key: field.value });
      field.value = '';
      showByokResult('');
    } catch (e) {
      showByokResult(errorText(e));
    }
    await refreshByokKeyStatus();
  });
  $('byok-clear-key-btn').addEventListener('click', async () => {
    try {
      await invoke('clear_byok_key', { provider: provider() });
      showByokResult('');
    } catch (e) {
      showByokResult(errorText(e));
    }
    await refreshByokKeyStatus();
  });
  $('byok-test-btn').addEventListener('click', async () => {
    const btn = $('byok-test-btn');
    btn.disabled = true;
    showByokResult('Testing…');
    try {
      const answer = await invoke('test_byok_connection',
        { provider: provider(), model: $('byok-model').value, baseUrl: $('byok-base-url').value });
      showByokResult(answer == null ? '' : String(answer));
    } catch (e) {
      showByokResult(errorText(e));
    }
    btn.disabled = false;
  });
}
