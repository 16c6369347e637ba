import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Host } from './harness/host';
import { Operator } from './harness/operator';
import { SIGNALING_PORT, TLS_HOST_BIN } from './harness/paths';
import { freePort, until } from './harness/processes';
import { makeCertificate, ServiceStack } from './harness/service';
import { CONNECTED, credentials, setConsent, startHostForSession, waitStatus } from './harness/session';
import { XServer } from './harness/xserver';

// The deployable service of server/ with the real host and console: Redis
// shared by two nodes, coturn as the relay. The page of the ci build registers
// at ws://127.0.0.1:8787/ws, the one of its brelvane_helpdesk_tls at wss://127.0.0.1:8787/ws.
const WSS_HOST = process.env.VELTRA_WSS_HOST ?? TLS_HOST_BIN;

// These tests are about the relay, the nodes and TLS: their operator joins without an account
// (the service's open access). Logging in is accesso-operatore.test.ts's subject.
const OPEN = { SIGNALING_OPERATOR_ACCESS: 'open' };

const SCREEN = { w: 1920, h: 1080 };
let x: XServer;

beforeAll(async () => {
  x = await XServer.start(`${SCREEN.w}x${SCREEN.h}x24`);
});
afterAll(async () => {
  await x?.stop();
});

/** Starts a session on the host and has the operator join it; resolves once both channels are open. */
async function connect(host: Host, operator: Operator): Promise<void> {
  const page = host.page!;
  await page.click('#start');
  await waitStatus(page, 'In attesa dell’operatore…', undefined, 30_000);
  const { room, pin } = await credentials(page);
  await operator.join(room, pin);
  await waitStatus(page, CONNECTED, 'ok', 30_000);
  await operator.waitState('input', 'aperto', 30_000);
  await operator.waitState('file', 'aperto', 30_000);
  await until(async () => ((await operator.videoSize()).w > 0 ? true : undefined), 'video at the operator', 20_000);
}

function pointer(): { x: number; y: number } {
  const out = spawnSync('xdotool', ['getmouselocation'], { env: { ...process.env, DISPLAY: x.display }, encoding: 'utf8' }).stdout;
  const m = /x:(\d+) y:(\d+)/.exec(out);
  return { x: Number(m?.[1]), y: Number(m?.[2]) };
}

/** The selected candidate pair's local and remote candidate types, seen from the operator. */
function selectedPair(operator: Operator): Promise<{ local: string; remote: string }> {
  return operator.page.evaluate(async () => {
    const pc = (window as any).veltraConsole.session.pc as RTCPeerConnection;
    const stats = [...(await pc.getStats()).values()];
    const transport = stats.find((s) => s.type === 'transport' && s.selectedCandidatePairId);
    const pair = stats.find((s) => s.id === transport?.selectedCandidatePairId);
    const type = (id: string) => stats.find((s) => s.id === id)?.candidateType ?? 'none';
    return { local: type(pair?.localCandidateId), remote: type(pair?.remoteCandidateId) };
  });
}

describe('the deployable service', () => {
  test('relay-only session through coturn, agent and operator on different nodes: video, input and a file pass', async () => {
    const stack = await ServiceStack.start();
    let host: Host | undefined;
    let operator: Operator | undefined;
    try {
      await stack.node({ id: 'a', port: SIGNALING_PORT, policy: 'relay', env: OPEN });
      const portB = await freePort();
      await stack.node({ id: 'b', port: portB, policy: 'relay', env: OPEN });
      host = await startHostForSession({ display: x.display });
      operator = await Operator.start({ origin: `http://127.0.0.1:${portB}` });
      await connect(host, operator);
      expect(await selectedPair(operator)).toEqual({ local: 'relay', remote: 'relay' });

      await setConsent(host.page!, true);
      await host.proc.waitForLine((l) => l === '[input] controllo remoto ABILITATO');
      await operator.send('input', { k: 'm', x: 301.5 / SCREEN.w, y: 120.5 / SCREEN.h });
      await until(() => (pointer().x === 301 && pointer().y === 120 ? true : undefined), 'pointer moved through the relay');

      const bytes = randomBytes(200 * 1024);
      const sent = await operator.page.evaluate(
        ([b64]) => {
          const bin = atob(b64);
          const data = new Uint8Array(bin.length);
          for (let i = 0; i < bin.length; i++) data[i] = bin.charCodeAt(i);
          return (window as any).veltraConsole.sendFile('attraverso-relay.bin', data);
        },
        [bytes.toString('base64')] as const,
      );
      expect(sent.esito).toBe('ok');
      const path = join(host.home, 'Downloads', 'Veltra', 'attraverso-relay.bin');
      await until(() => (existsSync(path) && readFileSync(path).equals(bytes) ? true : undefined), 'file through the relay', 20_000);

      // coturn's own log has the sessions of the credentials the service issued.
      const servers = await operator.page.evaluate(() => (window as any).veltraConsole.session.iceServers);
      expect(servers).toHaveLength(1);
      const log = stack.turnLog();
      const sessions = new Set([...log.matchAll(/session \d+: new, realm=<[^>]*>, username=<([^>]+)>/g)].map((m) => m[1]));
      expect(sessions).toContain(servers[0].username);
      expect(sessions.size).toBeGreaterThanOrEqual(2); // the agent's credentials too
      expect(log).toContain('CREATE_PERMISSION processed, success');
    } finally {
      await operator?.stop();
      await host?.stop();
      await stack.stop();
    }
  });

  test.skipIf(!existsSync(WSS_HOST))('wss:// session through two TLS nodes, the browsers trusting a throw-away certificate', async () => {
    const stack = await ServiceStack.start();
    let host: Host | undefined;
    let operator: Operator | undefined;
    try {
      const tls = makeCertificate(stack.dir);
      const a = await stack.node({ id: 'a', port: SIGNALING_PORT, tls, env: OPEN });
      const portB = await freePort();
      const b = await stack.node({ id: 'b', port: portB, tls, env: OPEN });
      host = await startHostForSession({ display: x.display, binary: WSS_HOST, browserArgs: [tls.trustArg] });
      operator = await Operator.start({ origin: `https://127.0.0.1:${portB}`, args: [tls.trustArg] });
      await connect(host, operator);
      // The page registered on A over TLS, the operator on B: the room met through Redis.
      await a.waitForLine((l) => l.includes('"event":"agent-registered"'));
      await b.waitForLine((l) => l.includes('"event":"operator-joined"'));
      await operator.leave();
      await waitStatus(host.page!, 'In attesa dell’operatore…', 'warn');
    } finally {
      await operator?.stop();
      await host?.stop();
      await stack.stop();
    }
  });
});
