// Saved recording panel, speakers editor, name picker and the applicant-tracking box.
import { invoke, errorText, revealItem } from './bridge.js';
import { $, setText, show, make } from './dom.js';
import { page } from './state.js';

const SPEAKER_COLOURS = ['#1f3a68', '#2e7d6b', '#a0522d', '#6a4c93', '#b03a5b', '#4a6fa5'];

const editor = {
  turns: [],
  suggestions: [],
  changed: false,
  colourOrder: [],
  marked: null,
  picker: null,   // {kind, label?, index?, offset?, actions}
};
const player = new Audio();

// Applicant-tracking statuses by recording folder; the box shows only the shown recording's.
const atsByFolder = new Map();
let atsBoxFolder = '';

export function colourFor(name) {
  let i = editor.colourOrder.indexOf(name);
  if (i < 0) {
    editor.colourOrder.push(name);
    i = editor.colourOrder.length - 1;
  }
  return SPEAKER_COLOURS[i % SPEAKER_COLOURS.length];
}

// Seconds of a turn time text: "mm:ss" or "h:mm:ss".
export function turnSeconds(at) {
  const parts = String(at).split(':').map((x) => Number(x));
  if (parts.length === 3) return parts[0] * 3600 + parts[1] * 60 + parts[2];
  if (parts.length === 2) return parts[0] * 60 + parts[1];
  return Number(at) || 0;
}

function setShownFolder(folder) {
  page.shownFolder = folder;
  setText($('saved-path'), folder);
  syncAtsBox();
}

// The recording was saved in another folder than the one shown (its save folder couldn't be written).
export function showSavedFolder(folder) {
  if (page.lastRecording) page.lastRecording = { ...page.lastRecording, folder };
  setShownFolder(folder);
}

export function showSavedRecording(info) {
  setShownFolder(info.folder);
  const title = info.meeting_subject ?? info.meeting_window_title;
  const meeting = $('saved-meeting');
  if (title) {
    const who = Array.isArray(info.meeting_attendees) && info.meeting_attendees.length
      ? ' — with ' + info.meeting_attendees.join(', ') : '';
    setText(meeting, title + who);
    show(meeting, true);
  } else {
    show(meeting, false);
  }
  show($('saved-panel'), true);
}

// Shows a recording picked from the recent list in the saved panel (its transcript follows).
export function showRecentEntry(folder) {
  setShownFolder(folder);
  show($('saved-meeting'), false);
}

export async function openSpeakersEditor(folder) {
  page.editorFolder = folder;
  editor.changed = false;
  editor.colourOrder = [];
  setText($('speakers-status'), '');
  try {
    await reloadSpeakersEditor(null);
  } catch (_) {
    return;
  }
  if (page.editorFolder !== folder) return;
  if (editor.turns.length > 0) {
    // The panel always shows the recording whose transcript is open.
    if (page.shownFolder !== folder) showRecentEntry(folder);
    const box = $('speakers-box');
    box.hidden = true;
    void box.offsetWidth;
    box.hidden = false;
    show($('saved-panel'), true);
    box.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
  }
}

export async function reloadSpeakersEditor(mark) {
  const folder = page.editorFolder;
  const turns = await invoke('transcript_turns', { folder });
  const suggestions = await invoke('speaker_suggestions', { folder });
  if (page.editorFolder !== folder) return;
  editor.turns = Array.isArray(turns) ? turns : [];
  editor.suggestions = Array.isArray(suggestions) ? suggestions : [];
  editor.marked = mark ?? null;
  drawChips();
  drawTurns(editor.marked);
}

function wordCount(text) {
  return String(text).split(/\s+/).filter(Boolean).length;
}

