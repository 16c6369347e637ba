// A node whose wall clock steps (an NTP correction, a virtual machine resumed,
// `date -s` by hand) keeps judging liveness on a monotonic clock: a step of
// +1 h closes nothing, a step of -2 h does not hide a frozen peer. The node
// runs under libfaketime (Debian's faketime package, ./scripts/install-deps.sh),
// its offset read from a file the test rewrites; the monotonic clock is left
// alone (FAKETIME_DONT_FAKE_MONOTONIC=1), as a real step leaves it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { relayProbe } from './hostile-clients.mjs';
import { client, peerProcess, spawnNode, tempDir, waitFor } from './testing.mjs';

const PING_MS = 300;
const PEER_TIMEOUT_MS = 1000;
const TIMING = { SIGNALING_PING_INTERVAL_MS: String(PING_MS), SIGNALING_PEER_TIMEOUT_MS: String(PEER_TIMEOUT_MS) };
const HOUR = 3600 * 1000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The path of libfaketimeMT.so.1 (the thread-safe build: node has threads) as the installed package lists it, or ''. */
function libfaketime() {
  try {
    const files = execFileSync('dpkg', ['-L', 'libfaketime'], { encoding: 'utf8' }).split('\n');
    return files.find((f) => f.endsWith('/libfaketimeMT.so.1')) ?? files.find((f) => f.endsWith('/libfaketime.so.1')) ?? '';
  } catch {
    return '';
  }
}
const library = libfaketime();
const skip = library ? false : 'libfaketime is not installed: ./scripts/install-deps.sh';

/** A wall-clock offset the node reads on every call: { env, step('+1h' | '-2h' | ...) }. */
function fakeClock(t) {
  const dir = tempDir('signaling-clock');
  const file = join(dir, 'faketime.rc');
  writeFileSync(file, '+0\n');
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return {
    env: { LD_PRELOAD: library, FAKETIME_TIMESTAMP_FILE: file, FAKETIME_NO_CACHE: '1', FAKETIME_DONT_FAKE_MONOTONIC: '1' },
    step: (offset) => writeFileSync(file, `${offset}\n`),
  };
}

/** The node's wall clock as its log shows it, minus ours (ms): a registration logs a line with its time. */
async function nodeClockOffset(node, code) {
  const c = await client(node.url, { localAddress: '127.0.5.1' });
  c.send({ t: 'hello', role: 'agent', room: code, pin: '111111' });
  await c.next();
  await waitFor(() => node.lines.some((l) => l.room === code), 'the registration logged', 2000);
  const line = node.lines.findLast((l) => l.room === code);
  const offset = Date.parse(line.time) - Date.now();
  c.close();
  return offset;
}

describe('wall-clock steps on a node', { skip, timeout: 30000 }, () => {
  test('+1 h: the session stays open and keeps relaying for three peer timeouts', async (t) => {
    const clock = fakeClock(t);
    const node = await spawnNode(TIMING, { env: clock.env });
    t.after(() => node.stop());
    const probe = await relayProbe(node.url, node.url, '610001', { agentAddress: '127.0.5.2', operatorAddress: '127.0.5.3' });
    t.after(() => probe.close());
    await probe.roundTrip();
    // Idle across the step: only pings and pongs, so the next sweeps judge the sockets on what they saw before it.
    await sleep(2 * PING_MS);
    clock.step('+1h');
    await sleep(2 * PING_MS);
    const offset = await nodeClockOffset(node, '610002');
    assert.ok(Math.abs(offset - HOUR) < 60000, `the node's clock is ${Math.round(offset / 1000)} s off ours, not +1 h: libfaketime not in effect`);
    let trips = 0;
    const until = performance.now() + 3 * PEER_TIMEOUT_MS;
    while (performance.now() < until) {
      try {
        await probe.roundTrip(1000);
      } catch (e) {
        const silent = node.lines.filter((l) => l.event === 'peer-silent');
        throw new Error(`after the step: ${e.message}; the node closed ${silent.length} socket(s) as peer-silent (silentMs ${silent.map((l) => l.silentMs)})`);
      }
      trips += 1;
      await sleep(100);
    }
    t.diagnostic(`${trips} round trips in the ${3 * PEER_TIMEOUT_MS} ms after the step`);
    assert.deepEqual(node.lines.filter((l) => l.event === 'peer-silent'), [], 'no socket taken for silent');
  });

  test('-2 h: a frozen peer is still detected within peer timeout + ping interval', async (t) => {
    const clock = fakeClock(t);
    const node = await spawnNode(TIMING, { env: clock.env });
    t.after(() => node.stop());
    const agent = await client(node.url, { localAddress: '127.0.5.4' });
    t.after(() => agent.close());
    agent.send({ t: 'hello', role: 'agent', room: '620001', pin: '222222' });
    assert.equal((await agent.next()).t, 'welcome');
    const peer = await peerProcess(node.url, { t: 'hello', role: 'operator', room: '620001', pin: '222222' });
    t.after(() => peer.end());
    assert.equal(peer.first.t, 'welcome');
    assert.deepEqual(await agent.next(), { t: 'peer-joined' });
    await sleep(2 * PING_MS);
    // The peer freezes, and then the clock steps back before its silence counts.
    peer.vanish();
    const cut = performance.now();
    clock.step('-2h');
    const deadline = PEER_TIMEOUT_MS + PING_MS + 1000;
    const told = await agent.next(deadline).catch(() => ({ t: `nothing within ${deadline} ms` }));
    assert.deepEqual(told, { t: 'peer-left' }, 'the frozen peer was detected and its peer told');
    t.diagnostic(`peer-left ${(performance.now() - cut).toFixed(0)} ms after the peer froze (ping ${PING_MS} ms, timeout ${PEER_TIMEOUT_MS} ms)`);
    const offset = await nodeClockOffset(node, '620002');
    assert.ok(Math.abs(offset + 2 * HOUR) < 60000, `the node's clock is ${Math.round(offset / 1000)} s off ours, not -2 h: libfaketime not in effect`);
  });
});
