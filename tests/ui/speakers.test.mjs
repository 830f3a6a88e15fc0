// Saved recording panel and speakers editor: drawing, escaping, offsets, playback, picker, edits, ATS box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, openPage, calls, shellCalls, emit, text, isHidden, settleMicrotasks } from './harness.mjs';

const ui = useBrowser();

const FOLDER = '/rec/Interview Ana';
const TURNS = [
  { at: '00:05', label: 'You', text: 'Bonjour <img src=x onerror="window.__pwned=1"> café' },
  { at: '02:03', label: 'Speaker 2', text: 'Très bien 😀 merci beaucoup' },
  { at: '02:03', label: 'You', text: 'split from the turn before' },
  { at: '1:02:03', label: 'Speaker 2', text: 'late line' },
];
const WAV = 'data:audio/wav;base64,UklGRiQAAABXQVZFZm10IBAAAAABAAEAQB8AAIA+AAACABAAZGF0YQAAAAA=';

async function openEditor(answers = {}) {
  const page = await openPage(ui.browser, ui.server, '/index.html', {
    answers: {
      transcript_turns: TURNS, speaker_suggestions: ['Ana Durand', 'Ben'], audio_clip: WAV,
      rename_speakers: null, rename_turn: null, split_turn: null, edit_turn: [], sync_speakers_to_zoho: null,
      ...answers,
    },
  });
  await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'recent_recordings'));
  await emit(page, 'processing-finished', { folder: FOLDER, transcript_ok: true, summary_ok: true });
  await page.waitForFunction(() => document.querySelectorAll('#transcript-view .turn').length === 4);
  return page;
}

test('turns and chips are drawn as text; markup in a line is never parsed', async () => {
  const page = await openEditor();
  assert.equal(await isHidden(page, 'saved-panel'), false);
  assert.equal(await isHidden(page, 'speakers-box'), false);
  assert.equal(await page.locator('#transcript-view img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  const first = await page.locator('#transcript-view .turn').first().locator('.turn-text').textContent();
  assert.equal(first, TURNS[0].text);
  const chips = await page.locator('.stat-chip').evaluateAll((els) => els.map((e) => ({
    text: e.textContent, title: e.title, colour: e.style.getPropertyValue('--speaker'),
    bar: e.querySelector('.stat-bar').style.width,
  })));
  // You: 5 + 5 words, Speaker 2: 5 + 2 words (emoji counts as a word) -> 10/17, 7/17
  assert.deepEqual(chips.map((c) => c.text), ['You 59%', 'Speaker 2 41%']);
  assert.deepEqual(chips.map((c) => c.title), ['Rename every line of You', 'Rename every line of Speaker 2']);
  assert.deepEqual(chips.map((c) => c.colour), ['#1f3a68', '#2e7d6b']);
  assert.ok(chips[0].bar.startsWith('58.82'));
  const who = await page.locator('.who').evaluateAll((els) => els.map((e) => e.style.color));
  assert.deepEqual(who, ['rgb(31, 58, 104)', 'rgb(46, 125, 107)', 'rgb(31, 58, 104)', 'rgb(46, 125, 107)']);
  await page.close();
});

test('word offsets count code points on accented and emoji text; the first word opens nothing', async () => {
  const page = await openEditor();
  const turn = page.locator('#transcript-view .turn').nth(1);
  const offsets = await turn.locator('.word').evaluateAll((els) => els.map((e) => [e.textContent, Number(e.dataset.offset)]));
  assert.deepEqual(offsets, [['Très', 0], ['bien', 5], ['😀', 10], ['merci', 12], ['beaucoup', 18]]);
  await turn.locator('.word').first().click();
  assert.equal(await isHidden(page, 'name-picker'), true);
  await turn.locator('.word', { hasText: 'merci' }).click();
  assert.equal(await isHidden(page, 'name-picker'), false);
  assert.equal(await text(page, '#picker-title'), 'Who starts speaking here?');
  assert.deepEqual(await page.locator('#picker-actions button').allTextContents(), ['New line from this word']);
  await page.fill('#picker-input', 'Ben');
  await page.click('#picker-actions button');
  await page.waitForFunction(() => document.getElementById('speakers-status').textContent === 'Saved.');
  assert.deepEqual((await calls(page, 'split_turn'))[0].args, { folder: FOLDER, index: 1, atChar: 12, name: 'Ben' });
  await page.close();
});

test('playing a turn asks for the clip between its time and the next later time', async () => {
  const page = await openEditor();
  const plays = page.locator('.play-btn');
  await plays.nth(1).click();
  await plays.nth(3).click();
  await plays.nth(0).click();
  await page.waitForFunction(() => window.__pv.calls.filter((c) => c.name === 'audio_clip').length === 3);
  const clips = (await calls(page, 'audio_clip')).map((c) => [c.args.startSecs, c.args.endSecs]);
  assert.deepEqual(clips, [[123, 3723], [3723, 3733], [5, 123]]);
  await page.close();
});

test('a clip failure shows its text', async () => {
  const page = await openEditor({ audio_clip: { $error: 'This recording has no audio file' } });
  await page.locator('.play-btn').first().click();
  await page.waitForFunction(() => document.getElementById('speakers-status').textContent !== '');
  assert.equal(await text(page, '#speakers-status'), 'This recording has no audio file');
  await page.close();
});

test('picker: chip suggestion renames at once; turn suggestion only fills; Enter renames every line', async () => {
  const page = await openEditor();
  await page.locator('.stat-chip').nth(1).click();
  assert.equal(await text(page, '#picker-title'), 'Who is "Speaker 2"?');
  assert.deepEqual(await page.locator('#picker-actions button').allTextContents(), ['Every "Speaker 2" line']);
  await page.locator('#picker-suggestions button', { hasText: 'Ana Durand' }).click();
  await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'rename_speakers'));
  assert.deepEqual((await calls(page, 'rename_speakers'))[0].args, { folder: FOLDER, names: { 'Speaker 2': 'Ana Durand' } });
  await page.waitForFunction(() => document.getElementById('name-picker').hidden);

  await page.locator('.who').nth(0).click();
  assert.equal(await text(page, '#picker-title'), 'Who said this?');
  assert.deepEqual(await page.locator('#picker-actions button').allTextContents(), ['Only this line', 'Every "You" line']);
  assert.equal(await page.locator('#picker-actions button').last().getAttribute('class'), 'save-names-btn');
  await page.fill('#picker-input', 'an');
  assert.deepEqual(await page.locator('#picker-suggestions button').allTextContents(), ['Ana Durand']);
  await page.locator('#picker-suggestions button').click();
  assert.equal(await page.inputValue('#picker-input'), 'Ana Durand');
  assert.equal((await calls(page, 'rename_turn')).length, 0);
  await page.press('#picker-input', 'Enter');
  await page.waitForFunction(() => window.__pv.calls.filter((c) => c.name === 'rename_speakers').length === 2);
  assert.deepEqual((await calls(page, 'rename_speakers'))[1].args, { folder: FOLDER, names: { You: 'Ana Durand' } });
  assert.equal((await calls(page, 'rename_turn')).length, 0);
  await page.close();
});

