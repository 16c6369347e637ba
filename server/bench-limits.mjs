#!/usr/bin/env node
// Benchmark (prints figures; not a test): one node with its default limits.
//   node server/bench-limits.mjs [sockets=8000] [joins=2000]
// - idle sockets the node holds up to its cap (spread over sources at the
//   per-source cap), its memory per socket, and how it answers once full:
//   /health says 503 "full", and one more socket is let in by closing the
//   oldest socket that has sent no hello (log line "evicted");
// - registrations per second (an agent and its operator per room);
// - the time from a peer's vanished link to its slot being free, with the
//   default ping interval and timeout.
import { DEFAULTS } from './config.mjs';
import { client, hello, peerProcess, rawUpgrade, spawnNode, waitFor } from './testing.mjs';

const SOCKETS = Number(process.argv[2] ?? DEFAULTS.limits.socketsPerNode);
const JOINS = Number(process.argv[3] ?? 2000);
const MiB = 1048576;
const mib = (n) => `${(n / MiB).toFixed(1)} MiB`;
// The unit's descriptor limit (LimitNOFILE in deploy/brelvane-signaling.service), or more for a larger cap.
const NOFILE = Math.max(16384, SOCKETS + 2000);

// 1. Idle sockets up to the cap.
{
  // The sockets stay idle (no hello) for the whole step: a hello deadline of 10 minutes keeps them.
  const node = await spawnNode(
    {
      SIGNALING_SOCKETS_PER_NODE: String(SOCKETS),
      SIGNALING_CONNECTIONS_PER_NODE: String(Math.max(DEFAULTS.limits.connectionsPerNode, SOCKETS + 1000)),
      SIGNALING_HELLO_TIMEOUT_MS: '600000',
    },
    { nofile: NOFILE },
  );
  await new Promise((r) => setTimeout(r, 300));
  const before = (await node.health()).rssBytes;
  const perSource = DEFAULTS.limits.socketsPerAddress;
  const held = [];
  const started = performance.now();
  for (let i = 0; held.length < SOCKETS; i++) {
    const address = `127.1.${Math.floor(i / 250)}.${(i % 250) + 1}`;
    const batch = await Promise.all(Array.from({ length: Math.min(perSource, SOCKETS - held.length) }, () => rawUpgrade(node.port, address)));
    held.push(...batch.map((b) => b.s));
    if (batch.some((b) => b.status !== 101)) throw new Error(`refused below the cap: ${batch.map((b) => b.status)}`);
  }
  const openMs = performance.now() - started;
  await new Promise((r) => setTimeout(r, 500));
  const h = await node.health();
  // Once full, one more from a new source: the oldest idle socket makes room for it.
  const extra = await rawUpgrade(node.port, '127.2.0.1');
  await waitFor(() => node.lines.some((l) => l.event === 'evicted') || extra.status !== 101, 'eviction', 2000).catch(() => {});
  await new Promise((r) => setTimeout(r, 200));
  const evicted = held.filter((s) => s.destroyed).length;
  const t0 = performance.now();
  const after = await node.health();
  const healthMs = performance.now() - t0;
  console.log(
    `idle sockets: ${h.sockets} held (cap ${SOCKETS}, ${perSource} per source) opened in ${(openMs / 1000).toFixed(1)} s; ` +
      `node RSS ${mib(before)} -> ${mib(h.rssBytes)}, ${((h.rssBytes - before) / h.sockets / 1024).toFixed(1)} KiB per socket`,
  );
  console.log(
    `once full: /health ${h.http} "${h.status}"; one more socket answered ${extra.status}, ` +
      `${evicted} idle socket(s) closed to make room (${node.lines.filter((l) => l.event === 'evicted').length} "evicted" line(s)); ` +
      `then ${after.sockets} held, /health answered ${after.http} in ${healthMs.toFixed(1)} ms`,
  );
  extra.s.destroy();
  for (const s of held) s.destroy();
  await node.stop();
}

// 2. Registrations per second.
{
  const node = await spawnNode({ SIGNALING_ADDRESS_ATTEMPTS: String(10 * JOINS) });
  const started = performance.now();
  const open = [];
  const BATCH = 100;
  for (let first = 0; first < JOINS; first += BATCH) {
    const pairs = await Promise.all(
      Array.from({ length: Math.min(BATCH, JOINS - first) }, async (_, k) => {
        const code = String(100000 + first + k);
        const agent = await hello(node.url, 'agent', code, '424242', { localAddress: `127.3.${Math.floor((first + k) / 250)}.${((first + k) % 250) + 1}` });
        const op = await hello(node.url, 'operator', code, '424242', { localAddress: `127.4.${Math.floor((first + k) / 250)}.${((first + k) % 250) + 1}` });
        if (op.answer.t !== 'welcome') throw new Error(JSON.stringify(op.answer));
        await agent.c.next();
        return [agent.c, op.c];
      }),
    );
    open.push(...pairs.flat());
  }
  const s = (performance.now() - started) / 1000;
  console.log(`registrations: ${JOINS} rooms (agent, operator, peer-joined) in ${s.toFixed(2)} s: ${(JOINS / s).toFixed(0)} rooms/s, ${((2 * JOINS) / s).toFixed(0)} hellos/s`);
  for (const c of open) c.close();
  await node.stop();
}

// 3. A vanished peer's slot, with the default ping interval and timeout.
{
  const node = await spawnNode({});
  const runs = await Promise.all(
    [0, 1, 2].map(async (i) => {
      const code = String(900000 + i);
      const { c: agent } = await hello(node.url, 'agent', code, '111111');
      const peer = await peerProcess(node.url, { t: 'hello', role: 'operator', room: code, pin: '111111' });
      await agent.next();
      // Spread over the ping period, as real links drop at any moment.
      await new Promise((r) => setTimeout(r, i * (DEFAULTS.pingIntervalMs / 3)));
      const cut = performance.now();
      peer.vanish();
      await agent.next(DEFAULTS.peerTimeoutMs + 2 * DEFAULTS.pingIntervalMs);
      const ms = performance.now() - cut;
      const again = await client(node.url);
      again.close();
      agent.close();
      await peer.end();
      return ms;
    }),
  );
  runs.sort((x, y) => x - y);
  console.log(
    `vanished peer to free slot (ping ${DEFAULTS.pingIntervalMs} ms, timeout ${DEFAULTS.peerTimeoutMs} ms): ` +
      `min ${(runs[0] / 1000).toFixed(1)} s, median ${(runs[1] / 1000).toFixed(1)} s, max ${(runs[2] / 1000).toFixed(1)} s`,
  );
  await node.stop();
}