function drawChips() {
  const stats = $('speaker-stats');
  const counts = new Map();
  for (const t of editor.turns) counts.set(t.label, (counts.get(t.label) || 0) + wordCount(t.text));
  let total = 0;
  for (const c of counts.values()) total += c;
  if (total === 0) total = 1;
  const chips = [];
  for (const [label, count] of counts) {
    const chip = make('button', 'stat-chip');
    chip.type = 'button';
    chip.style.setProperty('--speaker', colourFor(label));
    chip.title = 'Rename every line of ' + label;
    const share = (count / total) * 100;
    chip.append(make('span', 'stat-name', label), ' ', make('span', 'stat-pct', Math.round(share) + '%'));
    const bar = make('span', 'stat-bar');
    bar.style.width = share + '%';
    chip.append(bar);
    chip.addEventListener('click', () => openNamePicker(chip, { kind: 'speaker', label }));
    chips.push(chip);
  }
  stats.replaceChildren(...chips);
}

// Cuts a turn's text into words and white space; each word knows its offset in code points.
export function splitWords(text) {
  const pieces = [];
  let offset = 0;
  for (const token of String(text).split(/(\s+)/)) {
    if (token === '') continue;
    const isSpace = /^\s+$/.test(token);
    pieces.push({ token, offset, isSpace });
    offset += Array.from(token).length;
  }
  return pieces;
}

function drawTurns(mark) {
  const view = $('transcript-view');
  const paras = editor.turns.map((turn, index) => {
    const p = make('p', 'turn');
    p.dataset.index = String(index);
    const play = make('button', 'play-btn', '▶');
    play.type = 'button';
    play.title = 'Hear this line';
    play.addEventListener('click', () => playTurn(index, play));
    const who = make('button', 'who', turn.label);
    who.type = 'button';
    who.title = 'Change who said this';
    who.style.color = colourFor(turn.label);
    if (mark != null && turn.label === mark) who.classList.add('changed');
    who.addEventListener('click', () => openNamePicker(who, { kind: 'turn', index, label: turn.label }));
    const text = make('span', 'turn-text');
    for (const piece of splitWords(turn.text)) {
      if (piece.isSpace) {
        text.append(piece.token);
        continue;
      }
      const w = make('span', 'word', piece.token);
      w.dataset.offset = String(piece.offset);
      if (piece.offset > 0) {
        w.addEventListener('click', () => openNamePicker(w, { kind: 'split', index, offset: piece.offset }));
      }
      text.append(w);
    }
    const edit = make('button', 'edit-btn', '✎');
    edit.type = 'button';
    edit.title = 'Correct the words of this line';
    edit.addEventListener('click', () => editTurnText(index, p));
    p.append(play, make('span', 'at', turn.at), who, ' ', text, ' ', edit);
    return p;
  });
  view.replaceChildren(...paras);
}

export async function playTurn(index, button) {
  const turns = editor.turns;
  const start = turnSeconds(turns[index].at);
  let end = start + 10;
  for (let i = index + 1; i < turns.length; i++) {
    const t = turnSeconds(turns[i].at);
    if (t > start) {
      end = t;
      break;
    }
  }
  player.pause();
  try {
    const url = await invoke('audio_clip', { folder: page.editorFolder, startSecs: start, endSecs: end });
    player.src = url;
    for (const b of $('transcript-view').querySelectorAll('.play-btn')) b.classList.remove('playing');
    button.classList.add('playing');
    player.onended = () => button.classList.remove('playing');
    await player.play();
  } catch (e) {
    button.classList.remove('playing');
    setText($('speakers-status'), errorText(e));
  }
}

