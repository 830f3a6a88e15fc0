// "Dictate anywhere" card: the switch, the shortcut box and its capture, languages, engine and
// rewrite keys, vocabulary and learning.
import { invoke, errorText } from './bridge.js';
import { $, setText, show, make } from './dom.js';

export const DEFAULT_SHORTCUT = 'Ctrl+Shift+Space';
const DEFAULT_HINT = 'Hold it and speak, let go to type. Tap it once for hands-free.';

export const KEY_DISPLAY_NAMES = {
  Super: 'Win', Win: 'Windows key', LWin: 'Windows key', RWin: 'Right Windows key',
  LCtrl: 'Left Ctrl', RCtrl: 'Right Ctrl', LShift: 'Left Shift', RShift: 'Right Shift',
  LAlt: 'Left Alt', RAlt: 'Right Alt',
};
const CAPTURE_CODE_NAMES = {
  ControlLeft: 'LCtrl', ControlRight: 'RCtrl', ShiftLeft: 'LShift', ShiftRight: 'RShift',
  AltLeft: 'LAlt', AltRight: 'RAlt', MetaLeft: 'LWin', MetaRight: 'RWin',
  ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right', ContextMenu: 'Menu', Escape: 'Esc',
};
const SELF_NAMED_CODES = new Set(['Space', 'Enter', 'Tab', 'Backspace', 'CapsLock', 'Insert', 'Delete', 'Home',
  'End', 'PageUp', 'PageDown', 'Pause', 'ScrollLock', 'PrintScreen']);
const MODIFIERS = {
  LCtrl: ['Ctrl', 0], RCtrl: ['Ctrl', 0], LAlt: ['Alt', 1], RAlt: ['Alt', 1],
  LShift: ['Shift', 2], RShift: ['Shift', 2], LWin: ['Win', 3], RWin: ['Win', 3],
};
const ENGINE_LABELS = { openai: 'OpenAI', groq: 'Groq', mistral: 'Mistral' };

export const dictation = {
  currentShortcut: DEFAULT_SHORTCUT,
  capturing: false,
  held: new Set(),
  pressed: [],
  pendingVocabulary: null, // words learned while the user was typing in the field
};
let saveForm = async () => false;
let captureSerial = 0;
let savedFlashTimer = null;

export function displayNames(text) {
  return String(text).split('+').filter((p) => p !== '').map((p) => {
    if (Object.prototype.hasOwnProperty.call(KEY_DISPLAY_NAMES, p)) return KEY_DISPLAY_NAMES[p];
    if (p.startsWith('Key')) return p.slice(3);
    if (p.startsWith('Digit')) return p.slice(5);
    return p;
  });
}

export function drawKeycaps(text) {
  const names = displayNames(text);
  const area = $('shortcut-keys');
  if (!names.length) {
    area.replaceChildren(make('span', 'shortcut-waiting', 'Press any key…'));
    return;
  }
  const parts = [];
  names.forEach((n, i) => {
    if (i > 0) parts.push(make('span', 'shortcut-plus', '+'));
    parts.push(make('kbd', 'keycap', n));
  });
  area.replaceChildren(...parts);
}

export function drawShortcutPanel() {
  const label = displayNames(dictation.currentShortcut).join(' + ');
  for (const el of document.querySelectorAll('.shortcut-label')) setText(el, label);
  const on = $('dictation-enabled').checked;
  show($('dictation-card'), on);
  if (dictation.capturing) return;
  drawKeycaps(dictation.currentShortcut);
  $('shortcut-panel').classList.toggle('off', !on);
  setText($('shortcut-state'), on ? 'Ready' : 'Dictation off');
}

export function captureKeyName(ev) {
  const code = ev.code || '';
  if (Object.prototype.hasOwnProperty.call(CAPTURE_CODE_NAMES, code)) return CAPTURE_CODE_NAMES[code];
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  if (SELF_NAMED_CODES.has(code)) return code;
  return 'VK' + ev.keyCode;
}

