// Screenshots of the real program under Xvfb with a compositor, taken with X tools (ImageMagick's
// import of the composited screen), into docs/screenshots/real-*.png. Run by tests/ui/screenshots.sh
// under scripts/test-env.sh; PARLAVINE_THEME=dark runs the program with GTK_THEME=Adwaita:dark.
//   PARLAVINE_BIN=<program> PARLAVINE_PROBE=<shell probe> [PARLAVINE_THEME=dark] node real_screenshots.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync } from 'node:child_process';
import { startSession, sleep, waitUntil } from '../webdriver/webdriver.mjs';
import { makeSaveFolder, setSaveLocation, reloadMain, startFakeTeams } from './real_program.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(here, '../../docs/screenshots');
const theme = process.env.PARLAVINE_THEME === 'dark' ? 'dark' : 'light';
const env = { ...process.env };
if (theme === 'dark') env.GTK_THEME = 'Adwaita:dark';
fs.mkdirSync(out, { recursive: true });

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', timeout: 20000 }).trim();

// Mapped X windows of a process with their geometry.
function windowsOf(pid) {
  let ids = [];
  try { ids = x('xdotool', 'search', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean); } catch { /* none */ }
  return ids.map((id) => {
    const info = x('xwininfo', '-id', id);
    const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
    return { id, x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'),
      width: field('Width'), height: field('Height') };
  });
}

async function windowOf(pid, width) {
  let w = null;
  await waitUntil(`a window ${width} px wide`, async () => {
    w = windowsOf(pid).find((c) => c.width === width) || null;
    return w !== null;
  });
  return w;
}

// The composited screen over the window's area (transparent parts show what lies beneath).
// A window that has mapped but not painted yet comes out as one flat colour: wait and take it again.
async function shoot(w, name, margin = 0) {
  const file = path.join(out, name);
  const crop = `${w.width + 2 * margin}x${w.height + 2 * margin}+${Math.max(0, w.x - margin)}+${Math.max(0, w.y - margin)}`;
  for (let attempt = 0; ; ++attempt) {
    await sleep(600);
    x('import', '-window', 'root', '-crop', crop, '+repage', `png:${file}`);
    const spread = Number(x('convert', file, '-format', '%[fx:standard_deviation]', 'info:'));
    if (spread > 0.01) break;
    if (attempt === 10) throw new Error(`${name} stays blank`);
  }
  console.log('wrote', name);
}

const click = (s, selector) => s.execute('document.querySelector(arguments[0]).click();', [selector]);

async function programShots() {
  const save = makeSaveFolder();
  const s = await startSession(process.env.PARLAVINE_BIN, { env });
  try {
    await waitUntil('the main page', async () => s.execute('return document.readyState === "complete";'));
    await setSaveLocation(s, save.root);
    await reloadMain(s, save.root);
    const dark = await s.execute('return matchMedia("(prefers-color-scheme: dark)").matches;');
    if (dark !== (theme === 'dark')) throw new Error(`the page's colour scheme is not ${theme}`);
    const pid = s.programPid();
    const main = await windowOf(pid, 420);
    x('xdotool', 'windowactivate', '--sync', main.id);

    await shoot(main, `real-main-${theme}.png`);

    await click(s, '.tab[data-tab="settings"]');
    await shoot(main, `real-settings-${theme}.png`);

    await click(s, '.tab[data-tab="meetings"]');
    await waitUntil('the recent list', async () => s.execute(
      'return document.querySelectorAll("#recent-list .recent-item").length > 0;'));
    await shoot(main, `real-meetings-${theme}.png`);
    await click(s, '#recent-list .recent-item');
    await waitUntil('the speakers editor', async () => s.execute(
      'return !document.getElementById("speakers-box").hidden && document.querySelectorAll("#transcript-view .turn").length > 0;'));
    await s.execute(`const bar = document.getElementById('app-bar').getBoundingClientRect().height;
      const top = document.getElementById('saved-panel').getBoundingClientRect().top + window.scrollY;
      window.scrollTo(0, top - bar - 8);`);
    await shoot(main, `real-saved-recording-${theme}.png`);

    await s.execute('window.scrollTo(0, 0);');
    await click(s, '#record-btn');
    await waitUntil('recording', async () => s.execute(
      'return document.getElementById("record-btn").classList.contains("recording");'));
    await sleep(2200);
    await shoot(main, `real-recording-${theme}.png`);
    await click(s, '#record-btn');
    await waitUntil('stopped', async () => s.execute(
      'return !document.getElementById("record-btn").classList.contains("recording");'));

    const stopTeams = startFakeTeams();
    try {
      const toast = await windowOf(pid, 340);
      await shoot(toast, `real-toast-${theme}.png`, 12);
    } finally {
      await stopTeams();
    }
  } finally {
    await s.close();
  }
}

// The program opens no pill while dictation is not set up; the pill page is shown in the same shell
// through its probe program, in a transparent pill window, with the states sent as program events.
async function pillShots() {
  const s = await startSession(process.env.PARLAVINE_PROBE, { env });
  try {
    const r = await s.invoke('open_window', { label: 'dictation', url: 'dictation.html', width: 260, height: 64, transparent: true, focus: false,
      decorations: false, on_top: true, skip_taskbar: true, resizable: false });
    if (!('ok' in r)) throw new Error(`open_window: ${r.err}`);
    const main = await s.current();
    await s.switchTo(await s.windowByLabel('dictation'));
    await waitUntil('the pill script', async () => s.execute('return document.readyState === "complete";'));
    await sleep(300);
    await s.switchTo(main);
    const pill = await windowOf(s.programPid(), 260);
    const states = [
      ['listening', null],
      ['writing', 'Writing…'],
      ['error', "Couldn't hear anything"],
    ];
    for (const [state, detail] of states) {
      await s.invoke('emit_from_worker', { event: 'dictation-state', label: 'dictation', payload: { state, detail } });
      for (let i = 0; i < 12; i++) {
        await s.invoke('emit_from_worker', { event: 'dictation-level', label: 'dictation', payload: 0.3 + 0.6 * Math.abs(Math.sin(i)) });
      }
      await shoot(pill, `real-pill-${state}-${theme}.png`, 12);
    }
  } finally {
    await s.close();
  }
}

await programShots();
await pillShots();
