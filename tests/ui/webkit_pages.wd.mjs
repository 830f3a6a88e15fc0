// The three pages in the real WebKitGTK shell (the shell's probe program under WebKitWebDriver):
// the module scripts load from the program's own scheme, the pill follows events from the program,
// and the toast reads its query. Run under scripts/test-env.sh with PARLAVINE_PROBE set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startSession, sleep, waitUntil } from '../webdriver/webdriver.mjs';

const PROBE = process.env.PARLAVINE_PROBE;
let s;


async function openWindow(label, url, width, height, transparent = false) {
  const r = await s.invoke('open_window', { label, url, width, height, transparent, focus: false });
  assert.ok('ok' in r, JSON.stringify(r));
  const h = await s.windowByLabel(label);
  await s.switchTo(h);
  return h;
}

before(async () => {
  assert.ok(PROBE, 'PARLAVINE_PROBE is not set');
  assert.ok(process.env.DISPLAY, 'run under scripts/test-env.sh');
  s = await startSession(PROBE);
});
after(async () => {
  if (s) await s.close();
});

test('main page: the module scripts run and wire the tabs', async () => {
  const main = await s.current();
  await openWindow('pages-main', 'index.html', 420, 640);
  await waitUntil('the page', async () => await s.execute('return document.readyState') === 'complete');
  await s.execute('document.querySelector(\'.tab[data-tab="settings"]\').click();');
  await waitUntil('the settings tab', async () => await s.execute(
    'return localStorage.getItem("yavo-tab") === "settings" && !document.querySelector(\'[data-panel="settings"]\').hidden;'));
  assert.equal(await s.execute('return document.getElementById("live-pill-text").textContent;'), 'Ready');
  // While recording, the wave and the dot hold each value for a tenth of a second of their cycle.
  const held = await s.execute(`
    document.querySelector('.tab[data-tab="record"]').click();
    document.getElementById('hero').classList.add('recording');
    document.getElementById('rec-dot').classList.add('live');
    const read = (a) => getComputedStyle(a.effect.target)[a.animationName === 'wave' ? 'height' : 'opacity'];
    return document.getAnimations().map((a) => {
      a.pause();
      const at = (t) => { a.currentTime = t; return read(a); };
      return { name: a.animationName, within: at(100.5) === at(199.5), next: at(199.5) !== at(200.5) };
    }).filter((h) => h.name === 'wave' || h.name === 'blink');`);
  assert.equal(held.length, 21);
  assert.deepEqual(held.filter((h) => !h.within || !h.next), [], 'values held for whole tenths');
  await s.switchTo(main);
  await s.invoke('close_window', { label: 'pages-main' });
});

test('pill page: states and levels from program events', async () => {
  const main = await s.current();
  await openWindow('dictation', 'dictation.html', 260, 64, true);
  await waitUntil('the pill script', async () => await s.execute('return document.readyState === "complete";'));
  await sleep(300);
  await s.switchTo(main);
  await s.invoke('emit_from_worker', { event: 'dictation-state', label: 'dictation',
    payload: { state: 'writing', detail: '<b>Writing…</b>' } });
  await s.invoke('emit_from_worker', { event: 'dictation-level', label: 'dictation', payload: 1 });
  await s.switchTo(await s.windowByLabel('dictation'));
  await waitUntil('writing', async () => await s.execute('return document.getElementById("pill").className === "pill writing";'));
  assert.equal(await s.execute('return document.getElementById("label").textContent;'), '<b>Writing…</b>');
  await waitUntil('level', async () => await s.execute(
    'return document.querySelectorAll("#bars i")[15].style.height === "16px";'));
  await s.switchTo(main);
  await s.invoke('close_window', { label: 'dictation' });
});

test('toast page: the query sets the texts', async () => {
  const main = await s.current();
  await openWindow('toast', 'toast.html?mode=upcoming&app=Teams&subject=Caf%C3%A9%20sync&start=14%3A00&event=e1', 340, 128, true);
  await waitUntil('the toast script', async () => await s.execute(
    'return document.getElementById("toast-detail").textContent === "14:00 · Café sync";'));
  assert.equal(await s.execute('return document.getElementById("dismiss-btn").textContent;'), "Don't record");
  await s.switchTo(main);
  await s.invoke('close_window', { label: 'toast' });
});

// WebKit takes fontconfig's answer for "system-ui" only when it is the first face fontconfig prefers (absent
// here), after a slow alias walk per size and weight; the shell names the face fontconfig does draw.
test('main page: the text is drawn in fontconfig\'s system-ui face, and "system-ui" is never looked up', async () => {
  // In fontconfig's name syntax a bare "-" starts the size.
  const face = execFileSync('fc-match', ['-f', '%{family[0]}', 'system\\-ui'], { encoding: 'utf8' });
  // One instance at a time: this session replaces the shared one.
  await s.close();
  s = await startSession(PROBE, {
    env: { ...process.env, PARLAVINE_PROBE_PAGE: 'index.html', FC_DEBUG: '1' }, captureOutput: true, echoOutput: false });
  await waitUntil('the page', async () => await s.execute('return document.readyState') === 'complete');
  const [property, body] = await s.execute(`return [
    getComputedStyle(document.documentElement).getPropertyValue('--system-face').trim(),
    getComputedStyle(document.body).fontFamily];`);
  assert.equal(property, JSON.stringify(face));
  assert.equal(body.split(',')[0].replace(/^"(.*)"$/, '$1'), face, body);
  assert.ok(s.output().includes('Match Pattern'), 'fontconfig\'s debug output reached the test');
  // The web process's lookups of "system-ui": patterns of that program that bind the family strongly (the
  // faces a lookup falls back to are bound weakly). The shell's own lookup is the program's.
  const lookups = s.output().split('Match Pattern').filter((p) =>
    p.includes('"system-ui"(s)') && p.includes('prgname: "WebKitWebProcess"'));
  assert.equal(lookups.length, 0, 'the web process\'s lookups of "system-ui"');
});