export function captureLabel(names) {
  if (names.length === 1) return names[0];
  const ranked = names.map((n, i) => ({ n, i, rank: MODIFIERS[n] ? MODIFIERS[n][1] : 4 }));
  ranked.sort((a, b) => a.rank - b.rank || a.i - b.i);
  const out = [];
  for (const { n } of ranked) {
    const name = MODIFIERS[n] ? MODIFIERS[n][0] : n;
    if (!out.includes(name)) out.push(name);
  }
  return out.join('+');
}

function startCapture() {
  dictation.capturing = true;
  const serial = ++captureSerial;
  dictation.held.clear();
  dictation.pressed = [];
  const panel = $('shortcut-panel');
  panel.classList.remove('off');
  panel.classList.add('listening');
  setText($('shortcut-state'), 'Listening');
  drawKeycaps('');
  const btn = $('shortcut-change-btn');
  setText(btn, 'Cancel');
  setText($('shortcut-hint'), 'Press the key or keys you want (F9, Right Alt, the Windows key, Ctrl + Space…), ' +
    'then let go. Esc to cancel.');
  show($('dictation-shortcut-error'), false);
  btn.blur();
  invoke('record_shortcut').then((answer) => {
    if (!dictation.capturing || serial !== captureSerial) return;
    if (answer) acceptShortcut(String(answer));
    else endShortcutCapture(null);
  }, (e) => {
    if (!dictation.capturing || serial !== captureSerial) return;
    endShortcutCapture(errorText(e));
  });
}

export function acceptShortcut(text) {
  dictation.currentShortcut = text;
  const wasOff = !$('dictation-enabled').checked;
  if (wasOff) $('dictation-enabled').checked = true;
  endShortcutCapture(wasOff ? 'Saved, and dictation is now on. Try it in any app.' : 'Saved. Try it in any app.');
  const panel = $('shortcut-panel');
  panel.classList.add('saved');
  if (savedFlashTimer !== null) clearTimeout(savedFlashTimer);
  savedFlashTimer = setTimeout(() => {
    savedFlashTimer = null;
    panel.classList.remove('saved');
  }, 1200);
  saveForm();
}

export function endShortcutCapture(hint) {
  dictation.capturing = false;
  captureSerial++;
  dictation.held.clear();
  dictation.pressed = [];
  $('shortcut-panel').classList.remove('listening');
  setText($('shortcut-change-btn'), 'Change shortcut');
  setText($('shortcut-hint'), hint || DEFAULT_HINT);
  drawShortcutPanel();
  invoke('cancel_shortcut_recording').catch(() => {});
}

function onCaptureKeyDown(ev) {
  if (!dictation.capturing) return;
  ev.preventDefault();
  ev.stopImmediatePropagation();
  const name = captureKeyName(ev);
  dictation.held.add(name);
  if (!dictation.pressed.includes(name)) dictation.pressed.push(name);
  drawKeycaps(captureLabel(dictation.pressed));
}

function onCaptureKeyUp(ev) {
  if (!dictation.capturing || !dictation.pressed.length) return;
  ev.preventDefault();
  ev.stopImmediatePropagation();
  dictation.held.delete(captureKeyName(ev));
  if (dictation.held.size > 0) return;
  const label = captureLabel(dictation.pressed);
  if (label === 'Esc') endShortcutCapture(null);
  else acceptShortcut(label);
}

export async function refreshDictationKeyFields() {
  const engine = $('dictation-engine').value || 'local';
  const cloud = engine !== 'local';
  show($('dictation-engine-key'), cloud);
  show($('dictation-quality-field'), !cloud);
  if (cloud) {
    setText($('dictation-engine-note'), 'Each dictation clip is sent to ' + (ENGINE_LABELS[engine] ?? engine) +
      ' under your own account, and their privacy terms apply. Meetings are never sent: they stay on this computer.');
    let has = false;
    try {
      has = await invoke('has_stt_key', { engine });
    } catch (_) {
      has = false;
    }
    setText($('dictation-engine-key-status'), has ? '— key saved ✓' : '— no key saved');
  }
  const byo = $('dictation-polish').value === 'byo';
  show($('dictation-ai-field'), byo);
  if (byo) {
    let has = false;
    try {
      has = await invoke('has_byok_key', { provider: $('dictation-byok-provider').value });
    } catch (_) {
      has = false;
    }
    setText($('dictation-ai-key-status'), has ? '— key saved ✓' : '— no key saved for this provider');
  }
}