test('picker: empty name is never sent; a failure keeps the picker open; Escape closes', async () => {
  const page = await openEditor({ rename_turn: { $error: 'That line is no longer in the transcript' } });
  await page.locator('.who').nth(2).click();
  await page.locator('#picker-actions button').first().click();
  assert.equal((await calls(page, 'rename_turn')).length, 0);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'picker-input');
  await page.fill('#picker-input', '  Ben ');
  await page.locator('#picker-actions button').first().click();
  await page.waitForFunction(() => document.getElementById('speakers-status').textContent !== '');
  assert.deepEqual((await calls(page, 'rename_turn'))[0].args, { folder: FOLDER, index: 2, name: 'Ben' });
  assert.equal(await text(page, '#speakers-status'), 'That line is no longer in the transcript');
  assert.equal(await isHidden(page, 'name-picker'), false);
  await page.press('#picker-input', 'Escape');
  assert.equal(await isHidden(page, 'name-picker'), true);
  await page.close();
});

test('line editor: unchanged text sends nothing; a change sends the text and shows what was learned', async () => {
  const page = await openEditor({ edit_turn: [['cafe', 'café'], ['Bonjor', 'Bonjour']] });
  await page.locator('.edit-btn').first().click();
  assert.equal(await page.locator('.turn-edit textarea').count(), 1);
  assert.equal(await page.locator('.turn').first().locator('.edit-btn').count(), 0);
  await page.fill('.turn-edit textarea', '  ' + TURNS[0].text + '  ');
  await page.click('.turn-edit .btn-primary');
  assert.equal(await page.locator('.turn-edit').count(), 0);
  assert.equal((await calls(page, 'edit_turn')).length, 0);

  await page.locator('.edit-btn').first().click();
  await page.fill('.turn-edit textarea', 'Bonjour  le café');
  await page.press('.turn-edit textarea', 'Control+Enter');
  await page.waitForFunction(() => document.getElementById('speakers-status').textContent.startsWith('Saved'));
  assert.deepEqual((await calls(page, 'edit_turn'))[0].args, { folder: FOLDER, index: 0, text: 'Bonjour  le café' });
  assert.equal(await text(page, '#speakers-status'), 'Saved. Learned for next time: cafe → café, Bonjor → Bonjour.');
  await page.close();
});

