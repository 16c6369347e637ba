// Two and three nodes sharing rooms through a private Redis on loopback.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { loadConfig } from './config.mjs';
import { startService } from './service.mjs';
import { freePort, hasProgram, hello, spawnNode, startRedis } from './testing.mjs';

const skip = hasProgram('redis-server') ? false : 'redis-server is not installed: ./scripts/install-deps.sh';
const TIMING = { heartbeatMs: 200, nodeTimeoutMs: 600 };
let redis;
let a;
let b;

const nodeSettings = (id) => ({
  SIGNALING_NODE_ID: id,
  SIGNALING_REDIS_URL: redis.url,
  SIGNALING_REDIS_PREFIX: 'test:',
  SIGNALING_HEARTBEAT_MS: String(TIMING.heartbeatMs),
  SIGNALING_NODE_TIMEOUT_MS: String(TIMING.nodeTimeoutMs),
});

async function node(nodeId) {
  const overrides = { port: 0, operatorAccess: 'open', nodeId, redis: { url: redis.url, prefix: 'test:' }, ...TIMING };
  const service = await startService(loadConfig({ env: {}, overrides }), { write: () => {} });
  return { service, url: `ws://127.0.0.1:${service.port}/ws` };
}

before(async () => {
  if (skip) return;
  redis = await startRedis();
  a = await node('a');
  b = await node('b');
});
after(async () => {
  await a?.service.close();
  await b?.service.close();
  await redis?.stop();
});

