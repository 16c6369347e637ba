// One hostile client must not take a node down. Two nodes, each its own
// process under the unit's descriptor limit (LimitNOFILE=16384 in
// deploy/brelvane-signaling.service), share a private Redis; each case runs one
// kind of hostile client against node a and checks, while it runs and after:
// both nodes alive, /health answering, RSS less than 128 MiB over the node's
// baseline, descriptors within the case's bound, and a fresh room (agent on a,
// operator on b) registered within 2 s with one message each way. Case 7 is
// no hostile client: "peer-joined" across nodes rides out the other node's
// subscriber reconnecting, as relayed messages do.
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import Redis from 'ioredis';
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
  tlsHandshakeCut,
  upgradeAttempt,
  upgradeThenReset,
  withTimeout,
} from './hostile-clients.mjs';
import { client, hasProgram, spawnNode, startRedis, throwAwayCertificate, waitFor } from './testing.mjs';

const MiB = 1024 * 1024;
const GROWTH = 128 * MiB;
/** The unit's descriptor limit, as deployed. */
const NOFILE = Number(/^LimitNOFILE=(\d+)$/m.exec(readFileSync(new URL('./deploy/brelvane-signaling.service', import.meta.url), 'utf8'))[1]);
const hardLimit = Number(/Max open files\s+\d+\s+(\d+|unlimited)/.exec(readFileSync('/proc/self/limits', 'utf8'))[1].replace('unlimited', 'Infinity'));
const skip = !hasProgram('redis-server') || !hasProgram('prlimit')
  ? 'redis-server or prlimit missing: ./scripts/install-deps.sh'
  : hardLimit < NOFILE && process.getuid() !== 0
    ? `the descriptor limit (hard ${hardLimit}) is below the unit's ${NOFILE}, and only root may raise it`
    : false;
const mib = (n) => (n / MiB).toFixed(0);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Deadlines and caps are shortened so that the file runs in well under 90 s,
// keeping the proportions of the defaults in config.mjs:
// - helloTimeoutMs and headersTimeoutMs 2 s (10 s by default): still a thousand
//   times what a page needs to send its hello or its request;
// - socketsPerNode 1000 and connectionsPerNode 1250 (8000 and 10000): an eighth
//   of the defaults, with the same 4:5 ratio between sockets and connections;
//   the per-source caps stay the defaults (64 sockets, 128 connections), so
//   filling a node takes 16 sources instead of 125;
// - message rate and burst, invalid-message budget, pending messages and the
//   buffer cap are the defaults.
const { socketsPerAddress, connectionsPerAddress, socketInvalidMessages } = DEFAULTS.limits;
const CAPS = { socketsPerNode: 1000, connectionsPerNode: 1250, socketsPerAddress, connectionsPerAddress, invalidMessages: socketInvalidMessages };
const SETTINGS = {
  SIGNALING_REDIS_PREFIX: 'hostile:',
  SIGNALING_HELLO_TIMEOUT_MS: '2000',
  SIGNALING_HEADERS_TIMEOUT_MS: '2000',
  SIGNALING_SOCKETS_PER_NODE: String(CAPS.socketsPerNode),
  SIGNALING_CONNECTIONS_PER_NODE: String(CAPS.connectionsPerNode),
};

let redis;
let a;
let b;
/** node → { rss, fds } once warmed up */
const baseline = new Map();
let roomsMade = 0;

async function startNode(name, extra = {}, options = {}) {
  const node = await spawnNode({ ...SETTINGS, SIGNALING_NODE_ID: name, SIGNALING_REDIS_URL: redis.url, ...extra }, { nofile: NOFILE, ...options });
  node.name = name;
  return node;
}

const alive = (n) => n.proc.exitCode === null && n.proc.signalCode === null;
/** The error a crashed node printed ("Error: read ECONNRESET"), else its last line of standard error. */
const lastLine = (text) => text.split('\n').find((l) => /^\w*Error\b/.test(l)) ?? text.trim().split('\n').at(-1) ?? '';

