// Start-up time to the first answered command and resident memory with one window, through WebKitWebDriver:
// the program's first get_settings against the bare shell probe's first ping, and against the probe showing
// the program's main page (what the page itself costs, so the rest is the program's own start-up), starts
// alternating in one run so that the ratios hold while the machine's speed drifts. Run under
// scripts/test-env.sh (bench/startup.sh does). Prints one JSON line per start, then per subject the
// medians with the first answer's min and max, and the ratios of the medians.
//   node startup.mjs RUNS PROGRAM PROBE [OTHER_PROGRAM]
// OTHER_PROGRAM (another build of the program, e.g. an earlier commit's) joins the alternation.
import fs from 'node:fs';
import { startSession, childPids, sleep } from '../tests/webdriver/webdriver.mjs';

const runs = Number(process.argv[2] || 5);
const [program, probe, other] = process.argv.slice(3, 6);
const subjects = [
  { name: 'program', binary: program, command: 'get_settings' },
  { name: 'probe', binary: probe, command: 'ping' },
  { name: 'probe_main_page', binary: probe, command: 'ping', env: { PARLAVINE_PROBE_PAGE: 'index.html' } },
];
if (other) subjects.push({ name: 'other_program', binary: other, command: 'get_settings' });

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

async function start(subject, run) {
  fs.rmSync(`${process.env.XDG_DATA_HOME}/com.parlavine.app`, { recursive: true, force: true });
  const t0 = performance.now();
  const s = await startSession(subject.binary, { env: { ...process.env, ...(subject.env || {}) } });
  const tSession = performance.now() - t0;
  let answered = null;
  while (answered === null) {
    const r = await s.invoke(subject.command).catch(() => null);  // the page may still be loading
    if (r) answered = performance.now() - t0;
    else await sleep(10);
  }
  await sleep(2000);  // let the page settle
  const pid = s.programPid();
  const pids = tree(pid);
  const rssProgram = kib(pid, 'status', 'VmRSS');
  const rssAll = pids.reduce((a, p) => a + kib(p, 'status', 'VmRSS'), 0);
  const pssAll = pids.reduce((a, p) => a + kib(p, 'smaps_rollup', 'Pss'), 0);
  const r = { name: subject.name, run, session_ms: Math.round(tSession), first_answer_ms: Math.round(answered),
              rss_program_mib: +(rssProgram / 1024).toFixed(1), rss_all_mib: +(rssAll / 1024).toFixed(1),
              pss_all_mib: +(pssAll / 1024).toFixed(1), processes: pids.length };
  console.log(JSON.stringify(r));
  await s.close();
  await sleep(500);
  return r;
}

const results = new Map(subjects.map((s) => [s.name, []]));
for (let run = 0; run < runs; run++) {
  for (const subject of subjects) results.get(subject.name).push(await start(subject, run));
}
const keys = ['session_ms', 'first_answer_ms', 'rss_program_mib', 'rss_all_mib', 'pss_all_mib'];
const summary = {};
for (const [name, rs] of results) {
  const answers = rs.map((r) => r.first_answer_ms);
  summary[name] = Object.fromEntries(keys.map((k) => [k, median(rs.map((r) => r[k]))]));
  summary[name].first_answer_min_ms = Math.min(...answers);
  summary[name].first_answer_max_ms = Math.max(...answers);
  console.log(`${name} ${subjects.find((s) => s.name === name).command}: ` + JSON.stringify(summary[name]));
}
for (const reference of ['probe', 'probe_main_page', ...(other ? ['other_program'] : [])]) {
  const pairs = results.get('program').map((r, i) => r.first_answer_ms / results.get(reference)[i].first_answer_ms);
  console.log(`ratio program/${reference}, first answer: ` +
              `${(summary.program.first_answer_ms / summary[reference].first_answer_ms).toFixed(2)} (medians; per` +
              ` run min ${Math.min(...pairs).toFixed(2)}, median ${median(pairs).toFixed(2)},` +
              ` max ${Math.max(...pairs).toFixed(2)})`);
}
