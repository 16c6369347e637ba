#!/usr/bin/env node
// Benchmark (prints figures; not a test): each hostile client of
// server/hostile.test.mjs in turn against node a of two nodes (each its own
// process under the unit's LimitNOFILE=16384) sharing a private Redis, for a
// few seconds each, while two rooms beside it send a message and have it
// echoed back, again and again: one room within node a, one across a and b
// (through Redis). Prints a table: node a's RSS before the client, at its peak
// and half a second after it stopped; its peak descriptors; the rooms' round trip
// p50/p99; what the node did to the client.
//   node server/bench-hostile.mjs            the default limits, 8 s per client (about 2 minutes)
//   node server/bench-hostile.mjs --short    the test's smaller caps and 2 s deadlines, 1.5 s per client (about 20 s)
// The benchmark holds as many sockets as the node's caps at once: at the
// defaults it needs a descriptor limit above 11000 (ulimit -n).
import { readFileSync } from 'node:fs';
import { DEFAULTS } from './config.mjs';
import {
  blast,
  connectionThenReset,
  fillWithIdleSockets,
  frames,
  holdConnections,
  junkSender,
  rawHello,
  relayProbe,
  upgradeAttempt,
  upgradeThenReset,
} from './hostile-clients.mjs';
import { client, spawnNode, startRedis, waitFor } from './testing.mjs';

const SHORT = process.argv.includes('--short');
const unknown = process.argv.slice(2).filter((a) => a !== '--short');
if (unknown.length) {
  console.error(`uso: node server/bench-hostile.mjs [--short] (ricevuto: ${unknown.join(' ')})`);
  process.exit(2);
}
const SECONDS = SHORT ? 1.5 : 8;
const L = DEFAULTS.limits;
// --short: the caps and deadlines of hostile.test.mjs (an eighth of the node caps, 2 s deadlines).
const CAPS = SHORT
  ? { socketsPerNode: 1000, connectionsPerNode: 1250, helloTimeoutMs: 2000, headersTimeoutMs: 2000 }
  : { socketsPerNode: L.socketsPerNode, connectionsPerNode: L.connectionsPerNode, helloTimeoutMs: DEFAULTS.helloTimeoutMs, headersTimeoutMs: DEFAULTS.headersTimeoutMs };
const NODE_CAP_SOURCES = Math.ceil((CAPS.connectionsPerNode * 1.1) / (L.connectionsPerAddress - 8));

const MiB = 1048576;
/** The unit's descriptor limit, as deployed. */
const NOFILE = Number(/^LimitNOFILE=(\d+)$/m.exec(readFileSync(new URL('./deploy/brelvane-signaling.service', import.meta.url), 'utf8'))[1]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : NaN);

const openFiles = Number(/Max open files\s+(\d+)/.exec(readFileSync('/proc/self/limits', 'utf8'))?.[1] ?? Infinity);
const needed = Math.max(CAPS.socketsPerNode + L.socketsPerAddress, NODE_CAP_SOURCES * (L.connectionsPerAddress - 8)) + 500;
if (openFiles < needed) {
  console.error(`servono almeno ${needed} descrittori (ulimit -n), ce ne sono ${openFiles}: alzare il limite o usare --short`);
  process.exit(2);
}

const started = performance.now();
const redis = await startRedis();
const settings = (id) => ({
  SIGNALING_NODE_ID: id,
  SIGNALING_REDIS_URL: redis.url,
  SIGNALING_REDIS_PREFIX: 'bench-hostile:',
  SIGNALING_SOCKETS_PER_NODE: String(CAPS.socketsPerNode),
  SIGNALING_CONNECTIONS_PER_NODE: String(CAPS.connectionsPerNode),
  SIGNALING_HELLO_TIMEOUT_MS: String(CAPS.helloTimeoutMs),
  SIGNALING_HEADERS_TIMEOUT_MS: String(CAPS.headersTimeoutMs),
});
let a;
let b;
/** Ends whatever was started and exits: also on a failure and on Ctrl-C. */
async function finish(status) {
  await a?.stop();
  await b?.stop();
  await redis.stop();
  process.exit(status);
}
process.on('SIGINT', () => finish(130));
process.on('SIGTERM', () => finish(143));
try {
  a = await spawnNode(settings('a'), { nofile: NOFILE });
  b = await spawnNode(settings('b'), { nofile: NOFILE });
} catch (e) {
  console.error(e.message);
  await finish(1);
}

// Every room and every hostile source gets addresses of its own: 127.<block>.x.y.
let serial = 0;
const fresh = (block) => {
  do serial += 1;
  while ((serial & 255) === 0 || (serial & 255) === 255);
  return `127.${block}.${(serial >> 8) & 255}.${serial & 255}`;
};
let codes = 500000;

