// Faults a real network brings, on two nodes (each its own process) sharing a
// private Redis: a peer whose link vanishes without a close, Redis restarted
// empty, Redis stopped for 10 s (with a close and messages in flight), and a
// node killed. Sessions on the surviving node are checked message by message
// after each step.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { client, hasProgram, hello, peerProcess, spawnNode, startRedis, waitFor } from './testing.mjs';

const skip = hasProgram('redis-server') ? false : 'redis-server is not installed: ./scripts/install-deps.sh';
const TIMING = {
  SIGNALING_HEARTBEAT_MS: '200',
  SIGNALING_NODE_TIMEOUT_MS: '800',
  SIGNALING_PING_INTERVAL_MS: '300',
  SIGNALING_PEER_TIMEOUT_MS: '1000',
  SIGNALING_RELAY_RETRY_MS: '15000',
};
let redis;
let a;
let b;

const settings = (id) => ({ SIGNALING_NODE_ID: id, SIGNALING_REDIS_URL: redis.url, SIGNALING_REDIS_PREFIX: 'chaos:', ...TIMING });

/** A session: agent and operator registered with the same code and PIN, each on the given node. */
async function session(code, agentNode, operatorNode, pin = '246802') {
  const { c: agent, answer } = await hello(agentNode.url, 'agent', code, pin);
  assert.equal(answer.t, 'welcome', `${code}: ${JSON.stringify(answer)}`);
  const { c: operator, answer: joined } = await hello(operatorNode.url, 'operator', code, pin);
  assert.equal(joined.t, 'welcome', `${code}: ${JSON.stringify(joined)}`);
  assert.deepEqual(await agent.next(), { t: 'peer-joined' });
  return { code, pin, agent, operator };
}

/** Messages both ways, each arriving once and in order. */
async function exchange(s, label, n = 5) {
  for (let i = 0; i < n; i++) s.agent.send({ t: 'ice', candidate: { candidate: `${label} a${i}` } });
  for (let i = 0; i < n; i++) s.operator.send({ t: 'ice', candidate: { candidate: `${label} o${i}` } });
  for (let i = 0; i < n; i++) assert.deepEqual(await s.operator.next(20000), { t: 'ice', candidate: { candidate: `${label} a${i}` } }, s.code);
  for (let i = 0; i < n; i++) assert.deepEqual(await s.agent.next(20000), { t: 'ice', candidate: { candidate: `${label} o${i}` } }, s.code);
}

const stillOpen = (...sessions) => {
  for (const s of sessions) for (const c of [s.agent, s.operator]) assert.equal(c.ws.readyState, c.ws.OPEN, `${s.code} closed`);
};

before(async () => {
  if (skip) return;
  redis = await startRedis();
  a = await spawnNode(settings('a'));
  b = await spawnNode(settings('b'));
});
after(async () => {
  await a?.stop();
  await b?.stop();
  await redis?.stop();
});

describe('chaos on two nodes', { skip }, () => {
  let cross;
  let onA;

  test('a peer whose link vanishes is closed, its peer hears peer-left, and it comes back with the same code and PIN', async (t) => {
    const { c: agent } = await hello(a.url, 'agent', '515151', '777000');
    const vanishing = await peerProcess(b.url, { t: 'hello', role: 'operator', room: '515151', pin: '777000' });
    assert.equal(vanishing.first.t, 'welcome');
    assert.deepEqual(await agent.next(), { t: 'peer-joined' });
    const cut = performance.now();
    vanishing.vanish();
    assert.deepEqual(await agent.next(5000), { t: 'peer-left' });
    t.diagnostic(`slot freed ${(performance.now() - cut).toFixed(0)} ms after the link went silent (ping 300 ms, timeout 1000 ms)`);
    const { c: back, answer } = await hello(b.url, 'operator', '515151', '777000');
    assert.equal(answer.t, 'welcome');
    assert.deepEqual(await agent.next(), { t: 'peer-joined' });
    assert.ok(b.lines.some((l) => l.event === 'peer-silent' && l.room === '515151'));
    await vanishing.end();
    back.close();
    agent.close();
  });

  test('sessions survive Redis restarted empty: rooms are written back, messages pass, codes stay taken', async () => {
    cross = await session('525252', a, b);
    onA = await session('535353', a, a);
    await exchange(cross, 'before');
    await redis.restartEmpty();
    await waitFor(() => a.lines.some((l) => l.event === 'node-rejoined') && b.lines.some((l) => l.event === 'node-rejoined'), 'write-back', 8000);
    stillOpen(cross, onA);
    await exchange(cross, 'after restart');
    await exchange(onA, 'after restart');
    // The rooms are known again on every node: the codes are taken, the operators' places too.
    assert.equal((await hello(b.url, 'agent', '535353', '000000')).answer.code, 'ROLE_TAKEN');
    assert.equal((await hello(a.url, 'operator', '525252', cross.pin)).answer.code, 'ROLE_TAKEN');
  });

  test('Redis stopped for 10 s: messages sent meanwhile arrive after it, a close meanwhile frees its slot, health says so', async () => {
    const leaving = await session('545454', b, a);
    redis.pause();
    try {
      for (let i = 0; i < 3; i++) cross.agent.send({ t: 'ice', candidate: { candidate: `outage a${i}` } });
      for (let i = 0; i < 3; i++) onA.operator.send({ t: 'ice', candidate: { candidate: `outage o${i}` } });
      // Local to a node: delivered at once, whatever Redis does.
      for (let i = 0; i < 3; i++) assert.deepEqual(await onA.agent.next(), { t: 'ice', candidate: { candidate: `outage o${i}` } });
      leaving.operator.close();
      await waitFor(async () => (await a.health()).http === 503, 'health on a', 3000);
      assert.equal((await a.health()).status, 'store-unreachable');
      await new Promise((r) => setTimeout(r, 10000));
    } finally {
      redis.resume();
    }
    for (let i = 0; i < 3; i++) assert.deepEqual(await cross.operator.next(15000), { t: 'ice', candidate: { candidate: `outage a${i}` } });
    // The close was settled once Redis answered again: the agent heard it and the operator can come back.
    assert.deepEqual(await leaving.agent.next(15000), { t: 'peer-left' });
    const { c: back, answer } = await hello(a.url, 'operator', '545454', leaving.pin);
    assert.equal(answer.t, 'welcome');
    assert.deepEqual(await leaving.agent.next(), { t: 'peer-joined' });
    await waitFor(async () => (await a.health()).status === 'ok', 'health on a', 3000);
    stillOpen(cross, onA);
    await exchange(cross, 'after outage');
    await exchange(onA, 'after outage');
    assert.ok(!a.lines.some((l) => l.event === 'node-dead') && !b.lines.some((l) => l.event === 'node-dead'), 'nobody reaped');
    back.close();
    leaving.agent.close();
  });

  test('a node killed: peers on the survivor hear peer-left, sessions wholly on the survivor go on', async () => {
    await b.kill();
    assert.deepEqual(await cross.agent.next(5000), { t: 'peer-left' });
    stillOpen(onA);
    await exchange(onA, 'after kill');
    // The operator comes back on the surviving node.
    const { c: back, answer } = await hello(a.url, 'operator', '525252', cross.pin);
    assert.equal(answer.t, 'welcome');
    assert.deepEqual(await cross.agent.next(), { t: 'peer-joined' });
    for (const c of [back, cross.agent, onA.agent, onA.operator]) c.close();
    const c = await client(a.url);
    c.close();
  });
});