/** Shortly after `what`, the node is still running (else: its status and the error it ended on). */
async function survived(node, what) {
  await sleep(100);
  assert.ok(alive(node), `node ${node.name} ended (status ${node.proc.exitCode ?? node.proc.signalCode}) after ${what}: ${lastLine(node.stderr())}`);
}

/** A fresh room, agent on a and operator on b, from sources used once: registered within 2 s, one message each way. */
async function freshRoom(label) {
  const i = ++roomsMade;
  const started = performance.now();
  let probe;
  try {
    probe = await relayProbe(a.url, b.url, String(410000 + i), { agentAddress: `127.9.${i}.1`, operatorAddress: `127.9.${i}.2`, ms: 2000 });
  } catch (e) {
    throw new Error(`${label}: a fresh room did not register within 2 s: ${e.message}`);
  }
  const registeredMs = performance.now() - started;
  try {
    await probe.roundTrip(2000);
  } finally {
    probe.close();
  }
  return registeredMs;
}

/** The checks of every case, at one moment: nodes alive, /health, memory, descriptors, a fresh room (unless `room` is false). */
async function check(t, label, { fdMargin, room = true }) {
  for (const n of [a, b]) {
    assert.ok(alive(n), `${label}: node ${n.name} ended (status ${n.proc.exitCode ?? n.proc.signalCode}): ${lastLine(n.stderr())}`);
    const h = await withTimeout(n.health(), 2000, `${label}: /health of node ${n.name}`);
    const grew = h.rssBytes - baseline.get(n).rss;
    assert.ok(grew < GROWTH, `${label}: node ${n.name} RSS grew ${mib(grew)} MiB over its baseline (${mib(baseline.get(n).rss)} MiB)`);
    const fds = n.fds();
    const bound = baseline.get(n).fds + fdMargin;
    assert.ok(fds <= bound, `${label}: node ${n.name} holds ${fds} descriptors (baseline ${baseline.get(n).fds}, bound ${bound})`);
  }
  if (room) t.diagnostic(`${label}: fresh room registered in ${(await freshRoom(label)).toFixed(0)} ms`);
}

/** Samples both nodes every 100 ms: peak RSS and descriptors, /health statuses seen, /health failures. */
function watch() {
  const seen = new Map([a, b].map((n) => [n, { rss: 0, fds: 0, statuses: new Set(), failures: [] }]));
  let stopping = false;
  const loop = (async () => {
    while (!stopping) {
      await Promise.all(
        [a, b].map(async (n) => {
          const s = seen.get(n);
          if (!alive(n)) return s.failures.length || s.failures.push('process ended');
          try {
            s.fds = Math.max(s.fds, n.fds());
            const h = await withTimeout(n.health(), 3000, '/health');
            s.rss = Math.max(s.rss, h.rssBytes);
            s.statuses.add(`${h.http} ${h.status}`);
          } catch (e) {
            if (s.failures.length < 3) s.failures.push(e.message);
          }
        }),
      );
      await sleep(100);
    }
  })();
  return async () => {
    stopping = true;
    await loop;
    return seen;
  };
}

/**
 * One case: `attack(during)` runs the hostile client and calls during() once it
 * is at work (with { room: false } while no room can register, Redis stopped);
 * the same checks follow once it returns. Throughout, sampled every 100 ms: the
 * peak RSS of each node stays under 128 MiB over its baseline, its descriptors
 * within `fdMargin` of its baseline, and /health always answers.
 * Resolves with the /health statuses seen on a.
 */