test('Done: closes without changes; after changes reports the re-send', async () => {
  for (const [answer, expected] of [
    [null, 'Changes saved in the transcript and summary.'],
    [{ state: 'sent', detail: 'ok' }, 'Changes saved. Zoho updated with the new version.'],
    [{ state: 'failed', detail: 'Zoho said no' }, 'Changes saved. Zoho: Zoho said no'],
    [{ $error: 'offline' }, "Couldn't update Zoho: offline"],
  ]) {
    const page = await openEditor({ sync_speakers_to_zoho: answer });
    await page.locator('.stat-chip').first().click();
    await page.fill('#picker-input', 'Ana');
    await page.press('#picker-input', 'Enter');
    await page.waitForFunction(() => document.getElementById('speakers-status').textContent === 'Saved.');
    await page.click('#speakers-done-btn');
    await page.waitForFunction((t) => document.getElementById('speakers-status').textContent === t, expected);
    assert.equal(await isHidden(page, 'speakers-box'), false);
    await page.close();
  }
  const page = await openEditor();
  await page.click('#speakers-done-btn');
  assert.equal(await isHidden(page, 'speakers-box'), true);
  assert.equal((await calls(page, 'sync_speakers_to_zoho')).length, 0);
  await page.close();
});

test('the ATS box: states, send and skip, and it stays tied to its own recording', async () => {
  const page = await openEditor({ push_to_zoho: { state: 'sent', detail: 'Sent.' } });
  await emit(page, 'ats-status', { folder: FOLDER, state: 'ask', detail: 'Send the notes to Zoho?' });
  assert.equal(await isHidden(page, 'ats-box'), false);
  assert.equal(await text(page, '#ats-text'), 'Send the notes to Zoho?');
  assert.equal(await text(page, '#ats-send-btn'), 'Send to Zoho');
  assert.equal(await isHidden(page, 'ats-skip-btn'), false);
  await emit(page, 'ats-status', { folder: FOLDER, state: 'failed', detail: 'No <b>candidate</b>' });
  assert.equal(await text(page, '#ats-send-btn'), 'Try again');
  assert.equal(await isHidden(page, 'ats-skip-btn'), true);
  assert.equal(await page.locator('#ats-text b').count(), 0);
  for (const state of ['sent', 'not_found']) {
    await emit(page, 'ats-status', { folder: FOLDER, state, detail: state });
    assert.equal(await isHidden(page, 'ats-send-btn'), true);
    assert.equal(await isHidden(page, 'ats-skip-btn'), true);
  }
  // an "ask" of another recording does not show under this one
  await emit(page, 'ats-status', { folder: '/rec/Other', state: 'ask', detail: 'Other?' });
  assert.equal(await text(page, '#ats-text'), 'not_found');
  // a new recording stops: the box of the earlier one is not shown under it
  await emit(page, 'recording-state', { recording: true, info: { folder: '/rec/New' } });
  await emit(page, 'recording-state', { recording: false, info: { folder: '/rec/New', meeting_attendees: [] } });
  assert.equal(await isHidden(page, 'ats-box'), true);
  // opening the other recording shows its own question; Send acts on it
  await page.evaluate(() => window.__pv.answers.recent_recordings = [{ folder: '/rec/Other', name: 'Other' }]);
  await emit(page, 'processing-finished', { folder: '/rec/New', transcript_ok: false, summary_ok: false });
  await page.click('.tab[data-tab="meetings"]');
  await page.locator('#recent-list button').click();
  await page.waitForFunction(() => !document.getElementById('ats-box').hidden);
  assert.equal(await text(page, '#ats-text'), 'Other?');
  await page.click('#ats-send-btn');
  await page.waitForFunction(() => window.__pv.calls.some((c) => c.name === 'push_to_zoho'));
  assert.deepEqual((await calls(page, 'push_to_zoho'))[0].args, { folder: '/rec/Other' });
  await page.close();
});

test('"Not a candidate" sends nothing; Open folder reveals the recording shown', async () => {
  const page = await openEditor({ '$shell.revealItem': { $seq: [null, { $error: 'no file manager' }] } });
  await emit(page, 'ats-status', { folder: FOLDER, state: 'ask', detail: 'Send?' });
  await page.click('#ats-skip-btn');
  assert.equal(await text(page, '#ats-text'), 'Not sent to Zoho.');
  assert.equal(await isHidden(page, 'ats-send-btn'), true);
  // a newer recording stops while the editor still shows the earlier transcript
  await emit(page, 'recording-state', { recording: true, info: { folder: '/rec/New' } });
  await emit(page, 'recording-state', { recording: false, info: { folder: '/rec/New', meeting_attendees: [] } });
  await page.click('#open-folder-btn');
  await page.waitForFunction(() => window.__pv.shell.some((c) => c.name === 'revealItem'));
  assert.deepEqual((await shellCalls(page, 'revealItem'))[0].args, ['/rec/New']);
  await page.click('#open-folder-btn');
  await page.waitForFunction(() => document.getElementById('saved-path').textContent.startsWith("Couldn't"));
  assert.equal(await text(page, '#saved-path'), "Couldn't open folder: no file manager");
  assert.equal((await calls(page, 'push_to_zoho')).length, 0);
  await page.close();
});
