// The scripted TLS test server of src/platform/http/testing (stub_server.py) for the real-program tests: a
// test CA with a certificate for 127.0.0.1, and the server started on routes that `dir`/config.json holds.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const SOURCE = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

// ca.pem (the test CA), srv.pem and srv.key (the server's certificate for 127.0.0.1) in `dir`, by openssl.
export function makeTestCertificates(dir) {
  const d = (f) => path.join(dir, f);
  const run = (...args) => execFileSync('openssl', args, { encoding: 'utf8', timeout: 30000, stdio: 'pipe' });
  const key = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  fs.writeFileSync(d('ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  run('req', '-x509', ...key, '-keyout', d('ca.key'), '-out', d('ca.pem'), '-days', '2', '-subj', '/CN=parlavine test CA');
  run('req', ...key, '-keyout', d('srv.key'), '-out', d('srv.csr'), '-subj', '/CN=127.0.0.1');
  run('x509', '-req', '-in', d('srv.csr'), '-CA', d('ca.pem'), '-CAkey', d('ca.key'), '-CAcreateserial',
    '-out', d('srv.pem'), '-days', '2', '-extfile', d('ext.cnf'));
}

// Starts the server with the certificates of `dir`, its routes in config.json and its log in log.jsonl
// there, on `listenPort` (0: a free one): {proc, port} once it listens.
export async function startStubServer(dir, listenPort = 0) {
  const d = (f) => path.join(dir, f);
  const proc = spawn('/usr/bin/python3', [path.join(SOURCE, 'src/platform/http/testing/stub_server.py'),
    '--config', d('config.json'), '--log', d('log.jsonl'), '--cert', d('srv.pem'), '--key', d('srv.key'),
    '--port', String(listenPort)],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (c) => {
      out += c;
      const m = /PORT (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    proc.on('exit', () => reject(new Error('the test server ended')));
  });
  return { proc, port };
}
