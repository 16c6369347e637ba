#!/usr/bin/env node
// Benchmark (prints figures; not a test): ROOMS rooms across two nodes sharing
// a private Redis on loopback. Every room is split: agent on one node,
// operator on the other, so each join and each message crosses Redis.
//   node server/bench.mjs [rooms=2000] [messages per room=20]
// Prints join latency p50/p99, relayed messages per second, memory per room.
import Redis from 'ioredis';
import { client, spawnNode, startRedis } from './testing.mjs';

const ROOMS = Number(process.argv[2] ?? 2000);
const MESSAGES = Number(process.argv[3] ?? 20);
const BATCH = 100;

// Every client of the benchmark comes from 127.0.0.1 and sends its messages at
// once: the per-source caps (sockets, connections, hellos) and the per-socket
// message rate are lifted so that they measure the rooms, not the limits; the
// node caps are raised to the rooms asked for (each node holds one socket per room).
const CAP = Math.max(100000, 4 * ROOMS);
const BENCH_SETTINGS = {
  SIGNALING_ADDRESS_ATTEMPTS: '1000000',
  SIGNALING_SOCKETS_PER_ADDRESS: String(CAP),
  SIGNALING_CONNECTIONS_PER_ADDRESS: String(CAP),
  SIGNALING_SOCKETS_PER_NODE: String(CAP),
  SIGNALING_CONNECTIONS_PER_NODE: String(CAP),
  SIGNALING_SOCKET_MESSAGE_RATE: '1000000',
  SIGNALING_SOCKET_MESSAGE_BURST: String(Math.max(200, 2 * MESSAGES)),
  SIGNALING_SOCKET_PENDING_MESSAGES: String(Math.max(256, 2 * MESSAGES)),
};

// Started as the tests start a node (spawnNode): the same defaults, and a failed start is an error rather than a wait.
const startNode = (redisUrl, nodeId) => spawnNode({ SIGNALING_NODE_ID: nodeId, SIGNALING_REDIS_URL: redisUrl, ...BENCH_SETTINGS });

const health = async (node) => (await fetch(`http://127.0.0.1:${node.port}/health`)).json();
const redisMemory = async (db) => Number(/used_memory:(\d+)/.exec(await db.info('memory'))[1]);
const pct = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const mib = (n) => `${(n / 1048576).toFixed(1)} MiB`;

const redis = await startRedis();
const db = new Redis(redis.url);
const nodes = [await startNode(redis.url, 'a'), await startNode(redis.url, 'b')];
await new Promise((r) => setTimeout(r, 300));
const before = { rss: (await Promise.all(nodes.map(health))).map((h) => h.rssBytes), redis: await redisMemory(db) };

const rooms = [];
const joins = [];
const started = performance.now();
for (let first = 0; first < ROOMS; first += BATCH) {
  const batch = [];
  for (let i = first; i < Math.min(ROOMS, first + BATCH); i++) {
    batch.push(
      (async () => {
        const code = String(100000 + i);
        const pin = String(900000 - i);
        const [agentNode, operatorNode] = i % 2 ? [nodes[0], nodes[1]] : [nodes[1], nodes[0]];
        const agent = await client(agentNode.url);
        agent.send({ t: 'hello', role: 'agent', room: code, pin });
        if ((await agent.next(10000)).t !== 'welcome') throw new Error(`agent ${code} refused`);
        const operator = await client(operatorNode.url);
        const t0 = performance.now();
        operator.send({ t: 'hello', role: 'operator', room: code, pin });
        const welcome = await operator.next(10000);
        const joined = await agent.next(10000);
        joins.push(performance.now() - t0);
        if (welcome.t !== 'welcome' || joined.t !== 'peer-joined') throw new Error(`room ${code}: ${welcome.t}/${joined.t}`);
        rooms.push({ agent, operator });
      })(),
    );
  }
  await Promise.all(batch);
}
const setupMs = performance.now() - started;
await new Promise((r) => setTimeout(r, 500));
const after = { rss: (await Promise.all(nodes.map(health))).map((h) => h.rssBytes), redis: await redisMemory(db) };

// Every agent sends MESSAGES candidates to its operator at once; count until all arrive.
const relayStart = performance.now();
await Promise.all(
  rooms.map(async ({ agent, operator }) => {
    for (let m = 0; m < MESSAGES; m++) agent.send({ t: 'ice', candidate: { candidate: `candidate:${m} 1 udp 1 127.0.0.1 ${5000 + m} typ host`, sdpMid: '0', sdpMLineIndex: 0 } });
    for (let m = 0; m < MESSAGES; m++) await operator.next(30000);
  }),
);
const relaySeconds = (performance.now() - relayStart) / 1000;

joins.sort((x, y) => x - y);
const nodeGrowth = after.rss[0] - before.rss[0] + (after.rss[1] - before.rss[1]);
console.log(`rooms: ${ROOMS} (agent and operator on different nodes), set up in ${(setupMs / 1000).toFixed(1)} s, ${BATCH} at a time`);
console.log(`operator join (hello to welcome and peer-joined): p50 ${pct(joins, 50).toFixed(1)} ms, p99 ${pct(joins, 99).toFixed(1)} ms`);
console.log(`relayed across nodes: ${ROOMS * MESSAGES} messages in ${relaySeconds.toFixed(2)} s = ${Math.round((ROOMS * MESSAGES) / relaySeconds)} messages/s`);
console.log(`memory: nodes +${mib(nodeGrowth)} (${Math.round(nodeGrowth / ROOMS / 1024)} KiB per room, two sockets each), Redis +${mib(after.redis - before.redis)} (${Math.round((after.redis - before.redis) / ROOMS)} bytes per room)`);

for (const { agent, operator } of rooms) {
  agent.ws.terminate();
  operator.ws.terminate();
}
await Promise.all(nodes.map((n) => n.stop()));
db.disconnect();
await redis.stop();
