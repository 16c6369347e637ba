// What a session depends on across nodes, when Redis loses a delivery or its
// whole state: a "peer-joined" published while the other node's subscriber is
// reconnecting, a join right after Redis restarted empty (before the agent's
// node has written its room back), and a room's wrong-PIN count and lock,
// which must come back with the room rather than start again at zero.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import Redis from 'ioredis';
import { client, hasProgram, spawnNode, startRedis, waitFor } from './testing.mjs';

const skip = hasProgram('redis-server') ? false : 'redis-server is not installed: ./scripts/install-deps.sh';
// A long heartbeat, so that a node writes its rooms back well after Redis is up again.
const TIMING = { SIGNALING_HEARTBEAT_MS: '2000', SIGNALING_NODE_TIMEOUT_MS: '6000', SIGNALING_RELAY_RETRY_MS: '15000' };
let redis;
let a;
let b;

const settings = (id) => ({ SIGNALING_NODE_ID: id, SIGNALING_REDIS_URL: redis.url, SIGNALING_REDIS_PREFIX: 'recovery:', ...TIMING });
/** A hello and its answer; right after a restart the answer waits for the rooms' write-back. */
async function hello(url, role, room, pin) {
  const c = await client(url);
  c.send({ t: 'hello', role, room, pin });
  return { c, answer: await c.next(10000) };
}
const restarts = (node) => node.lines.filter((l) => l.event === 'node-rejoined').length;

/** Restarts Redis empty and waits until both nodes have written their rooms back. */
async function restartRedisEmpty() {
  const [ra, rb] = [restarts(a), restarts(b)];
  await redis.restartEmpty();
  await waitFor(() => restarts(a) > ra && restarts(b) > rb, 'write-back', 10000);
}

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

describe('sessions across nodes when Redis loses something', { skip, timeout: 60000 }, () => {
  test('"peer-joined" published while the agent\'s node has no subscriber arrives once it is back, and the session goes on', async () => {
    const { c: agent, answer } = await hello(b.url, 'agent', '818181', '135790');
    assert.equal(answer.t, 'welcome');
    // Redis drops every subscriber for 600 ms: publishing to a node meanwhile reaches nobody.
    const admin = new Redis(redis.url);
    let cutting = true;
    const cutter = (async () => {
      while (cutting) {
        await admin.client('KILL', 'TYPE', 'pubsub');
        await new Promise((r) => setTimeout(r, 5));
      }
    })();
    try {
      await new Promise((r) => setTimeout(r, 50));
      const { c: operator, answer: joined } = await hello(a.url, 'operator', '818181', '135790');
      assert.equal(joined.t, 'welcome');
      await new Promise((r) => setTimeout(r, 550));
      cutting = false;
      await cutter;
      assert.deepEqual(await agent.next(8000), { t: 'peer-joined' });
      agent.send({ t: 'sdp', sdp: { type: 'offer', sdp: 'v=0' } });
      assert.deepEqual(await operator.next(8000), { t: 'sdp', sdp: { type: 'offer', sdp: 'v=0' } });
      operator.send({ t: 'sdp', sdp: { type: 'answer', sdp: 'v=0' } });
      assert.deepEqual(await agent.next(8000), { t: 'sdp', sdp: { type: 'answer', sdp: 'v=0' } });
      operator.close();
      assert.deepEqual(await agent.next(8000), { t: 'peer-left' });
    } finally {
      cutting = false;
      await cutter;
      admin.disconnect();
      agent.close();
    }
  });

  test('an operator joining right after Redis restarted empty waits for the rooms to be written back instead of hearing NO_ROOM', async () => {
    const { c: agent, answer } = await hello(b.url, 'agent', '828282', '246810');
    assert.equal(answer.t, 'welcome');
    const [ra, rb] = [restarts(a), restarts(b)];
    await redis.restartEmpty();
    // Once the nodes' connections are back, but before the agent's node has beaten again.
    const probe = new Redis(redis.url);
    await probe.ping();
    probe.disconnect();
    await new Promise((r) => setTimeout(r, 300));
    const started = performance.now();
    const { c: operator, answer: joined } = await hello(a.url, 'operator', '828282', '246810');
    assert.equal(joined.t, 'welcome', JSON.stringify(joined));
    assert.ok(performance.now() - started < 6000);
    assert.deepEqual(await agent.next(8000), { t: 'peer-joined' });
    await waitFor(() => restarts(a) > ra && restarts(b) > rb, 'write-back', 10000);
    operator.close();
    agent.close();
  });

  test('a room\'s wrong-PIN count and its lock survive a Redis restart', async () => {
    const { c: agent, answer } = await hello(b.url, 'agent', '838383', '112233');
    assert.equal(answer.t, 'welcome');
    // Four wrong guesses through the other node, each on a socket of its own.
    for (let i = 0; i < 4; i++) {
      const { c, answer: refused } = await hello(a.url, 'operator', '838383', String(900000 + i));
      assert.equal(refused.code, 'BAD_PIN');
      c.close();
    }
    await restartRedisEmpty();
    // The fifth wrong guess locks the room: the right PIN is refused too.
    const { c: fifth, answer: last } = await hello(a.url, 'operator', '838383', '900009');
    assert.equal(last.code, 'BAD_PIN');
    fifth.close();
    const { c: right, answer: locked } = await hello(a.url, 'operator', '838383', '112233');
    assert.equal(locked.code, 'ROOM_LOCKED');
    right.close();
    // And the lock itself comes back after another restart.
    await restartRedisEmpty();
    const { c: again, answer: still } = await hello(b.url, 'operator', '838383', '112233');
    assert.equal(still.code, 'ROOM_LOCKED');
    again.close();
    agent.close();
  });
});