export function editTurnText(index, para) {
  closeNamePicker();
  const turn = editor.turns[index];
  const box = make('div', 'turn-edit');
  const area = document.createElement('textarea');
  area.value = turn.text;
  area.rows = Math.min(8, Math.max(2, Math.ceil(Array.from(turn.text).length / 60)));
  const actions = make('div', 'turn-edit-actions');
  const save = make('button', 'btn-primary', 'Save');
  save.type = 'button';
  const cancel = make('button', 'btn-ghost', 'Cancel');
  cancel.type = 'button';
  actions.append(save, cancel);
  box.append(area, actions);
  para.querySelector('.turn-text').replaceWith(box);
  const editBtn = para.querySelector('.edit-btn');
  if (editBtn) editBtn.remove();
  area.focus();

  cancel.addEventListener('click', () => drawTurns(null));
  area.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      drawTurns(null);
    } else if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) {
      ev.preventDefault();
      save.click();
    }
  });
  save.addEventListener('click', async () => {
    if (area.value.trim() === String(turn.text).trim()) {
      drawTurns(null);
      return;
    }
    save.disabled = true;
    let learned;
    try {
      learned = await invoke('edit_turn', { folder: page.editorFolder, index, text: area.value });
    } catch (e) {
      setText($('speakers-status'), errorText(e));
      save.disabled = false;
      return;
    }
    editor.changed = true;
    try {
      await reloadSpeakersEditor(null);
    } catch (e) {
      setText($('speakers-status'), errorText(e));
      return;
    }
    const pairs = Array.isArray(learned) ? learned : [];
    setText($('speakers-status'), pairs.length
      ? 'Saved. Learned for next time: ' + pairs.map((p) => p[0] + ' → ' + p[1]).join(', ') + '.'
      : 'Saved.');
  });
}

function renamingAction(folder, label) {
  return {
    text: 'Every "' + label + '" line',
    run: (name) => invoke('rename_speakers', { folder, names: { [label]: name } }),
  };
}

function pickerActions(target) {
  const folder = page.editorFolder;
  if (target.kind === 'speaker') return [renamingAction(folder, target.label)];
  if (target.kind === 'split') {
    return [{
      text: 'New line from this word',
      run: (name) => invoke('split_turn', { folder, index: target.index, atChar: target.offset, name }),
    }];
  }
  return [
    { text: 'Only this line', run: (name) => invoke('rename_turn', { folder, index: target.index, name }) },
    renamingAction(folder, target.label),
  ];
}

function drawSuggestions() {
  const query = $('picker-input').value.trim().toLowerCase();
  const items = editor.suggestions
    .filter((name) => query === '' || String(name).toLowerCase().includes(query))
    .map((name) => {
      const li = make('li');
      const b = make('button', 'suggestion', name);
      b.type = 'button';
      b.style.borderLeftColor = colourFor(name);
      b.addEventListener('click', () => {
        $('picker-input').value = name;
        const t = editor.picker;
        if (t && t.actions.length === 1) runPickerAction(t.actions[0]);
        else $('picker-input').focus();
      });
      li.append(b);
      return li;
    });
  $('picker-suggestions').replaceChildren(...items);
}

export function openNamePicker(el, target) {
  const actions = pickerActions(target);
  editor.picker = { ...target, actions };
  setText($('picker-title'), target.kind === 'split' ? 'Who starts speaking here?'
    : target.kind === 'speaker' ? 'Who is "' + target.label + '"?' : 'Who said this?');
  $('picker-input').value = '';
  drawSuggestions();
  const buttons = actions.map((a, i) => {
    const b = make('button', i === actions.length - 1 ? 'save-names-btn' : '', a.text);
    b.type = 'button';
    b.addEventListener('click', () => runPickerAction(a));
    return b;
  });
  $('picker-actions').replaceChildren(...buttons);
  const panel = $('saved-panel').getBoundingClientRect();
  const r = el.getBoundingClientRect();
  const picker = $('name-picker');
  picker.style.top = (r.bottom - panel.top + 4) + 'px';
  picker.style.left = Math.max(8, Math.min(r.left - panel.left, panel.width - 268)) + 'px';
  show(picker, true);
  $('picker-input').focus();
}

export function closeNamePicker() {
  show($('name-picker'), false);
  editor.picker = null;
}

export async function runPickerAction(action) {
  const name = $('picker-input').value.trim();
  if (!name) {
    $('picker-input').focus();
    return;
  }
  try {
    await action.run(name);
  } catch (e) {
    setText($('speakers-status'), errorText(e));
    return;
  }
  editor.changed = true;
  closeNamePicker();
  try {
    await reloadSpeakersEditor(name);
  } catch (e) {
    setText($('speakers-status'), errorText(e));
    return;
  }
  setText($('speakers-status'), 'Saved.');
}

