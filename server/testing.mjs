// Helpers shared by the service's tests: a message-queue WebSocket client, a
// throw-away certificate, a private Redis and coturn on loopback.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { get as httpsGet } from 'node:https';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

/** A WebSocket client whose incoming messages can be awaited one by one. */
export async function client(url, options = {}) {
  const ws = new WebSocket(url, options);
  const queue = [];
  const waiters = [];
  ws.on('message', (data) => {
    const msg = JSON.parse(data.toString());
    const waiter = waiters.shift();
    if (waiter) waiter(msg);
    else queue.push(msg);
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  return {
    ws,
    send: (msg) => ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg)),
    next: (ms = 2000) =>
      queue.length
        ? Promise.resolve(queue.shift())
        : new Promise((resolve, reject) => {
            waiters.push(resolve);
            setTimeout(() => reject(new Error(`no message within ${ms} ms`)), ms).unref();
          }),
    closed: () => new Promise((resolve) => (ws.readyState === WebSocket.CLOSED ? resolve() : ws.once('close', resolve))),
    close: () => ws.close(),
  };
}

/** Sends a hello and waits for the answer. */
export async function hello(url, role, room, pin, options) {
  const c = await client(url, options);
  c.send({ t: 'hello', role, room, pin });
  return { c, answer: await c.next() };
}

export function tempDir(name) {
  return mkdtempSync(join(tmpdir(), `${name}-`));
}

/** A self-signed certificate for 127.0.0.1 and localhost: { dir, cert, key, pem }. */
export function throwAwayCertificate() {
  const dir = tempDir('signaling-tls');
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost', '-keyout', key, '-out', cert,
  ], { stdio: 'ignore' });
  return { dir, cert, key, pem: readFileSync(cert) };
}

export async function freePort() {
  const srv = createServer();
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
  const { port } = srv.address();
  await new Promise((resolve) => srv.close(resolve));
  return port;
}

