// The speaker editor's commands through the real program's bridge (window.parlavine.invoke), on a
// recording folder inside the save location. Runs under scripts/test-env.sh.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startSession } from '../../tests/webdriver/webdriver.mjs';

const BIN = process.env.PARLAVINE_BIN;
let s;
let folder;
const dataDir = () => path.join(process.env.XDG_DATA_HOME, 'com.parlavine.app');
const transcript = () => fs.readFileSync(path.join(folder, 'transcript.md'), 'utf8');

const TRANSCRIPT =
  '# Sync\n\n**Call:** MS Teams  \n**Participants:** You, Ana  \n**Recorded:** 2025-03-14 09.05 AM\n\n---\n\n' +
  '**[00:01] Ana:** Hello there, we met Jon today.\n\n**[00:05] You:** Hi Ana.\n\n';

before(async () => {
  assert.ok(BIN, 'PARLAVINE_BIN is not set');
  assert.ok(process.env.DISPLAY && process.env.XDG_DATA_HOME, 'run under scripts/test-env.sh');
  fs.rmSync(dataDir(), { recursive: true, force: true });
  s = await startSession(BIN);
  const settings = (await s.invoke('get_settings')).ok;
  delete settings.learned_fixes;
  settings.save_location = path.join(process.env.HOME, 'Calls');
  assert.deepEqual(await s.invoke('save_settings', { settings }), { ok: null });
  folder = path.join(settings.save_location, '2025-03-14 09.05 AM - Teams - Sync');
  fs.mkdirSync(folder, { recursive: true });
});

after(async () => {
  if (s) await s.close();
});

const reset = () => {
  fs.writeFileSync(path.join(folder, 'transcript.md'), TRANSCRIPT);
  fs.writeFileSync(path.join(folder, 'summary.md'), 'Ana asked You about Jon.');
};

test('transcript_turns', async () => {
  reset();
  assert.deepEqual(await s.invoke('transcript_turns', { folder }), {
    ok: [{ at: '00:01', label: 'Ana', text: 'Hello there, we met Jon today.' }, { at: '00:05', label: 'You', text: 'Hi Ana.' }],
  });
  assert.deepEqual(await s.invoke('transcript_turns', { folder: path.join(folder, 'nope') }),
                   { err: 'No such file or directory (os error 2)' });
});

test('transcript_speakers', async () => {
  reset();
  assert.deepEqual(await s.invoke('transcript_speakers', { folder }), {
    ok: [{ label: 'Ana', turns: 1, sample_at: '00:01', sample: 'Hello there, we met Jon today.' },
         { label: 'You', turns: 1, sample_at: '00:05', sample: 'Hi Ana.' }],
  });
});

test('rename_turn', async () => {
  reset();
  assert.deepEqual(await s.invoke('rename_turn', { folder, index: 1, name: ' **Me** ' }), { ok: null });
  assert.match(transcript(), /\*\*\[00:05\] Me:\*\* Hi Ana\.\n/);
  assert.deepEqual(await s.invoke('rename_turn', { folder, index: 2, name: 'Bo' }),
                   { err: 'That line is no longer in the transcript' });
});

test('split_turn', async () => {
  reset();
  assert.deepEqual(await s.invoke('split_turn', { folder, index: 0, atChar: 13, name: 'Bo' }), { ok: null });
  assert.match(transcript(), /\*\*\[00:01\] Ana:\*\* Hello there,\n\n\*\*\[00:01\] Bo:\*\* we met Jon today\.\n/);
  assert.deepEqual(await s.invoke('split_turn', { folder, index: 0, atChar: 0, name: 'Bo' }),
                   { err: 'Click inside the line, where the other person starts speaking' });
});

test('rename_speakers', async () => {
  reset();
  assert.deepEqual(await s.invoke('rename_speakers', { folder, names: { Ana: 'You', You: 'Ana' } }), { ok: null });
  assert.match(transcript(), /\*\*Participants:\*\* Ana, You  \n/);
  assert.equal(fs.readFileSync(path.join(folder, 'summary.md'), 'utf8'), 'You asked Ana about Jon.');
});

test('edit_turn', async () => {
  reset();
  assert.deepEqual(await s.invoke('edit_turn', { folder, index: 0, text: 'Hello there, we met  John today.' }),
                   { ok: [['Jon', 'John']] });
  assert.match(transcript(), /\*\*\[00:01\] Ana:\*\* Hello there, we met John today\.\n/);
  const stored = JSON.parse(fs.readFileSync(path.join(dataDir(), 'settings.json'), 'utf8'));
  assert.deepEqual(stored.settings.learned_fixes, [['Jon', 'John']]);
  assert.deepEqual(await s.invoke('edit_turn', { folder, index: 0, text: '   ' }), { err: "The line can't be empty" });
});

test('speaker_suggestions', async () => {
  reset();
  fs.writeFileSync(path.join(folder, 'meeting.json'), JSON.stringify({
    folder, you_file: '/x/mic.wav', call_audio_file: null, captured_app: 'Teams', meeting_window_title: null,
    meeting_subject: 'Sync', meeting_attendees: ['ana@example.com', 'Cy'], candidate_email: null,
    looks_like_candidate_meeting: false, call_kind: 'MS Teams', self_name: 'Mary', other_party: 'Ana, Bo',
    started: '2025-03-14 09.05 AM', self_email: null,
  }, null, 2));
  assert.deepEqual(await s.invoke('speaker_suggestions', { folder }), { ok: ['Mary', 'Ana', 'Bo', 'Cy', 'You'] });
  assert.deepEqual(await s.invoke('speaker_suggestions', { folder: '/etc' }), { ok: [] });
});
