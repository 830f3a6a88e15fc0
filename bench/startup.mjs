// Start-up time to the first answered command and resident memory with one window, through WebKitWebDriver.
// Run under scripts/test-env.sh (bench/startup.sh does). Prints one JSON line per run and a summary.
import fs from 'node:fs';
import { startSession, childPids, sleep } from '../tests/webdriver/webdriver.mjs';

const binary = process.argv[2];
const command = process.argv[3] || 'get_settings';
const runs = Number(process.argv[4] || 5);

function kib(pid, file, key) {
  try {
    const m = new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/${file}`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    try { all.push(...childPids(all[i])); } catch { /* gone */ }
  }
  return all;
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const results = [];
for (let run = 0; run < runs; run++) {
  fs.rmSync(`${process.env.XDG_DATA_HOME}/com.parlavine.app`, { recursive: true, force: true });
  const t0 = performance.now();
  const s = await startSession(binary);
  const tSession = performance.now() - t0;
  let answered = null;
  while (answered === null) {
    const r = await s.invoke(command).catch(() => null);  // the page may still be loading
    if (r) answered = performance.now() - t0;
    else await sleep(10);
  }
  await sleep(2000);  // let the page settle
  const pid = s.programPid();
  const pids = tree(pid);
  const rssProgram = kib(pid, 'status', 'VmRSS');
  const rssAll = pids.reduce((a, p) => a + kib(p, 'status', 'VmRSS'), 0);
  const pssAll = pids.reduce((a, p) => a + kib(p, 'smaps_rollup', 'Pss'), 0);
  const r = { run, session_ms: Math.round(tSession), first_answer_ms: Math.round(answered),
              rss_program_mib: +(rssProgram / 1024).toFixed(1), rss_all_mib: +(rssAll / 1024).toFixed(1),
              pss_all_mib: +(pssAll / 1024).toFixed(1), processes: pids.length };
  console.log(JSON.stringify(r));
  results.push(r);
  await s.close();
  await sleep(500);
}
const keys = ['session_ms', 'first_answer_ms', 'rss_program_mib', 'rss_all_mib', 'pss_all_mib'];
console.log('median ' + JSON.stringify(Object.fromEntries(keys.map((k) => [k, median(results.map((r) => r[k]))]))));