async function speakersDone() {
  closeNamePicker();
  if (!editor.changed) {
    show($('speakers-box'), false);
    return;
  }
  const btn = $('speakers-done-btn');
  btn.disabled = true;
  setText($('speakers-status'), 'Saving…');
  try {
    const status = await invoke('sync_speakers_to_zoho', { folder: page.editorFolder });
    setText($('speakers-status'), status == null ? 'Changes saved in the transcript and summary.'
      : status.state === 'sent' ? 'Changes saved. Zoho updated with the new version.'
        : 'Changes saved. Zoho: ' + (status.detail ?? ''));
    editor.changed = false;
  } catch (e) {
    setText($('speakers-status'), "Couldn't update Zoho: " + errorText(e));
  }
  btn.disabled = false;
}

function speakersLater() {
  closeNamePicker();
  player.pause();
  show($('speakers-box'), false);
  if (editor.changed) {
    editor.changed = false;
    invoke('sync_speakers_to_zoho', { folder: page.editorFolder }).catch(() => {});
  }
}

function drawAtsBox(folder, status) {
  atsBoxFolder = folder;
  setText($('ats-text'), status.detail);
  const send = $('ats-send-btn');
  show(send, status.state === 'ask' || status.state === 'failed');
  setText(send, status.state === 'failed' ? 'Try again' : 'Send to Zoho');
  show($('ats-skip-btn'), status.state === 'ask');
  show($('ats-box'), true);
}

// The box belongs to one recording: it shows only while that recording is the one in the panel.
function syncAtsBox() {
  const status = atsByFolder.get(page.shownFolder);
  if (status) drawAtsBox(page.shownFolder, status);
  else {
    atsBoxFolder = '';
    show($('ats-box'), false);
  }
}

export function showAtsStatus(p) {
  if (!p || typeof p.folder !== 'string') return;
  atsByFolder.set(p.folder, { state: p.state, detail: p.detail });
  if (p.folder === page.shownFolder) drawAtsBox(p.folder, atsByFolder.get(p.folder));
}

async function atsSend() {
  const folder = atsBoxFolder;
  if (!folder) return;
  const btn = $('ats-send-btn');
  btn.disabled = true;
  setText($('ats-text'), 'Sending to Zoho Recruit…');
  try {
    await invoke('push_to_zoho', { folder });
  } catch (e) {
    setText($('ats-text'), "Couldn't send: " + errorText(e));
  }
  btn.disabled = false;
}

function atsSkip() {
  setText($('ats-text'), 'Not sent to Zoho.');
  show($('ats-send-btn'), false);
  show($('ats-skip-btn'), false);
  if (atsBoxFolder) atsByFolder.set(atsBoxFolder, { state: 'skipped', detail: 'Not sent to Zoho.' });
}

async function openFolder() {
  const folder = page.shownFolder || page.editorFolder || (page.lastRecording && page.lastRecording.folder);
  if (!folder) return;
  try {
    await revealItem(folder);
  } catch (e) {
    setText($('saved-path'), "Couldn't open folder: " + errorText(e));
  }
}

export function wireSpeakers() {
  $('speakers-done-btn').addEventListener('click', speakersDone);
  $('speakers-later-btn').addEventListener('click', speakersLater);
  $('ats-send-btn').addEventListener('click', atsSend);
  $('ats-skip-btn').addEventListener('click', atsSkip);
  $('open-folder-btn').addEventListener('click', openFolder);
  const input = $('picker-input');
  input.addEventListener('input', drawSuggestions);
  input.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape') {
      ev.preventDefault();
      closeNamePicker();
    } else if (ev.key === 'Enter') {
      ev.preventDefault();
      const t = editor.picker;
      if (t && t.actions.length) runPickerAction(t.actions[t.actions.length - 1]);
    }
  });
  document.addEventListener('mousedown', (ev) => {
    if ($('name-picker').hidden) return;
    const inside = (id) => $(id).contains(ev.target);
    if (!inside('name-picker') && !inside('transcript-view') && !inside('speaker-stats')) closeNamePicker();
  });
}
