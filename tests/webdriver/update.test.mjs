// The real program finds a signed update on a local HTTPS feed, refuses an altered package through the
// update bar and any install while a recording runs, and on a click of the update bar downloads the right
// one with progress, swaps it into a temporary install prefix and restarts at the new version. The new
// version's package holds the program built at 0.3.0 (PARLAVINE_NEXT_BIN), which says so on standard
// error at start. Keys and signatures come from Debian's minisign, the feed from the scripted test server
// of src/platform/http/testing; the program runs from a copy in the prefix (--automation lets the
// PARLAVINE_TEST_UPDATE_* variables point it at the feed, the key and the prefix).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, sleep, waitFor } from './webdriver.mjs';
import { makeTestCertificates, startStubServer } from './stub_server.mjs';

const BIN = process.env.PARLAVINE_BIN;
const NEXT_BIN = process.env.PARLAVINE_NEXT_BIN;
const SOURCE = process.env.PARLAVINE_SOURCE_DIR;
const run = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8', timeout: 30000 });
const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');
const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

let dir, server, port, s, install, good, tampered, sig, programPid, oldProgram, newProgram;
const installed = () => digest(path.join(install, 'bin/parlavine'));


function serve(file) {
  const feed = {
    version: '0.3.0',
    notes: 'New things',
    pub_date: '2026-12-01T10:00:00Z',
    platforms: { 'linux-x86_64': { signature: b64(sig), url: `https://127.0.0.1:${port}/download/pkg.tar.gz` } },
  };
  fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({
    routes: { '/updates/latest.json': [{ body: JSON.stringify(feed) }], '/download/pkg.tar.gz': [{ file }] },
  }));
}

before(async () => {
  assert.ok(BIN && NEXT_BIN && SOURCE && process.env.DISPLAY,
    'run under scripts/test-env.sh with PARLAVINE_BIN and PARLAVINE_NEXT_BIN');
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlavine-update-e2e-'));
  // Test CA and server certificate for 127.0.0.1.
  const d = (f) => path.join(dir, f);
  makeTestCertificates(dir);

  // The installed program (0.2.4) and the new version's package (the program at 0.3.0). Stripped copies
  // keep the package small; the engine libraries stay in the build (LD_LIBRARY_PATH) for both.
  install = d('prefix/parlavine');
  fs.mkdirSync(path.join(install, 'bin'), { recursive: true });
  run('strip', '-o', path.join(install, 'bin/parlavine'), BIN);
  oldProgram = installed();
  const fresh = d('new');
  fs.mkdirSync(path.join(fresh, 'bin'), { recursive: true });
  run('strip', '-o', path.join(fresh, 'bin/parlavine'), NEXT_BIN);
  newProgram = digest(path.join(fresh, 'bin/parlavine'));
  assert.notEqual(newProgram, oldProgram);
  good = d('pkg.tar.gz');
  run('tar', '-czf', good, '-C', fresh, '.');
  tampered = d('tampered.tar.gz');
  const bytes = fs.readFileSync(good);
  bytes[Math.floor(bytes.length / 2)] ^= 0x5a;
  fs.writeFileSync(tampered, bytes);
  run('minisign', '-G', '-p', d('key.pub'), '-s', d('key.sec'), '-W');
  run('minisign', '-S', '-s', d('key.sec'), '-m', good);
  sig = fs.readFileSync(good + '.minisig', 'utf8');

  serve(tampered);
  ({ proc: server, port } = await startStubServer(dir));
  serve(tampered);

  s = await startSession(path.join(install, 'bin/parlavine'), {
    captureOutput: true,
    env: {
      ...process.env,
      XDG_DATA_HOME: d('data'),
      LD_LIBRARY_PATH: path.dirname(BIN),
      PARLAVINE_TEST_UPDATE_FEED: `https://127.0.0.1:${port}/updates/latest.json`,
      PARLAVINE_TEST_UPDATE_PUBKEY: b64(fs.readFileSync(d('key.pub'), 'utf8')),
      PARLAVINE_TEST_UPDATE_PREFIX: install,
      PARLAVINE_TEST_UPDATE_CA: d('ca.pem'),
    },
  });
});

after(async () => {
  // The restarted program no longer answers the driver's session: end it first, then the driver.
  if (programPid) {
    try { process.kill(programPid, 'SIGTERM'); } catch { /* gone */ }
  }
  if (s) await Promise.race([s.close(), sleep(5000).then(() => s.driver.stop())]);
  if (server) server.kill('SIGTERM');
  // The program may still be writing its data folder while it exits.
  for (let i = 0; programPid && i < 50; i++) {
    try { process.kill(programPid, 0); } catch { break; }
    await sleep(100);
  }
  if (dir) fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
});

