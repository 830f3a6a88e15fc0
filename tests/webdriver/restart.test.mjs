// Restart replaces the process image (same pid, same arguments) and the new image owns the single-instance
// name again. The probe is started directly (no WebDriver); scripts/test-env.sh provides X and the bus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const PROBE = process.env.PARLAVINE_PROBE;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test('restart execs the program again with its arguments', async () => {
  assert.ok(PROBE && process.env.DISPLAY && process.env.DBUS_SESSION_BUS_ADDRESS, 'run under scripts/test-env.sh');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'probe-restart-'));
  const log = path.join(dir, 'starts.log');
  const env = { ...process.env, PARLAVINE_PROBE_LOG: log, PARLAVINE_PROBE_RESTART_ONCE: '1' };
  const p = spawn(PROBE, ['--probe-arg', 'x y'], { env, stdio: 'inherit' });
  let exited = null;
  p.on('exit', (c) => { exited = c; });
  try {
    const end = Date.now() + 20000;
    let lines = [];
    while (Date.now() < end && lines.length < 2 && exited === null) {
      await sleep(100);
      lines = fs.existsSync(log) ? fs.readFileSync(log, 'utf8').trim().split('\n').filter(Boolean) : [];
    }
    assert.equal(exited, null, 'the program ended instead of restarting');
    assert.equal(lines.length, 2, `starts: ${JSON.stringify(lines)}`);
    assert.equal(lines[0], `${p.pid} --probe-arg x y`);
    assert.equal(lines[1], lines[0]);
    await sleep(500);
    assert.equal(exited, null, 'the restarted program ended (did it find itself running?)');
    const mains = execFileSync('xdotool', ['search', '--sync', '--name', '^YAVO Parlavine$'], { encoding: 'utf8', timeout: 10000 });
    assert.equal(mains.trim().split('\n').length, 1);
  } finally {
    if (exited === null) {
      p.kill('SIGTERM');
      await new Promise((r) => p.once('exit', r));
    }
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('without a session bus the program still runs, and says it has no single-instance guard', async () => {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' };
  const p = spawn(PROBE, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  p.stderr.on('data', (d) => { stderr += d; });
  let exited = null;
  p.on('exit', (c) => { exited = c; });
  try {
    const end = Date.now() + 15000;
    while (Date.now() < end && !stderr.includes('no session bus') && exited === null) await sleep(100);
    assert.match(stderr, /shell: no session bus; a second launch will not find this instance/);
    await sleep(500);
    assert.equal(exited, null, `the program ended: ${stderr}`);
  } finally {
    if (exited === null) {
      p.kill('SIGTERM');
      await new Promise((r) => p.once('exit', r));
    }
  }
});