async function hostileCase(t, attack, { fdMargin = CAPS.connectionsPerNode + 64 } = {}) {
  const stop = watch();
  let during = 0;
  let seen;
  try {
    await attack(async (options = {}) => {
      during += 1;
      await check(t, 'during', { fdMargin, ...options });
    });
    assert.ok(during > 0, 'the case checked the nodes while its hostile client was at work');
    await check(t, 'after', { fdMargin });
  } finally {
    seen = await stop();
    for (const n of [a, b]) {
      const s = seen.get(n);
      const base = baseline.get(n);
      t.diagnostic(`node ${n.name}: RSS ${mib(base.rss)} -> peak ${mib(s.rss)} MiB, descriptors ${base.fds} -> peak ${s.fds}, /health ${[...s.statuses].join(', ')}`);
    }
  }
  for (const n of [a, b]) {
    const s = seen.get(n);
    const base = baseline.get(n);
    assert.deepEqual(s.failures, [], `node ${n.name}: /health did not answer`);
    assert.ok(s.rss - base.rss < GROWTH, `node ${n.name}: peak RSS ${mib(s.rss - base.rss)} MiB over its baseline`);
    assert.ok(s.fds <= base.fds + fdMargin, `node ${n.name}: peak ${s.fds} descriptors (baseline ${base.fds}, bound ${base.fds + fdMargin})`);
  }
  return seen.get(a).statuses;
}

/** Polls a's /health until its RSS is `GROWTH` over its baseline ("grew N MiB") or `ms` pass ("bounded"). */
async function growthWatch(ms, stopped) {
  const until = performance.now() + ms;
  while (performance.now() < until && !stopped()) {
    try {
      const grew = (await withTimeout(a.health(), 3000, '/health')).rssBytes - baseline.get(a).rss;
      if (grew >= GROWTH) return `node a grew ${mib(grew)} MiB`;
    } catch (e) {
      return `node a: ${e.message}`;
    }
    await sleep(200);
  }
  return 'bounded';
}

const floodLines = (node, prefix) => node.lines.filter((l) => l.event === 'flood-closed' && String(l.address).startsWith(prefix));

before(async () => {
  if (skip) return;
  redis = await startRedis();
  a = await startNode('a');
  b = await startNode('b');
  for (const n of [a, b]) {
    const limit = /Max open files\s+(\d+)\s+(\d+)/.exec(readFileSync(`/proc/${n.proc.pid}/limits`, 'utf8'));
    assert.deepEqual([Number(limit[1]), Number(limit[2])], [NOFILE, NOFILE], `node ${n.name} runs under LimitNOFILE=${NOFILE}`);
  }
  await freshRoom('warm-up');
  await sleep(300);
  for (const n of [a, b]) baseline.set(n, { rss: (await n.health()).rssBytes, fds: n.fds() });
});
after(async () => {
  await a?.stop();
  await b?.stop();
  await redis?.stop();
});