describe('rooms across nodes', { skip }, () => {
  test('agent on A and operator on B meet and exchange messages both ways; the code is taken on every node', async () => {
    const { c: agent } = await hello(a.url, 'agent', '121212', '343434');
    assert.equal((await hello(b.url, 'agent', '121212', '343434')).answer.code, 'ROLE_TAKEN');
    const { c: op, answer } = await hello(b.url, 'operator', '121212', '343434');
    assert.equal(answer.t, 'welcome');
    assert.deepEqual(await agent.next(), { t: 'peer-joined' });

    const offer = { type: 'offer', sdp: 'v=0 offer' };
    const answerSdp = { type: 'answer', sdp: 'v=0 answer' };
    agent.send({ t: 'sdp', sdp: offer });
    for (let i = 0; i < 20; i++) agent.send({ t: 'ice', candidate: { candidate: `c${i}`, sdpMid: '0', sdpMLineIndex: 0 } });
    assert.deepEqual(await op.next(), { t: 'sdp', sdp: offer });
    for (let i = 0; i < 20; i++) assert.equal((await op.next()).candidate.candidate, `c${i}`, 'order kept across nodes');
    op.send({ t: 'sdp', sdp: answerSdp });
    assert.deepEqual(await agent.next(), { t: 'sdp', sdp: answerSdp });

    op.close();
    assert.deepEqual(await agent.next(), { t: 'peer-left' });
    agent.close();
  });

  test('wrong PINs count per room whichever node they reach', async () => {
    const { c: agent } = await hello(a.url, 'agent', '131313', '999000');
    const codes = [];
    for (let i = 0; i < 6; i++) {
      const { c, answer } = await hello(i % 2 ? a.url : b.url, 'operator', '131313', String(100000 + i), { localAddress: `127.0.2.${i + 1}` });
      codes.push(answer.code);
      c.close();
    }
    assert.deepEqual(codes, ['BAD_PIN', 'BAD_PIN', 'BAD_PIN', 'BAD_PIN', 'BAD_PIN', 'ROOM_LOCKED']);
    assert.equal((await hello(b.url, 'operator', '131313', '999000', { localAddress: '127.0.2.9' })).answer.code, 'ROOM_LOCKED');
    agent.close();
  });

  test('a node that dies takes its sockets with it: the peer on another node hears peer-left in bounded time', async (t) => {
    const port = await freePort();
    const env = {
      ...process.env,
      SIGNALING_PORT: String(port),
      SIGNALING_NODE_ID: 'doomed',
      SIGNALING_OPERATOR_ACCESS: 'open',
      SIGNALING_REDIS_URL: redis.url,
      SIGNALING_REDIS_PREFIX: 'test:',
      SIGNALING_HEARTBEAT_MS: String(TIMING.heartbeatMs),
      SIGNALING_NODE_TIMEOUT_MS: String(TIMING.nodeTimeoutMs),
    };
    const child = spawn(process.execPath, [fileURLToPath(new URL('./main.mjs', import.meta.url))], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    await new Promise((resolve) => child.stdout.on('data', (d) => d.toString().includes('"listening"') && resolve()));
    const { c: agent } = await hello(`ws://127.0.0.1:${port}/ws`, 'agent', '141414', '565656');
    const { c: op } = await hello(a.url, 'operator', '141414', '565656');
    assert.deepEqual(await agent.next(), { t: 'peer-joined' });

    const killed = performance.now();
    child.kill('SIGKILL');
    assert.deepEqual(await op.next(5000), { t: 'peer-left' });
    const heardMs = performance.now() - killed;
    // Silent for the timeout, noticed at the next heartbeat of a live node.
    assert.ok(heardMs < TIMING.nodeTimeoutMs + 2 * TIMING.heartbeatMs + 300, `${heardMs} ms`);
    t.diagnostic(`peer-left ${heardMs.toFixed(0)} ms after the node died (timeout ${TIMING.nodeTimeoutMs} ms, heartbeat ${TIMING.heartbeatMs} ms)`);

    // The agent's page comes back on a live node with the same credentials.
    const { c: again, answer } = await hello(b.url, 'agent', '141414', '565656');
    assert.equal(answer.peerPresent, true);
    assert.deepEqual(await op.next(), { t: 'peer-joined' });
    again.close();
    op.close();
    agent.close();
  });

  test('a node shutting down tells its own sockets and the peers on other nodes', async () => {
    const c = await node('c');
    const { c: agent } = await hello(a.url, 'agent', '151515', '787878');
    const { c: op } = await hello(c.url, 'operator', '151515', '787878');
    await agent.next();
    const closing = c.service.close();
    assert.equal((await op.next()).code, 'SHUTDOWN');
    assert.deepEqual(await agent.next(), { t: 'peer-left' });
    await closing;
    await op.closed();
    agent.close();
  });

  test('a node that was stalled and reaped keeps the rooms only it held and closes the sockets whose peers were told', async () => {
    const stalled = await spawnNode(nodeSettings('stalled'));
    const { c: alone } = await hello(stalled.url, 'agent', '161616', '101010');
    const { c: split } = await hello(stalled.url, 'agent', '161617', '101010');
    const { c: op } = await hello(a.url, 'operator', '161617', '101010');
    assert.deepEqual(await split.next(), { t: 'peer-joined' });

    stalled.proc.kill('SIGSTOP');
    assert.deepEqual(await op.next(3000), { t: 'peer-left' });
    stalled.proc.kill('SIGCONT');
    assert.equal(await new Promise((resolve) => split.ws.once('close', resolve)), 1012);
    // The lone agent's room was written back: its operator joins on another node.
    const { c: late, answer } = await hello(b.url, 'operator', '161616', '101010');
    assert.equal(answer.t, 'welcome');
    assert.deepEqual(await alone.next(), { t: 'peer-joined' });
    assert.ok(stalled.lines.some((l) => l.event === 'node-rejoined' && l.restored === 1 && l.lost === 1));
    for (const c of [late, alone, op]) c.close();
    await stalled.stop();
  });

  test('a node whose clock is behind is not taken for dead', async () => {
    const late = await spawnNode(nodeSettings('late'), { clockSkewMs: 2800 });
    const { c: agent } = await hello(late.url, 'agent', '181818', '404040');
    const { c: op } = await hello(a.url, 'operator', '181818', '404040');
    assert.deepEqual(await agent.next(), { t: 'peer-joined' });
    await new Promise((r) => setTimeout(r, 10 * TIMING.heartbeatMs));
    agent.send({ t: 'ice', candidate: { candidate: 'still here' } });
    assert.deepEqual(await op.next(), { t: 'ice', candidate: { candidate: 'still here' } });
    assert.ok(!late.lines.some((l) => l.event === 'node-rejoined'));
    for (const c of [agent, op]) c.close();
    await late.stop();
  });

  test('with Redis unreachable a registration is answered UNAVAILABLE and logged', async () => {
    const lonely = await startRedis();
    const lines = [];
    const overrides = { port: 0, operatorAccess: 'open', nodeId: 'cut-off', redis: { url: lonely.url, prefix: 'test:' }, ...TIMING };
    const service = await startService(loadConfig({ env: {}, overrides }), { write: (l) => lines.push(l) });
    await lonely.stop();
    const { c, answer } = await hello(`ws://127.0.0.1:${service.port}/ws`, 'agent', '171717', '303030');
    assert.equal(answer.code, 'UNAVAILABLE');
    assert.ok(lines.some((l) => JSON.parse(l).event === 'handler-failed'));
    c.close();
    await service.close();
  });
});