export function hasProgram(name) {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

export async function waitFor(check, what, ms = 5000) {
  const until = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > until) throw new Error(`${what} not ready within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function portOpen(port) {
  return new Promise((resolve) => {
    import('node:net').then(({ connect }) => {
      const s = connect(port, '127.0.0.1');
      s.once('connect', () => (s.destroy(), resolve(true)));
      s.once('error', () => resolve(false));
    });
  });
}

/**
 * A private redis-server on a free loopback port without persistence:
 * { url, port, stop(), restartEmpty(), pause(), resume() }. restartEmpty() ends
 * it and starts a new, empty one on the same port; pause() and resume() stop
 * and continue the process (it then answers nothing, as on a cut link).
 */
export async function startRedis() {
  const port = await freePort();
  const dir = tempDir('signaling-redis');
  let proc;
  const launch = async () => {
    proc = spawn('redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no', '--dir', dir], {
      stdio: 'ignore',
    });
    await waitFor(() => portOpen(port), 'redis-server');
  };
  const end = async () => {
    proc.kill('SIGCONT');
    proc.kill('SIGTERM');
    await new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.once('exit', r)));
  };
  await launch();
  return {
    url: `redis://127.0.0.1:${port}`,
    port,
    async restartEmpty() {
      await end();
      await launch();
    },
    pause: () => proc.kill('SIGSTOP'),
    resume: () => proc.kill('SIGCONT'),
    async stop() {
      await end();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * One node as its own process (node server/main.mjs) with the given SIGNALING_*
 * settings: { proc, port, url, lines, health(), fds(), kill(), stop() }.
 * `clockSkewMs` sets the process's wall clock that far behind the machine's.
 * `nofile` runs it under `prlimit --nofile=N:N` (the unit's LimitNOFILE), `env`
 * adds variables to its environment (LD_PRELOAD, FAKETIME_*...). With `tls`
 * ({ pem } of throwAwayCertificate(), and the node given its certificate)
 * health() speaks https and trusts that certificate.
 */
export async function spawnNode(settings, { clockSkewMs = 0, nofile = 0, env: extraEnv = {}, tls = null } = {}) {
  const port = await freePort();
  // Operator access is open unless the settings say otherwise: most tests join as operator without an account.
  const env = { ...process.env, ...extraEnv, SIGNALING_PORT: String(port), SIGNALING_OPERATOR_ACCESS: 'open', ...settings };
  const args = [];
  if (clockSkewMs) args.push('--import', `data:text/javascript,const r=Date.now;Date.now=()=>r()-${clockSkewMs}`);
  args.push(fileURLToPath(new URL('./main.mjs', import.meta.url)));
  // prlimit sets the limit on itself and then executes node: the same process id.
  const proc = nofile
    ? spawn('prlimit', [`--nofile=${nofile}:${nofile}`, process.execPath, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(process.execPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  let buffered = '';
  proc.stdout.on('data', (d) => {
    buffered += d.toString();
    const parts = buffered.split('\n');
    buffered = parts.pop();
    for (const l of parts) lines.push(JSON.parse(l));
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  await waitFor(() => lines.some((l) => l.event === 'listening') || proc.exitCode !== null, 'node', 20000);
  if (proc.exitCode !== null) throw new Error(`node ended: ${stderr}`);
  const exited = new Promise((r) => proc.once('exit', r));
  return {
    proc,
    port,
    url: `${tls ? 'wss' : 'ws'}://127.0.0.1:${port}/ws`,
    lines,
    health: tls
      ? () => httpsHealth(port, tls.pem)
      : async () => {
          const res = await fetch(`http://127.0.0.1:${port}/health`);
          return { http: res.status, ...(await res.json()) };
        },
    /** The process's open descriptors (Linux: /proc/<pid>/fd). */
    fds: () => readdirSync(`/proc/${proc.pid}/fd`).length,
    /** What it wrote on standard error so far (a crash's stack). */
    stderr: () => stderr,
    async kill() {
      proc.kill('SIGKILL');
      await exited;
    },
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      await exited;
    },
  };
}

/** GET /health over https, trusting `ca`: { http, ...body }. */
function httpsHealth(port, ca) {
  return new Promise((resolve, reject) => {
    const req = httpsGet({ host: '127.0.0.1', port, path: '/health', ca, timeout: 5000 }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => {
        try {
          resolve({ http: res.statusCode, ...JSON.parse(body) });
        } catch (e) {
          reject(e);
        }
      });
    });
    req.on('timeout', () => req.destroy(new Error('/health: no answer within 5 s')));
    req.on('error', reject);
  });
}

/** A masked client text frame (binary with `binary`), as a browser sends it. */
export function clientFrame(data, binary = false) {
  const payload = Buffer.from(data);
  const mask = Buffer.from([1, 2, 3, 4]);
  const len = payload.length;
  const op = binary ? 0x82 : 0x81;
  const head = len < 126 ? Buffer.from([op, 0x80 | len]) : Buffer.from([op, 0x80 | 126, len >> 8, len & 255]);
  return Buffer.concat([head, mask, payload.map((b, i) => b ^ mask[i % 4])]);
}

/**
 * A private coturn on loopback with the shared-secret scheme: { port, secret, realm, log(), stop() }.
 * `peerRules` are its flags on which peers it relays to (loopback allowed by default, for tests).
 */
export async function startCoturn({ secret = 'test-secret', realm = 'brelvane.test', peerRules = ['--allow-loopback-peers'] } = {}) {
  const port = await freePort();
  const dir = tempDir('signaling-coturn');
  const logFile = join(dir, 'turn.log');
  writeFileSync(join(dir, 'turnserver.conf'), '');
  const proc = spawn('turnserver', [
    '-c', join(dir, 'turnserver.conf'), '--listening-ip', '127.0.0.1', '--relay-ip', '127.0.0.1', '--listening-port', String(port),
    '--min-port', '49160', '--max-port', '49400', '--use-auth-secret', '--static-auth-secret', secret, '--realm', realm,
    '--no-tls', '--no-dtls', '--no-cli', ...peerRules, '--fingerprint', '--log-file', logFile, '--simple-log',
    '--no-software-attribute', '--verbose', '--pidfile', join(dir, 'turn.pid'), '--userdb', join(dir, 'turn.db'),
  ], { stdio: 'ignore' });
  await waitFor(() => {
    try {
      return readFileSync(logFile, 'utf8').includes('Total General servers');
    } catch {
      return false;
    }
  }, 'coturn', 8000);
  await new Promise((r) => setTimeout(r, 200));
  return {
    port,
    secret,
    realm,
    log: () => readFileSync(logFile, 'utf8'),
    async stop() {
      proc.kill('SIGTERM');
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * A peer in a process of its own that registers with `hello` and then only
 * answers pings: { first (the answer to the hello), vanish(), end() }. vanish()
 * stops the process: its TCP link stays open but nothing answers any more, as
 * when a Wi-Fi link drops.
 */
export async function peerProcess(url, helloMessage) {
  const script = `import WebSocket from 'ws';
const ws = new WebSocket(${JSON.stringify(url)});
ws.on('open', () => ws.send(${JSON.stringify(JSON.stringify(helloMessage))}));
ws.on('message', (d) => process.stdout.write(d.toString() + '\\n'));`;
  const proc = spawn(process.execPath, ['--input-type=module', '-e', script], {
    cwd: fileURLToPath(new URL('.', import.meta.url)),
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const first = await new Promise((resolve, reject) => {
    proc.stdout.once('data', (d) => resolve(JSON.parse(d.toString().split('\n')[0])));
    proc.once('exit', () => reject(new Error('peer process ended')));
  });
  proc.stdout.resume();
  const exited = new Promise((r) => proc.once('exit', r));
  return {
    first,
    vanish: () => proc.kill('SIGSTOP'),
    async end() {
      proc.kill('SIGKILL');
      await exited;
    },
  };
}

/**
 * A WebSocket opened by hand on a raw TCP socket, as a browser would open it:
 * resolves with { s, status } once the node answered the upgrade (status 0 if
 * the connection failed). The caller may then write frames, or never read.
 */
export function rawUpgrade(port, localAddress) {
  return new Promise((resolve) => {
    const s = connect({ port, host: '127.0.0.1', localAddress });
    s.once('connect', () =>
      s.write(
        'GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
          'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n',
      ),
    );
    s.once('data', (d) => resolve({ s, status: Number(d.toString().split(' ')[1]) }));
    s.once('error', () => resolve({ s, status: 0 }));
  });
}