/** Round trips of `probe` one after the other (20 ms apart) until stop(): { rtts, failed }. */
function measure(probe, limitMs) {
  const rtts = [];
  let failed = '';
  let stopping = false;
  const loop = (async () => {
    while (!stopping) {
      try {
        rtts.push(await probe.roundTrip(limitMs));
      } catch (e) {
        failed = e.message;
        return;
      }
      await sleep(20);
    }
  })();
  return async () => {
    stopping = true;
    await loop;
    return { rtts: rtts.sort((x, y) => x - y), failed };
  };
}

/** Node a's RSS and descriptors every 100 ms until stop(): the peaks. */
function sampleA() {
  let rss = 0;
  let fds = 0;
  let stopping = false;
  const loop = (async () => {
    while (!stopping) {
      try {
        fds = Math.max(fds, a.fds());
        rss = Math.max(rss, (await a.health()).rssBytes);
      } catch {
        // a missed sample; a node that ended is reported below
      }
      await sleep(100);
    }
  })();
  return async () => {
    stopping = true;
    await loop;
    return { rss, fds };
  };
}

/** Until stop(): resets at 404, at 429 (a source at its socket cap) and past the per-source connection cap. */
function resets() {
  let stopping = false;
  let n = 0;
  const loop = (async () => {
    while (!stopping) {
      const full = fresh(31);
      const crowded = fresh(31);
      const held = await Promise.all(Array.from({ length: L.socketsPerAddress }, () => upgradeAttempt(a.port, { localAddress: full })));
      const conns = holdConnections(a.port, [crowded], L.connectionsPerAddress);
      await waitFor(() => conns.open() >= L.connectionsPerAddress, 'connections', 3000).catch(() => {});
      for (let i = 0; i < 10 && !stopping; i++) {
        await upgradeThenReset(a.port, { path: '/nope', localAddress: full });
        await upgradeThenReset(a.port, { localAddress: full });
        await connectionThenReset(a.port, { localAddress: crowded, waitMs: 200 });
        n += 3;
      }
      for (const h of held) h.s.destroy();
      await conns.stop();
    }
  })();
  return {
    async stop() {
      stopping = true;
      await loop;
      return `${n} resets, node up`;
    },
  };
}

/** Until stop(): 24 agents on a (operators on b) write 27-byte ice messages as fast as they can, Redis stopped. */
async function stallFlood() {
  const ICE = '{"t":"ice","candidate":{ }}';
  const agents = [];
  const operators = [];
  for (let i = 0; i < 24; i++) {
    const code = String(codes++);
    agents.push(await rawHello(a.port, fresh(32), { t: 'hello', role: 'agent', room: code, pin: '246810' }));
    const op = await client(b.url, { localAddress: fresh(32) });
    op.send({ t: 'hello', role: 'operator', room: code, pin: '246810' });
    await op.next(5000);
    op.ws.removeAllListeners('message');
    operators.push(op);
  }
  redis.pause();
  const blasts = agents.map((g) => blast(g.s, frames(ICE, 2000)));
  return {
    async stop() {
      const seen = await Promise.all(blasts.map((x) => x.stop()));
      redis.resume();
      await waitFor(async () => (await a.health()).status === 'ok', 'node a back', 10000);
      for (const op of operators) op.ws.terminate();
      return `closed ${seen.filter((s) => s.closedByNode).length} of 24 senders; Redis stopped ${SECONDS} s`;
    },
  };
}

/** Until stop(): an agent on a floods 1 KB sdp to its operator on b; once closed, a new one (new sources) floods. */
function sdpFlood() {
  const sdp = JSON.stringify({ t: 'sdp', sdp: { type: 'offer', sdp: 'x'.repeat(1000) } });
  let stopping = false;
  let closed = 0;
  let limited = 0;
  let sent = 0;
  const loop = (async () => {
    while (!stopping) {
      const code = String(codes++);
      const flooder = await client(a.url, { localAddress: fresh(33) });
      flooder.send({ t: 'hello', role: 'agent', room: code, pin: '135790' });
      await flooder.next(5000);
      const sink = await client(b.url, { localAddress: fresh(33) });
      sink.send({ t: 'hello', role: 'operator', room: code, pin: '135790' });
      await sink.next(5000);
      await flooder.next(5000);
      sink.ws.removeAllListeners('message');
      flooder.ws.removeAllListeners('message');
      let told = 0;
      flooder.ws.on('message', (d) => (told += d.includes('RATE_LIMITED') ? 1 : 0));
      // As in the test: a first burst half a bucket past the bucket, and its tell read before going on.
      for (let i = 0; i < 1.5 * L.socketMessageBurst; i++) {
        flooder.ws.send(sdp);
        sent += 1;
      }
      await waitFor(() => told > 0 || flooder.ws.readyState !== flooder.ws.OPEN, 'the tell', 2000).catch(() => {});
      while (!stopping && flooder.ws.readyState === flooder.ws.OPEN) {
        for (let i = 0; i < 100 && flooder.ws.bufferedAmount < MiB; i++) {
          flooder.ws.send(sdp);
          sent += 1;
        }
        await new Promise((r) => setImmediate(r));
      }
      if (!stopping) closed += 1;
      limited += told;
      flooder.ws.terminate();
      sink.ws.terminate();
    }
  })();
  return {
    async stop() {
      stopping = true;
      await loop;
      return `${sent} sent; ${limited} told RATE_LIMITED, ${closed} closed`;
    },
  };
}

