// CPU time of the program and its WebKit processes together (utime + stime from /proc of the program and
// every process below it), beside the bare shell probe showing a page with no animation, in three states:
// idle after the first minute, recording with the main window in view, recording with it minimized.
// Run under scripts/test-env.sh by bench/ui-cpu.sh. Runs alternate program and probe; prints one JSON line
// per measurement and medians with min and max per state.
//   node ui-cpu.mjs PROGRAM PROBE RUNS WINDOW_S SETTLE_S
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startSession, childPids, sleep, waitUntil } from '../tests/webdriver/webdriver.mjs';
import { setSaveLocation } from '../tests/ui/real_program.mjs';

const [program, probe] = [process.argv[2], process.argv[3]];
const runs = Number(process.argv[4] || 3);
const windowS = Number(process.argv[5] || 20);
const settleS = Number(process.argv[6] || 60);  // "idle" starts this long after the session started
const ticks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

// As a user on this display runs it: the test services' rendering switches are not the user's.
const env = { ...process.env };
delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
delete env.LIBGL_ALWAYS_SOFTWARE;

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try { all.push(...childPids(all[i])); } catch { /* gone */ }
  }
  return all;
}
// utime + stime of each process (all its threads), in clock ticks.
function cpuTicks(pids) {
  const out = new Map();
  for (const pid of pids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(pid, Number(f[11]) + Number(f[12]));
    } catch { /* gone */ }
  }
  return out;
}
// Percent of one core used by the program's tree over `seconds`; a process that appears meanwhile counts
// from zero, one that ends counts up to its last reading.
async function measure(pid, seconds) {
  const before = cpuTicks(tree(pid));
  const t0 = performance.now();
  let last = new Map(before);
  const end = t0 + seconds * 1000;
  while (performance.now() < end) {
    await sleep(Math.min(1000, end - performance.now()));
    for (const [p, t] of cpuTicks(tree(pid))) last.set(p, t);
  }
  const elapsed = (performance.now() - t0) / 1000;
  let used = 0;
  for (const [p, t] of last) used += t - (before.get(p) ?? 0);
  const webkit = [...last.keys()].filter((p) => p !== pid);
  let own = (last.get(pid) ?? 0) - (before.get(pid) ?? 0);
  return { all: (100 * used) / ticks / elapsed, program: (100 * own) / ticks / elapsed, processes: 1 + webkit.length };
}

const x = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', timeout: 20000 }).trim();
async function mainWindow(pid) {
  let id = null;
  await waitUntil('the main window', async () => {
    let ids = [];
    try { ids = x('xdotool', 'search', '--onlyvisible', '--pid', String(pid)).split('\n').filter(Boolean); } catch { /* none yet */ }
    id = ids.find((w) => /Width:\s+420\b/.test(x('xwininfo', '-id', w))) || null;
    return id !== null;
  }, 20000);
  return id;
}

async function one(kind, binary) {
  const t0 = performance.now();
  const s = await startSession(binary, { env });
  const rows = [];
  try {
    await waitUntil('the page', async () => s.execute('return document.readyState === "complete";'), 20000);
    const pid = s.programPid();
    const win = await mainWindow(pid);
    x('xdotool', 'windowactivate', '--sync', win);
    if (kind === 'program') {
      const save = fs.mkdtempSync(path.join(process.env.HOME || os.tmpdir(), 'saved-'));
      await setSaveLocation(s, save);
    }
    const wait = settleS * 1000 - (performance.now() - t0);
    if (wait > 0) await sleep(wait);
    rows.push({ kind, state: 'idle', ...(await measure(pid, windowS)) });

    if (kind === 'program') {
      await s.execute('document.getElementById("record-btn").click();');
      await waitUntil('recording', async () => s.execute(
        'return document.getElementById("hero").classList.contains("recording");'), 20000);
    }
    await sleep(2000);
    rows.push({ kind, state: 'recording, in view', ...(await measure(pid, windowS)) });

    x('xdotool', 'windowminimize', '--sync', win);
    await sleep(2000);
    rows.push({ kind, state: 'recording, minimized', ...(await measure(pid, windowS)) });
    x('xdotool', 'windowactivate', '--sync', win);
    if (kind === 'program') {
      await s.execute('document.getElementById("record-btn").click();');
      await sleep(1000);
    }
  } finally {
    await s.close();
  }
  return rows;
}

const all = [];
for (let run = 0; run < runs; run++) {
  for (const [kind, binary] of [['program', program], ['probe', probe]]) {
    for (const r of await one(kind, binary)) {
      const row = { run, ...r, all: +r.all.toFixed(2), program: +r.program.toFixed(2) };
      console.log(JSON.stringify(row));
      all.push(row);
    }
    await sleep(1000);
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `${median(xs).toFixed(2)} % (min ${Math.min(...xs).toFixed(2)}, max ${Math.max(...xs).toFixed(2)})`;
console.log(`\nCPU of the program and its WebKit processes, % of one core, ${runs} runs of ${windowS} s each;`);
console.log('WEBKIT_DISABLE_COMPOSITING_MODE and LIBGL_ALWAYS_SOFTWARE unset, as a user on this display runs it.');
for (const state of ['idle', 'recording, in view', 'recording, minimized']) {
  const ours = all.filter((r) => r.kind === 'program' && r.state === state).map((r) => r.all);
  const ref = all.filter((r) => r.kind === 'probe' && r.state === state).map((r) => r.all);
  const ratios = all.filter((r) => r.kind === 'program' && r.state === state).map((r) => {
    const p = all.find((q) => q.kind === 'probe' && q.state === state && q.run === r.run);
    return p && p.all > 0 ? r.all / p.all : null;
  }).filter((x) => x !== null);
  const ratio = ratios.length ? median(ratios).toFixed(1) : '- (probe at 0)';
  console.log(`${state.padEnd(22)} program ${fmt(ours)}   probe ${fmt(ref)}   ratio ${ratio}`);
}
