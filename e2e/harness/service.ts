import { execFileSync } from 'node:child_process';
import { createHash, randomBytes, X509Certificate } from 'node:crypto';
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

  /** Starts one node; resolves once its /health answers. */
  async node(o: { id: string; port: number; policy?: 'all' | 'relay'; tls?: TestCertificate }): Promise<Proc> {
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
