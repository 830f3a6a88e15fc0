// A small WebDriver client for WebKitWebDriver (Debian webkit2gtk-driver) driving a program of ours:
// the driver starts the program with --automation and the session talks to its main web view.
// Node's own fetch only.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const ok = await new Promise((r) => {
      const c = net.connect(port, '127.0.0.1', () => { c.end(); r(true); });
      c.on('error', () => r(false));
    });
    if (ok) return;
    await sleep(50);
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

// Children of a process, from /proc (all its threads).
export function childPids(pid) {
  const out = [];
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    const text = fs.readFileSync(`/proc/${pid}/task/${tid}/children`, 'utf8').trim();
    if (text) out.push(...text.split(/\s+/).map(Number));
  }
  return out;
}

// A process and its descendants, each as its pid, start time (so that a pid used again later is not taken
// for it) and name. Processes that end while the tree is read are left out.
export function processTree(pid) {
  const out = [];
  const visit = (p) => {
    const start = startTime(p);
    if (start === null) return;
    let name = '';
    try { name = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim(); } catch { /* ended meanwhile */ }
    out.push({ pid: p, start, name });
    try {
      for (const kid of childPids(p)) visit(kid);
    } catch { /* ended meanwhile */ }
  };
  visit(pid);
  return out;
}

// The start time of a running process (zombies count as ended), or null.
function startTime(pid) {
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch {
    return null;
  }
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');  // from the state on
  return fields[0] === 'Z' || fields[0] === 'X' ? null : fields[19];
}

export const running = (procs) => procs.filter((p) => startTime(p.pid) === p.start);

// Until every process of `procs` ended; those still running after `ms` are killed, and waited for.
export async function waitForEnd(procs, ms = 20000) {
  const end = Date.now() + ms;
  while (running(procs).length && Date.now() < end) await sleep(100);
  const left = running(procs);
  if (!left.length) return;
  for (const p of left) {
    try { process.kill(p.pid, 'SIGKILL'); } catch { /* ended meanwhile */ }
  }
  await waitFor('the killed processes to end', async () => running(left).length === 0, 5000);
}

export class Session {
  constructor(base, id, driver) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.leftBehind = [];  // the processes of a program killed by killProgram()
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  execute(script, args = []) { return this.cmd('POST', '/execute/sync', { script, args }); }
  executeAsync(script, args = []) { return this.cmd('POST', '/execute/async', { script, args }); }

  // Invokes a program command in the current window: {ok: value} or {err: message}.
  invoke(name, args = {}) {
    return this.executeAsync(
      `const done = arguments[arguments.length - 1];
       window.parlavine.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }),
         (e) => done({ err: e instanceof Error ? e.message : 'not an Error: ' + String(e) }));`,
      [name, args]);
  }

  // Types `text` into the element matching `css` as key events (WebDriver Element Send Keys).
  async type(css, text) {
    const found = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    const id = Object.values(found)[0];  // the web element reference
    await this.cmd('POST', `/element/${id}/value`, { text });
  }

  // What the driver and the program wrote to stdout and stderr so far (startSession's captureOutput).
  output() {
    if (this.driver.output === null) throw new Error('the session was started without captureOutput');
    return this.driver.output;
  }

  handles() { return this.cmd('GET', '/window/handles'); }
  current() { return this.cmd('GET', '/window'); }
  switchTo(handle) { return this.cmd('POST', '/window', { handle }); }
  setTimeouts(t) { return this.cmd('POST', '/timeouts', t); }

  // The handle whose page reports this window label.
  async windowByLabel(label, ms = 10000) {
    const back = await this.current();
    const end = Date.now() + ms;
    while (Date.now() < end) {
      for (const h of await this.handles()) {
        await this.switchTo(h);
        let l = null;
        try { l = await this.execute('return window.parlavine ? window.parlavine.label : null;'); } catch { /* loading */ }
        if (l === label) {
          await this.switchTo(back);
          return h;
        }
      }
      await sleep(100);
    }
    await this.switchTo(back);
    throw new Error(`no window labelled ${label}`);
  }

  // The program's process: WebKitWebDriver's child.
  programPid() {
    const kids = childPids(this.driver.proc.pid);
    return kids.length ? kids[0] : null;
  }

  // Kills the program at once, as a crash would; close() still waits for the processes it leaves.
  killProgram() {
    const program = this.programPid();
    if (!program) throw new Error('the program is not running');
    this.leftBehind.push(...processTree(program));
    process.kill(program, 'SIGKILL');
  }

  // Ends the session and the program; returns once the program and every process it started (its web
  // processes, engines) ended, so that nothing writes into its folders any more.
  async close() {
    const program = this.programPid();
    const procs = [...this.leftBehind, ...(program ? processTree(program) : [])];
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE', signal: AbortSignal.timeout(15000) });
    } catch { /* already gone, or stuck: stopped below */ }
    if (program) procs.push(...processTree(program));  // any started while it closed
    await this.driver.stop();
    if (program) {
      try { process.kill(program, 'SIGKILL'); } catch { /* already ended */ }
    }
    await waitForEnd(procs);
  }
}

// Starts WebKitWebDriver and a session on `binary`; `args` come after --automation. With captureOutput the
// driver's stdout and stderr, which the program inherits, are kept for session.output() (and still shown,
// unless echoOutput is false).
const NO_MODEL_HOST = 'http://127.0.0.1:9';

export async function startSession(binary, { args = [], env = process.env, captureOutput = false, echoOutput = true } = {}) {
  // The start-up's model warm-up fetches from a closed local port, never from the outside hosts.
  env = { PARLAVINE_TEST_MODEL_MIRROR: NO_MODEL_HOST, PARLAVINE_TEST_MODEL_HUB: NO_MODEL_HOST, ...env };
  if (!fs.existsSync(binary)) throw new Error(`no program at ${binary}`);
  const port = await freePort();
  const stdio = captureOutput ? ['ignore', 'pipe', 'pipe'] : ['ignore', 'inherit', 'inherit'];
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { stdio, env });
  const driver = {
    proc,
    output: captureOutput ? '' : null,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) {
        const exited = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        const late = setTimeout(() => proc.kill('SIGKILL'), 10000);
        await exited;
        clearTimeout(late);
      }
    },
  };
  if (captureOutput) {
    for (const stream of [proc.stdout, proc.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (chunk) => {
        driver.output += chunk;
        if (echoOutput) process.stderr.write(chunk);
      });
      // The program's web processes may hold the pipe a moment longer: never wait for them.
      stream.unref();
    }
  }
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitForPort(port, 10000);
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } } },
      }),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`session: ${json.value?.error}: ${json.value?.message}`);
    const session = new Session(base, json.value.sessionId, driver);
    await session.setTimeouts({ script: 30000 });
    return session;
  } catch (e) {
    await driver.stop();
    throw e;
  }
}

export { sleep };

// The first truthy answer of `fn`, asked every 100 ms for up to `ms`.
export async function waitFor(what, fn, ms = 10000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// Until `fn` answers true, asked every 100 ms for up to `ms`; a failed ask counts as "not yet".
export async function waitUntil(what, fn, ms = 15000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try { last = await fn(); } catch (e) { last = String(e); }
    if (last === true) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}
