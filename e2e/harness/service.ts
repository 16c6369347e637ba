import { execFileSync, spawnSync } from 'node:child_process';
import { createHash, createHmac, randomBytes, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from './paths';
import { freePort, Proc, until } from './processes';

/** A throw-away certificate for 127.0.0.1 and the browser flag that trusts it (test builds only). */
export interface TestCertificate {
  cert: string;
  key: string;
  trustArg: string;
}

export function makeCertificate(dir: string): TestCertificate {
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  execFileSync(
    'openssl',
    ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1', '-addext',
      'subjectAltName=IP:127.0.0.1,DNS:localhost', '-keyout', key, '-out', cert],
    { stdio: 'ignore' },
  );
  const spki = new X509Certificate(readFileSync(cert)).publicKey.export({ type: 'spki', format: 'der' });
  return { cert, key, trustArg: `--ignore-certificate-errors-spki-list=${createHash('sha256').update(spki).digest('base64')}` };
}

/** One operator account as the service's account tool makes it; `totp`: with the second factor. */
export interface OperatorAccount {
  utente: string;
  nome: string;
  password: string;
  totp?: boolean;
}

/**
 * Operator accounts for a node in the default access mode: the accounts file made with the
 * service's own tool (server/accounts.mjs, the password on standard input) and a session
 * secret of 32 random bytes, both in `dir`. Returns the node's settings that name them and the
 * second factors' secrets (base32) by user.
 */
export function makeOperatorAccounts(dir: string, accounts: OperatorAccount[]): { env: Record<string, string>; totp: Record<string, string> } {
  const file = join(dir, 'operatori.json');
  const tool = (args: string[], input = '') => {
    const r = spawnSync('node', [`${ROOT}/server/accounts.mjs`, file, ...args], { input, encoding: 'utf8', timeout: 20_000 });
    if (r.status !== 0) throw new Error(`accounts.mjs ${args.join(' ')}: status ${r.status}\n${r.stdout}\n${r.stderr}`);
    return r.stdout;
  };
  const totp: Record<string, string> = {};
  for (const a of accounts) {
    tool(['add', a.utente, '--name', a.nome], `${a.password}\n`);
    if (a.totp) {
      const secret = /secret=([A-Z2-7]+)/.exec(tool(['totp', a.utente]))?.[1];
      if (!secret) throw new Error(`accounts.mjs totp ${a.utente}: no secret in its output`);
      totp[a.utente] = secret;
    }
  }
  const secret = join(dir, 'segreto-sessioni');
  writeFileSync(secret, randomBytes(32), { mode: 0o600 });
  return { env: { SIGNALING_OPERATOR_ACCESS: 'accounts', SIGNALING_ACCOUNTS_FILE: file, SIGNALING_SESSION_SECRET_FILE: secret }, totp };
}

/** The 6-digit time-based code (HMAC-SHA1, 30 s steps) of a base32 secret at `ms`. */
export function totpCode(secret: string, ms = Date.now()): string {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const c of secret) bits += alphabet.indexOf(c).toString(2).padStart(5, '0');
  const key = Buffer.from((bits.match(/.{8}/g) ?? []).map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(ms / 30_000)));
  const mac = createHmac('sha1', key).update(counter).digest();
  const at = mac[mac.length - 1] & 0xf;
  return String((mac.readUInt32BE(at) & 0x7fffffff) % 1_000_000).padStart(6, '0');
}

async function portOpen(port: number): Promise<true | undefined> {
  const { connect } = await import('node:net');
  return new Promise((resolve) => {
    const s = connect(port, '127.0.0.1');
    s.once('connect', () => (s.destroy(), resolve(true)));
    s.once('error', () => resolve(undefined));
  });
}

/**
 * The deployable signaling service of server/ with what it runs on: a private
 * Redis and a coturn with the shared-secret scheme, all on loopback, and the
 * nodes the test asks for.
 */
export class ServiceStack {
  readonly nodes: Proc[] = [];

  private constructor(
    readonly dir: string,
    readonly secret: string,
    readonly redis: Proc,
    readonly redisPort: number,
    readonly coturn: Proc,
    readonly turnPort: number,
  ) {}

  static async start(): Promise<ServiceStack> {
    const dir = mkdtempSync(join(tmpdir(), 'veltra-service-'));
    const redisPort = await freePort();
    const redis = new Proc('redis-server', ['--port', String(redisPort), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no', '--dir', dir]);
    const turnPort = await freePort();
    const secret = randomBytes(16).toString('hex');
    writeFileSync(join(dir, 'turnserver.conf'), '');
    const coturn = new Proc('turnserver', [
      '-c', join(dir, 'turnserver.conf'), '--listening-ip', '127.0.0.1', '--relay-ip', '127.0.0.1',
      '--listening-port', String(turnPort), '--min-port', '49160', '--max-port', '49400',
      '--use-auth-secret', '--static-auth-secret', secret, '--realm', 'brelvane.test',
      '--no-tls', '--no-dtls', '--no-cli', '--allow-loopback-peers', '--fingerprint',
      '--log-file', join(dir, 'turn.log'), '--simple-log', '--verbose',
      '--pidfile', join(dir, 'turn.pid'), '--userdb', join(dir, 'turn.db'),
    ]);
    const stack = new ServiceStack(dir, secret, redis, redisPort, coturn, turnPort);
    try {
      await until(() => portOpen(redisPort), 'redis-server');
      await until(() => (stack.turnLog().includes('Total General servers') ? true : undefined), 'coturn');
    } catch (e) {
      await stack.stop();
      throw e;
    }
    return stack;
  }

  get turnLogPath(): string {
    return join(this.dir, 'turn.log');
  }

  turnLog(): string {
    try {
      return readFileSync(this.turnLogPath, 'utf8');
    } catch {
      return '';
    }
  }

  /** Starts one node (`env`: further SIGNALING_* settings); resolves once it listens. */
  async node(o: { id: string; port: number; policy?: 'all' | 'relay'; tls?: TestCertificate; env?: Record<string, string> }): Promise<Proc> {
    const env: Record<string, string> = {
      ...(process.env as Record<string, string>),
      SIGNALING_NODE_ID: o.id,
      SIGNALING_PORT: String(o.port),
      SIGNALING_REDIS_URL: `redis://127.0.0.1:${this.redisPort}`,
      SIGNALING_TURN_URLS: `turn:127.0.0.1:${this.turnPort}?transport=udp`,
      SIGNALING_TURN_SECRET: this.secret,
      SIGNALING_ICE_POLICY: o.policy ?? 'all',
    };
    if (o.tls) Object.assign(env, { SIGNALING_TLS_CERT: o.tls.cert, SIGNALING_TLS_KEY: o.tls.key });
    Object.assign(env, o.env ?? {});
    const proc = new Proc('node', [`${ROOT}/server/main.mjs`], { env });
    this.nodes.push(proc);
    await proc.waitForLine((l) => l.includes('"event":"listening"'));
    return proc;
  }

  async stop(): Promise<void> {
    for (const p of [...this.nodes, this.coturn, this.redis]) await p?.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }
}