describe('hostile clients against two nodes', { skip, timeout: 85000 }, () => {
  test('1. resets at every refusal point (404, 429, full, past the connection cap, a TLS handshake cut): the nodes stay up', async (t) => {
    const cert = throwAwayCertificate();
    t.after(() => rmSync(cert.dir, { recursive: true, force: true }));
    // A TLS node small enough to fill with registered sockets: 4 in all, 2 per source.
    const tlsNode = await startNode('tls', {
      SIGNALING_TLS_CERT: cert.cert,
      SIGNALING_TLS_KEY: cert.key,
      SIGNALING_SOCKETS_PER_NODE: '4',
      SIGNALING_SOCKETS_PER_ADDRESS: '2',
    }, { tls: cert });
    t.after(() => tlsNode.stop());
    const wss = { ca: cert.pem };
    await hostileCase(t, async (during) => {
      const statuses = [];
      // Node a: a path other than /ws.
      for (let i = 0; i < 3; i++) statuses.push(await upgradeThenReset(a.port, { path: '/nope', localAddress: '127.11.0.1' }));
      await survived(a, 'resets after 404');
      // socketsPerAddress held by one source, then more from it.
      const held = await Promise.all(Array.from({ length: CAPS.socketsPerAddress }, () => upgradeAttempt(a.port, { localAddress: '127.11.0.2' })));
      assert.ok(held.every((h) => h.status === 101), 'a source opens its share of sockets');
      for (let i = 0; i < 3; i++) statuses.push(await upgradeThenReset(a.port, { localAddress: '127.11.0.2' }));
      await survived(a, 'resets after 429');
      // connectionsPerAddress held by one source, then more from it: closed at once, and reset.
      const conns = holdConnections(a.port, ['127.11.0.3'], CAPS.connectionsPerAddress);
      await waitFor(() => conns.open() === CAPS.connectionsPerAddress, 'connections held', 3000);
      const past = [];
      for (let i = 0; i < 3; i++) past.push((await connectionThenReset(a.port, { localAddress: '127.11.0.3', waitMs: 1000 })).closedByNode);
      await survived(a, 'resets past the connection cap');
      await during();
      for (const h of held) h.s.destroy();
      await conns.stop();
      assert.deepEqual(statuses, [404, 404, 404, 429, 429, 429]);
      assert.deepEqual(past, [true, true, true], 'a connection past the per-source cap is closed at once');

      // The TLS node: 404 and 429 over TLS, then full of registered sockets (nothing to evict: 503), handshakes cut.
      const tlsStatuses = [await upgradeThenReset(tlsNode.port, { tls: true, path: '/nope', localAddress: '127.11.1.1' })];
      await survived(tlsNode, 'a reset after 404 over TLS');
      const tlsHeld = await Promise.all([0, 1].map(() => upgradeAttempt(tlsNode.port, { tls: true, localAddress: '127.11.1.2' })));
      tlsStatuses.push(await upgradeThenReset(tlsNode.port, { tls: true, localAddress: '127.11.1.2' }));
      await survived(tlsNode, 'a reset after 429 over TLS');
      for (const h of tlsHeld) h.s.destroy();
      await waitFor(async () => (await tlsNode.health()).sockets === 0, 'tls node empty', 3000);
      const rooms = [];
      for (let i = 0; i < 2; i++) {
        rooms.push(await relayProbe(tlsNode.url, tlsNode.url, String(411000 + i), { agentAddress: `127.11.2.${i + 1}`, operatorAddress: `127.11.3.${i + 1}`, wsOptions: wss }));
      }
      tlsStatuses.push(await upgradeThenReset(tlsNode.port, { tls: true, localAddress: '127.11.1.3' }));
      await survived(tlsNode, 'a reset after 503 (full) over TLS');
      for (const stage of ['client-hello', 'mid', 'done', 'client-hello', 'mid', 'done']) await tlsHandshakeCut(tlsNode.port, stage, '127.11.1.4');
      await survived(tlsNode, 'TLS handshakes cut by a reset');
      assert.deepEqual(tlsStatuses, [404, 429, 503]);
      for (const r of rooms) await r.roundTrip(2000);
      for (const r of rooms) r.close();
      await waitFor(async () => (await tlsNode.health()).sockets === 0, 'tls node empty', 3000);
      const across = await relayProbe(tlsNode.url, a.url, '411100', { agentAddress: '127.11.4.1', operatorAddress: '127.11.4.2', wsOptions: wss });
      await across.roundTrip(2000);
      across.close();
    });
  });

  test('2. a deaf sender of junk (text "0", never reads) is closed; a reader gets BAD_MESSAGE 20 times, then is closed', async (t) => {
    await hostileCase(t, async (during) => {
      const deaf = junkSender(a.port, '127.12.0.1');
      await sleep(300);
      await during();
      let ended = false;
      deaf.done.then(() => (ended = true));
      const memory = await growthWatch(8000, () => ended);
      const seen = await deaf.stop();
      t.diagnostic(`deaf sender: ${mib(seen.bytes)} MiB of junk written before ${seen.closedByNode ? 'the node closed it' : 'the test gave up'}`);
      assert.equal(memory, 'bounded', `while the deaf sender wrote ${mib(seen.bytes)} MiB of junk`);
      assert.equal(seen.closedByNode, 1, 'the node closed the deaf sender within 8 s');

      // A reader: each message that is not a JSON object (text or binary) is answered, the one past the budget closes it.
      const c = await client(a.url, { localAddress: '127.12.0.2' });
      for (let i = 0; i <= CAPS.invalidMessages; i++) c.ws.send(i % 2 ? Buffer.from([0x30]) : '0');
      const codes = [];
      for (let i = 0; i < CAPS.invalidMessages; i++) codes.push((await c.next()).code);
      assert.deepEqual(codes, Array(CAPS.invalidMessages).fill('BAD_MESSAGE'));
      await withTimeout(c.closed(), 2000, `the socket that sent ${CAPS.invalidMessages + 1} invalid messages closed`);
      await waitFor(() => floodLines(a, '127.12.0.2').length === 1, 'flood-closed line', 2000);
      assert.ok(floodLines(a, '127.12.0.2')[0].reason, 'the flood-closed line names its reason');
    });
  });

  test('3. 24 agents flood 27-byte ice messages while Redis stalls: they are closed, the node stays small', async (t) => {
    const ICE = '{"t":"ice","candidate":{ }}';
    assert.equal(ICE.length, 27);
    const agents = [];
    const operators = [];
    for (let i = 0; i < 24; i++) {
      const code = String(430000 + i);
      agents.push(await rawHello(a.port, `127.13.${i}.1`, { t: 'hello', role: 'agent', room: code, pin: '246810' }));
      const op = await client(b.url, { localAddress: `127.13.${i}.2` });
      op.send({ t: 'hello', role: 'operator', room: code, pin: '246810' });
      assert.equal((await op.next()).t, 'welcome');
      op.ws.removeAllListeners('message');
      operators.push(op);
    }
    assert.deepEqual(new Set(agents.map((g) => g.answer)), new Set(['welcome']));
    t.after(() => {
      for (const c of operators) c.ws.terminate();
      for (const g of agents) g.s.destroy();
    });
    await hostileCase(t, async (during) => {
      const chunk = frames(ICE, 2000);
      let results;
      redis.pause();
      try {
        const blasts = agents.map((g) => blast(g.s, chunk));
        await sleep(1500);
        // Redis answers nothing: no room can register on any node now; the rest is checked.
        await during({ room: false });
        await Promise.race([Promise.all(blasts.map((x) => x.done)), sleep(2500)]);
        results = await Promise.all(blasts.map((x) => x.stop()));
      } finally {
        redis.resume();
      }
      const sent = results.reduce((n, r) => n + r.bytes, 0) / (ICE.length + 6);
      const reasons = [...new Set(floodLines(a, '127.13.').map((l) => l.reason))];
      t.diagnostic(`${Math.round(sent)} messages written in all; ${results.filter((r) => r.closedByNode).length} of 24 senders closed by the node (${reasons.join(', ')})`);
      await waitFor(async () => (await a.health()).status === 'ok' && (await b.health()).status === 'ok', 'both nodes healthy after the stall', 8000);
      assert.equal(results.filter((r) => r.closedByNode).length, 24, 'every flooding agent was closed');
      assert.ok(floodLines(a, '127.13.').length >= 1, 'flood-closed lines');
    });
  });

  test('4. a relayed flood of 1 KB sdp: the flooder is told RATE_LIMITED once and closed; the room beside it loses nothing', async (t) => {
    const probe = await relayProbe(a.url, b.url, '440001', { agentAddress: '127.14.1.1', operatorAddress: '127.14.1.2' });
    const flooder = await client(a.url, { localAddress: '127.14.0.1' });
    flooder.send({ t: 'hello', role: 'agent', room: '440000', pin: '135790' });
    assert.equal((await flooder.next()).t, 'welcome');
    const sink = await client(b.url, { localAddress: '127.14.0.2' });
    sink.send({ t: 'hello', role: 'operator', room: '440000', pin: '135790' });
    assert.equal((await sink.next()).t, 'welcome');
    assert.equal((await flooder.next()).t, 'peer-joined');
    let relayed = 0;
    sink.ws.removeAllListeners('message');
    sink.ws.on('message', () => (relayed += 1));
    const told = [];
    flooder.ws.removeAllListeners('message');
    flooder.ws.on('message', (d) => told.push(JSON.parse(d.toString())));
    t.after(() => {
      probe.close();
      sink.ws.terminate();
      flooder.ws.terminate();
    });
    await hostileCase(t, async (during) => {
      const sdp = JSON.stringify({ t: 'sdp', sdp: { type: 'offer', sdp: 'x'.repeat(1000) } });
      let sent = 0;
      let stopping = false;
      const flood = (async () => {
        // A first burst half a bucket past the bucket: dropped messages are told, not yet closed for. The
        // tell is read before going on: once the node resets the socket, a write can end it before it reads.
        for (let i = 0; i < 1.5 * DEFAULTS.limits.socketMessageBurst; i++) {
          flooder.ws.send(sdp);
          sent += 1;
        }
        await waitFor(() => told.length > 0 || flooder.ws.readyState !== flooder.ws.OPEN, 'an answer to the first burst', 2000).catch(() => {});
        while (!stopping && flooder.ws.readyState === flooder.ws.OPEN) {
          for (let i = 0; i < 100 && flooder.ws.bufferedAmount < MiB; i++) {
            flooder.ws.send(sdp);
            sent += 1;
          }
          await new Promise((r) => setImmediate(r));
        }
      })();
      const rtts = [];
      const measuring = (async () => {
        const until = performance.now() + 3000;
        while (performance.now() < until) {
          rtts.push(await probe.roundTrip(2000));
          await sleep(30);
        }
      })();
      await sleep(300);
      await during();
      const closed = await Promise.race([flooder.closed().then(() => true), sleep(5000).then(() => false)]);
      stopping = true;
      await flood;
      await measuring;
      rtts.sort((x, y) => x - y);
      const pct = (p) => rtts[Math.min(rtts.length - 1, Math.floor((p / 100) * rtts.length))].toFixed(1);
      const reasons = floodLines(a, '127.14.0.1').map((l) => l.reason);
      t.diagnostic(`flooder: ${sent} messages of 1 KB sent, ${relayed} relayed to its operator, closed (${reasons.join(', ')}); room beside it: ${rtts.length} round trips, p50 ${pct(50)} ms, p99 ${pct(99)} ms`);
      const limited = told.filter((m) => m.t === 'error' && m.code === 'RATE_LIMITED');
      assert.equal(limited.length, 1, `the flooder is told RATE_LIMITED once (it heard ${JSON.stringify(told.slice(0, 3))})`);
      assert.ok(closed, 'the flooder was closed');
      assert.ok(floodLines(a, '127.14.0.1').length >= 1, 'flood-closed line');
    });
  });

  test('5. hello-less sockets from many sources fill node a: the oldest are evicted and a real page still gets in', async (t) => {
    // 17 sources at their per-source cap: 1088 sockets for 1000 places.
    const sources = Array.from({ length: Math.ceil(CAPS.socketsPerNode / CAPS.socketsPerAddress) + 1 }, (_, i) => `127.15.${i}.1`);
    const statuses = await hostileCase(t, async (during) => {
      const filler = fillWithIdleSockets(a.port, sources, CAPS.socketsPerAddress, { reopenMs: 250 });
      let seen;
      try {
        await waitFor(() => filler.seen.opened >= CAPS.socketsPerNode, `${CAPS.socketsPerNode} idle sockets open`, 10000);
        await sleep(300);
        await during();
        // Past the hello deadline (2 s here), refilled as they are closed.
        await sleep(2500);
        await during();
      } finally {
        seen = await filler.stop();
      }
      t.diagnostic(`idle sockets: ${seen.opened} opened, ${seen.closedByNode} closed by the node, refused ${JSON.stringify(seen.refused)}`);
      await waitFor(async () => (await a.health()).sockets < 10, 'idle sockets gone', 5000);
      assert.ok(a.lines.some((l) => l.event === 'evicted'), 'evicted lines');
      assert.ok(a.lines.some((l) => l.event === 'hello-timeout'), 'hello-timeout lines');
    });
    assert.ok(statuses.has('503 full'), `/health said 503 "full" while the node was full (it said ${[...statuses].join(', ')})`);
  });

  test('6. connections that never upgrade, from two sources far past their cap: descriptors stay bounded, the headers deadline ends them', async (t) => {
    const holder = holdConnections(a.port, ['127.16.0.1', '127.16.0.2'], 600);
    t.after(() => holder.stop());
    // Two sources at their cap, plus the fresh rooms and /health.
    await hostileCase(t, async (during) => {
      await waitFor(() => holder.seen.connected >= 1200, '1200 connections made', 8000);
      await sleep(300);
      await during();
      // headersTimeoutMs (2 s here): the node ends those it kept.
      await waitFor(() => holder.open() === 0, 'held connections ended by the headers deadline', 4000);
      const seen = await holder.stop();
      t.diagnostic(`${seen.connected} connections made, ${seen.closedByNode} closed by the node`);
    }, { fdMargin: 2 * CAPS.connectionsPerAddress + 64 });
  });

  test('6b. connections that never upgrade, from many sources past the node cap: the oldest make room', async (t) => {
    // 12 sources below their cap, 1440 connections for 1250 places.
    const sources = Array.from({ length: 12 }, (_, i) => `127.17.${i}.1`);
    const holder = holdConnections(a.port, sources, 120);
    t.after(() => holder.stop());
    await hostileCase(t, async (during) => {
      await waitFor(() => holder.seen.connected >= 1440, '1440 connections made', 8000);
      await sleep(300);
      await during();
      const seen = await holder.stop();
      t.diagnostic(`${seen.connected} connections made, ${seen.closedByNode} closed by the node while held`);
      assert.ok(seen.closedByNode >= 1440 - CAPS.connectionsPerNode, 'the node closed the oldest to stay at its cap');
    });
  });

  test('7. peer-joined across nodes waits for the other node\'s subscriber, as relayed messages do', async (t) => {
    // Node a's subscriber is cut and cannot come back for 1 s (Redis refuses new
    // clients): PUBLISH toward a answers 0 meanwhile, as during a reconnection.
    const admin = new Redis(redis.url);
    t.after(() => admin.disconnect());
    const agent = await client(a.url, { localAddress: '127.18.0.1' });
    t.after(() => agent.ws.terminate());
    agent.send({ t: 'hello', role: 'agent', room: '470000', pin: '470470' });
    assert.equal((await agent.next()).t, 'welcome');
    const [maxclients] = (await admin.config('GET', 'maxclients')).slice(1);
    let operator;
    try {
      const subscribers = (await admin.client('LIST', 'TYPE', 'pubsub')).trim().split('\n').filter(Boolean);
      const clients = (await admin.client('LIST')).trim().split('\n').length;
      await admin.config('SET', 'maxclients', String(clients - subscribers.length));
      await admin.client('KILL', 'TYPE', 'pubsub');
      assert.equal(await admin.publish('hostile:probe', 'x'), 0);
      operator = await client(b.url, { localAddress: '127.18.0.2' });
      operator.send({ t: 'hello', role: 'operator', room: '470000', pin: '470470' });
      assert.equal((await operator.next()).t, 'welcome');
      await sleep(1000);
    } finally {
      await admin.config('SET', 'maxclients', maxclients);
    }
    t.after(() => operator?.ws.terminate());
    const told = await agent.next(8000).catch(() => ({ t: 'nothing within 8 s of the subscriber\'s return' }));
    assert.deepEqual(told, { t: 'peer-joined' }, 'the agent on a hears that its operator joined on b');
    operator.send({ t: 'ice', candidate: { candidate: 'after the cut' } });
    assert.deepEqual(await agent.next(), { t: 'ice', candidate: { candidate: 'after the cut' } });
  });
});