/** A client's stop() summary for the kinds from testing.mjs. */
const summarised = (handle, text) => ({ stop: async () => text(await handle.stop()) });

const fillSources = Math.ceil(CAPS.socketsPerNode / L.socketsPerAddress) + 1;
const ROWS = [
  ['resets at 404, 429, past the connection cap', resets],
  ['deaf junk sender ("0"), reconnecting', () => summarised(junkSender(a.port, fresh(34), { reconnect: true }), (s) => `${s.sockets} sockets, ${s.closedByNode} closed by the node`)],
  ['24 agents flooding 27-byte ice, Redis stopped', stallFlood],
  ['1 KB sdp flood, relayed to b', sdpFlood],
  [
    `${fillSources * L.socketsPerAddress} hello-less sockets for ${CAPS.socketsPerNode} places`,
    () => {
      const sources = Array.from({ length: fillSources }, () => fresh(35));
      return summarised(fillWithIdleSockets(a.port, sources, L.socketsPerAddress, { reopenMs: 250 }), (s) => `${s.opened} opened, ${s.closedByNode} closed by the node`);
    },
  ],
  [
    `2 sources x 600 connections, never upgraded`,
    () => summarised(holdConnections(a.port, [fresh(36), fresh(36)], 600, { reopenMs: 250 }), (s) => `${s.connected} made, ${s.closedByNode} closed by the node`),
  ],
  [
    `${NODE_CAP_SOURCES * (L.connectionsPerAddress - 8)} connections for ${CAPS.connectionsPerNode} places`,
    () => {
      const sources = Array.from({ length: NODE_CAP_SOURCES }, () => fresh(37));
      return summarised(holdConnections(a.port, sources, L.connectionsPerAddress - 8, { reopenMs: 250 }), (s) => `${s.connected} made, ${s.closedByNode} closed by the node`);
    },
  ],
];

const table = [['hostile client', 'RSS before', 'peak', 'after', 'fds peak', 'room in a p50/p99', 'room a-b p50/p99', 'what the node did']];
const mib = (n) => `${(n / MiB).toFixed(0)} MiB`;
const figures = (m) => (m.failed ? `lost (${m.rtts.length} ok)` : `${pct(m.rtts, 50).toFixed(1)}/${pct(m.rtts, 99).toFixed(1)} ms`);
let failures = 0;
/** One row: the hostile client started, run for SECONDS, stopped; node a's figures and the rooms' round trips meanwhile. */
async function row(name, start) {
  const local = await relayProbe(a.url, a.url, String(codes++), { agentAddress: fresh(30), operatorAddress: fresh(30), ms: 5000 });
  const cross = await relayProbe(a.url, b.url, String(codes++), { agentAddress: fresh(30), operatorAddress: fresh(30), ms: 5000 });
  await sleep(300);
  const before = (await a.health()).rssBytes;
  const peaks = sampleA();
  const probes = [measure(local, SECONDS * 1000 + 10000), measure(cross, SECONDS * 1000 + 10000)];
  let summary;
  try {
    const hostile = await start();
    await sleep(SECONDS * 1000);
    summary = await hostile.stop();
  } catch (e) {
    summary = `client failed: ${e.message}`;
    failures += 1;
  }
  const [l, c] = await Promise.all(probes.map((stop) => stop()));
  const peak = await peaks();
  await sleep(500);
  if (a.proc.exitCode !== null || a.proc.signalCode !== null) {
    console.error(`node a ended under "${name}": ${a.stderr().trim().split('\n').find((x) => /^\w*Error\b/.test(x)) ?? ''}`);
    await finish(1);
  }
  const after = (await a.health()).rssBytes;
  local.close();
  cross.close();
  if (l.failed || c.failed) failures += 1;
  table.push([name, mib(before), mib(peak.rss), mib(after), String(peak.fds), figures(l), figures(c), summary]);
  console.error(`${name}: done in ${((performance.now() - started) / 1000).toFixed(1)} s`);
}
try {
  for (const [name, start] of ROWS) await row(name, start);
} catch (e) {
  console.error(`benchmark failed: ${e.message}`);
  await finish(1);
}

const widths = table[0].map((_, i) => Math.max(...table.map((r) => r[i].length)));
console.log(
  `node a: ${SHORT ? 'the caps of hostile.test.mjs' : 'default caps'} (${CAPS.socketsPerNode} sockets, ${CAPS.connectionsPerNode} connections, ` +
    `hello and headers deadlines ${CAPS.helloTimeoutMs / 1000} s); ${SECONDS} s per hostile client; round trips: a message and its echo`,
);
for (const r of table) console.log(r.map((cell, i) => cell.padEnd(widths[i])).join('  ').trimEnd());
console.log(`${ROWS.length} hostile clients in ${((performance.now() - started) / 1000).toFixed(1)} s`);

await finish(failures ? 1 : 0);