export async function fillDictationLanguages() {
  const langs = await invoke('supported_languages');
  const list = $('dictation-language');
  const current = list.value;
  const auto = make('option', null, 'Detect automatically');
  auto.value = 'auto';
  list.append(auto);
  for (const l of langs) {
    const o = make('option', null, l.english_name === l.native_name ? l.english_name
      : l.english_name + ' (' + l.native_name + ')');
    o.value = l.code;
    list.append(o);
  }
  list.value = current;
}

// Words learned by the program: shown at once, unless the user is typing in the field; then they
// are merged into what was typed when the field loses the focus, so no typed word is lost.
export function mergeVocabulary(typed, learned) {
  const words = (t) => String(t).split(',').map((w) => w.trim()).filter(Boolean);
  const have = new Set(words(typed).map((w) => w.toLowerCase()));
  const extra = words(learned).filter((w) => !have.has(w.toLowerCase()));
  if (!extra.length) return typed;
  const base = typed.trim().replace(/,\s*$/, '');
  return (base ? base + ', ' : '') + extra.join(', ');
}

function onVocabularyEvent(text) {
  const field = $('dictation-vocabulary');
  if (document.activeElement === field) {
    dictation.pendingVocabulary = String(text ?? '');
    return;
  }
  field.value = String(text ?? '');
}

function takePendingVocabulary(typedChanged) {
  const field = $('dictation-vocabulary');
  const pending = dictation.pendingVocabulary;
  if (pending === null) return;
  dictation.pendingVocabulary = null;
  field.value = typedChanged ? mergeVocabulary(field.value, pending) : pending;
}

export function wireDictationSettings(save) {
  saveForm = save;
  window.addEventListener('keydown', onCaptureKeyDown, true);
  window.addEventListener('keyup', onCaptureKeyUp, true);
  $('shortcut-change-btn').addEventListener('click', () => {
    if (dictation.capturing) endShortcutCapture(null);
    else startCapture();
  });
  $('dictation-enabled').addEventListener('change', () => {
    show($('dictation-shortcut-error'), false);
    drawShortcutPanel();
    saveForm();
  });
  for (const id of ['dictation-engine', 'dictation-polish', 'dictation-byok-provider']) {
    $(id).addEventListener('change', () => {
      refreshDictationKeyFields();
      saveForm();
    });
  }
  const vocab = $('dictation-vocabulary');
  vocab.addEventListener('change', () => {
    takePendingVocabulary(true);
    saveForm();
  });
  vocab.addEventListener('blur', () => takePendingVocabulary(false));

  $('dictation-engine-key-save').addEventListener('click', async () => {
    const field = $('dictation-engine-key-input');
    try {
      await invoke('set_stt_key', { engine: $('dictation-engine').value, key: field.value });
    } catch (e) {
      setText($('dictation-engine-key-status'), '— ' + errorText(e));
      return;
    }
    field.value = '';
    refreshDictationKeyFields();
  });
  $('dictation-engine-key-clear').addEventListener('click', async () => {
    try {
      await invoke('clear_stt_key', { engine: $('dictation-engine').value });
    } catch (_) {
      return;
    }
    refreshDictationKeyFields();
  });
  $('dictation-ai-key-save').addEventListener('click', async () => {
    const field = $('dictation-ai-key-input');
    try {
      await invoke('set_byok_key', { provider: $('dictation-byok-provider').value, key: field.value });
    } catch (e) {
      setText($('dictation-ai-key-status'), '— ' + errorText(e));
      return;
    }
    field.value = '';
    refreshDictationKeyFields();
  });
}

export function onShortcutRecording(text) {
  if (dictation.capturing) drawKeycaps(String(text ?? ''));
}

export function onShortcutError(text) {
  const el = $('dictation-shortcut-error');
  setText(el, text);
  show(el, true);
}

export { onVocabularyEvent };