const text = () => s.execute('return document.getElementById("update-text").textContent;');

test('the update bar shows the new version, and an altered package is refused with nothing replaced', async () => {
  await waitFor('the update bar', async () =>
    s.execute('return !document.getElementById("update-bar").hidden;'), 20000);
  assert.equal(await text(), 'A new version of YAVO Parlavine (0.3.0) is available.');
  await s.execute('document.getElementById("update-btn").click();');
  const failed = await waitFor('the failure text', async () => {
    const t = await text();
    return t.startsWith("The update didn't install") ? t : null;
  }, 20000);
  assert.match(failed, /^The update didn't install \(The update's signature doesn't match: the download may have been altered, so it wasn't installed\)\. Download it from https:\/\/\S+ instead\.$/);
  assert.equal(await s.execute('return document.getElementById("update-btn").disabled;'), false);
  assert.equal(installed(), oldProgram, 'the install was left as it was');
  assert.deepEqual(fs.readdirSync(path.dirname(install)), ['parlavine']);
});

test('while a recording runs the install is refused, by the update bar and by the program, with nothing fetched',
     async () => {
  serve(good);
  const fetched = () => fs.readFileSync(path.join(dir, 'log.jsonl'), 'utf8').split('\n')
    .filter((l) => l.includes('/download/pkg.tar.gz')).length;
  const before = fetched();
  const started = await s.invoke('start_recording');
  assert.ok(started.ok, JSON.stringify(started));
  const busy = 'Stop the recording first, then install the new version.';
  await waitFor('the page recording', async () =>
    s.execute('return document.getElementById("record-btn").classList.contains("recording");'), 20000);
  await s.execute('document.getElementById("update-btn").click();');
  await waitFor('the bar refusing', async () => (await text()) === busy, 20000);
  // The program's own check, asked by the operation the update bar uses.
  const answer = await s.executeAsync(`const done = arguments[arguments.length - 1];
    const events = [];
    window.parlavine.updater.downloadAndInstall((e) => events.push(e))
      .then(() => done({ events }), (e) => done({ err: e.message, events }));`);
  assert.deepEqual(answer, { err: busy, events: [] });
  assert.equal(fetched(), before, 'the package was not requested');
  assert.equal(installed(), oldProgram, 'the install was left as it was');

  // Stopping hands the recording to processing, which also holds the install back: wait until it is done.
  await s.execute(`window.__processed = false;
    window.parlavine.listen('processing-finished', () => { window.__processed = true; }); return null;`);
  assert.ok((await s.invoke('stop_recording')).ok);
  await waitFor('the processing to finish', async () => s.execute('return window.__processed;'), 60000);
});

test('a click on the update bar downloads the signed package with progress, swaps it in, and restarts at 0.3.0',
     async () => {
  assert.match(s.output(), /^YAVO Parlavine 0\.2\.4$/m, 'the program started at its own version');
  assert.doesNotMatch(s.output(), /YAVO Parlavine 0\.3\.0/);
  const pid = s.programPid();
  assert.ok(pid, 'no program process');
  programPid = pid;
  serve(good);
  // Every text of the bar from the click on, until "Installing…": after it the program restarts by itself
  // once the install is done, and this page goes with the old program.
  const installing = 'Installing… YAVO Parlavine restarts by itself.';
  const texts = await s.executeAsync(`const done = arguments[arguments.length - 1];
    const installing = arguments[0];
    const text = document.getElementById('update-text');
    const seen = [];
    let ended = false;
    new MutationObserver(() => {
      const t = text.textContent;
      if (ended || seen.at(-1) === t) return;
      seen.push(t);
      if (t === installing || t.startsWith("The update didn't install")) {
        ended = true;
        done(seen);
      }
    }).observe(text, { childList: true, characterData: true, subtree: true });
    document.getElementById('update-btn').click();`, [installing]);
  assert.equal(texts.at(-1), installing, JSON.stringify(texts));
  const percents = texts.slice(0, -1).map((t) => {
    const m = /^Downloading the new version… (\d+)%$/.exec(t);
    assert.ok(m, `not a download text: ${t}`);
    return Number(m[1]);
  });
  assert.ok(percents.length >= 1, 'no download progress shown');
  assert.ok(percents.every((p, i) => i === 0 || p >= percents[i - 1]), `progress went back: ${percents}`);
  assert.equal(percents.at(-1), 100);

  // The same process, now running the new program from the install folder.
  await waitFor('the program at 0.3.0', async () => /^YAVO Parlavine 0\.3\.0$/m.test(s.output()), 60000);
  assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), path.join(install, 'bin/parlavine'));
  assert.equal(installed(), newProgram);
  assert.deepEqual(fs.readdirSync(path.dirname(install)), ['parlavine']);
});
