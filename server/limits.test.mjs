// What one client can take from a node: sockets per source and per node, the
// data waiting for a reader that never reads, a hello flood on one socket, and
// PIN guesses through the agent's role. Memory is read from the node's own
// /health, so each node runs as a process of its own.
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { describe, test } from 'node:test';
import { addressKey } from './addresses.mjs';
import { loadConfig } from './config.mjs';
import { startService } from './service.mjs';
import { client, hello, rawUpgrade, spawnNode, waitFor } from './testing.mjs';

const MiB = 1024 * 1024;

/** A masked client text frame, as a browser sends it. */
function frame(text) {
  const payload = Buffer.from(text);
  const mask = Buffer.from([1, 2, 3, 4]);
  const len = payload.length;
  const head = len < 126 ? Buffer.from([0x81, 0x80 | len]) : Buffer.from([0x81, 0x80 | 126, len >> 8, len & 255]);
  return Buffer.concat([head, mask, payload.map((b, i) => b ^ mask[i % 4])]);
}

describe('bounded resources', () => {
  test('a reader that never reads is closed once 1 MiB waits for it; the node stays small', async (t) => {
    // The sender here floods on purpose, to fill the reader's buffers fast: its own message rate is not what is tested.
    const node = await spawnNode({ SIGNALING_SOCKET_BUFFER_BYTES: String(MiB), SIGNALING_SOCKET_MESSAGE_RATE: '100000', SIGNALING_SOCKET_MESSAGE_BURST: '100000' });
    t.after(() => node.stop());
    const { c: agent } = await hello(node.url, 'agent', '616161', '123123');
    // Opened by hand and never read from again: the kernel's buffers fill, then the node's.
    const { s: deaf } = await rawUpgrade(node.port);
    deaf.write(frame(JSON.stringify({ t: 'hello', role: 'operator', room: '616161', pin: '123123' })));
    deaf.pause();
    assert.deepEqual(await agent.next(), { t: 'peer-joined' });
    const before = (await node.health()).rssBytes;
    const sdp = { type: 'offer', sdp: 'x'.repeat(200 * 1024) };
    let sent = 0;
    // Up to 400 MB toward the deaf operator, paced by the agent's own socket.
    while (sent < 400 * MiB && !node.lines.some((l) => l.event === 'slow-reader-closed')) {
      agent.send({ t: 'sdp', sdp });
      sent += 200 * 1024;
      if (agent.ws.bufferedAmount > 4 * MiB) await new Promise((r) => setTimeout(r, 5));
    }
    assert.deepEqual(await agent.next(5000), { t: 'peer-left' });
    const after = (await node.health()).rssBytes;
    t.diagnostic(`closed after ${(sent / MiB).toFixed(0)} MiB sent; node RSS ${(before / MiB).toFixed(0)} -> ${(after / MiB).toFixed(0)} MiB`);
    assert.ok(after - before < 64 * MiB, `RSS grew by ${((after - before) / MiB).toFixed(0)} MiB`);
    deaf.destroy();
    agent.close();
  });

  test('idle sockets: capped per source at the upgrade; a full node closes the oldest idle one for a newcomer, and refuses only when all are registered', async (t) => {
    const node = await spawnNode({ SIGNALING_SOCKETS_PER_ADDRESS: '50', SIGNALING_SOCKETS_PER_NODE: '120', SIGNALING_ADDRESS_ATTEMPTS: '1000' });
    t.after(() => node.stop());
    const before = (await node.health()).rssBytes;
    const statuses = {};
    const held = [];
    // 500 from one source, then 100 more from each of two others.
    for (const [address, n] of [['127.0.0.5', 500], ['127.0.0.6', 100], ['127.0.0.7', 100]]) {
      for (let i = 0; i < n; i++) {
        const { s, status } = await rawUpgrade(node.port, address);
        held.push(s);
        statuses[`${address} ${status}`] = (statuses[`${address} ${status}`] ?? 0) + 1;
      }
    }
    // The third source found the node full after 20: each of its next 30 took the place of the oldest idle socket.
    assert.deepEqual(statuses, { '127.0.0.5 101': 50, '127.0.0.5 429': 450, '127.0.0.6 101': 50, '127.0.0.6 429': 50, '127.0.0.7 101': 50, '127.0.0.7 429': 50 });
    const health = await node.health();
    assert.deepEqual([health.http, health.status, health.sockets], [503, 'full', 120]);
    const events = node.lines.map((l) => l.event);
    assert.equal(events.filter((e) => e === 'address-full').length, 3);
    assert.equal(events.filter((e) => e === 'evicted').length, 1, 'one line per window');
    t.diagnostic(`120 idle sockets held; node RSS ${(before / MiB).toFixed(0)} -> ${(health.rssBytes / MiB).toFixed(0)} MiB`);
    // A place frees with its socket.
    for (const s of held) s.destroy();
    await waitFor(async () => (await node.health()).sockets === 0, 'sockets released');
    // Registered sockets are never closed for a newcomer: the node refuses it.
    const rooms = [];
    for (let i = 0; i < 120; i++) {
      const { c, answer } = await hello(node.url, 'agent', String(700000 + i), '111111', { localAddress: `127.0.0.${5 + Math.floor(i / 50)}` });
      assert.equal(answer.t, 'welcome');
      rooms.push(c);
    }
    assert.equal((await rawUpgrade(node.port, '127.0.0.9')).status, 503);
    await waitFor(() => node.lines.some((l) => l.event === 'node-full'), 'the node-full line');
    rooms.pop().close();
    await waitFor(async () => (await node.health()).sockets === 119, 'a place freed');
    const { answer } = await hello(node.url, 'agent', '626262', '111111', { localAddress: '127.0.0.9' });
    assert.equal(answer.t, 'welcome');
    for (const c of rooms) c.close();
  });

  test('a request whose target is no valid address is answered, as a plain request and as an upgrade, and the node goes on', async (t) => {
    const node = await spawnNode({});
    t.after(() => node.stop());
    const upgrade = 'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n';
    for (const [extra, status] of [['', 400], [upgrade, 404]]) {
      const s = connect(node.port, '127.0.0.1');
      s.on('error', () => {});
      s.write(`GET //a:99999 HTTP/1.1\r\nHost: 127.0.0.1\r\n${extra}\r\n`);
      const [line] = await new Promise((r) => s.once('data', (d) => r(d.toString().split('\r\n'))));
      assert.equal(line.split(' ')[1], String(status));
      s.destroy();
    }
    assert.equal((await node.health()).http, 200);
    assert.equal((await hello(node.url, 'agent', '636363', '111111')).answer.t, 'welcome');
  });

  test('a hello flood on one socket ends that socket after a few lines of log', async (t) => {
    const node = await spawnNode({ SIGNALING_SOCKET_HELLOS: '10', SIGNALING_ADDRESS_ATTEMPTS: '100000' });
    t.after(() => node.stop());
    const c = await client(node.url);
    for (let i = 0; i < 5000 && c.ws.readyState === c.ws.OPEN; i++) c.send({ t: 'hello', role: 'operator', room: '636363', pin: '1' });
    await c.closed();
    await waitFor(() => node.lines.some((l) => l.event === 'flood-closed'), 'flood-closed line');
    await new Promise((r) => setTimeout(r, 200));
    const mine = node.lines.filter((l) => l.address === '127.0.0.1');
    assert.ok(mine.length <= 12, `${mine.length} log lines`);
    assert.equal(mine.filter((l) => l.event === 'flood-closed').length, 1);
  });
});

describe('guessing through the agent role', () => {
  test('an operator waiting alone: wrong agent PINs count toward the room lock, and after it no agent takes its place', async (t) => {
    const lines = [];
    const s = await startService(loadConfig({ env: {}, overrides: { port: 0, operatorAccess: 'open', limits: { roomPinFailures: 5, socketPinFailures: 3 } } }), {
      write: (l) => lines.push(JSON.parse(l)),
    });
    t.after(() => s.close());
    const url = `ws://127.0.0.1:${s.port}/ws`;
    const { c: agent } = await hello(url, 'agent', '717171', '135246');
    const { c: op } = await hello(url, 'operator', '717171', '135246');
    assert.deepEqual(await agent.next(), { t: 'peer-joined' });
    agent.close();
    assert.deepEqual(await op.next(), { t: 'peer-left' });

    const checksBefore = s.rooms.stats.pinChecks;
    const codes = [];
    for (let i = 0; i < 9; i++) {
      const { c, answer } = await hello(url, 'agent', '717171', String(200000 + i), { localAddress: `127.0.3.${(i % 3) + 1}` });
      codes.push(answer.code);
      c.close();
    }
    assert.deepEqual(codes, Array(9).fill('ROLE_TAKEN'));
    // The room is locked: the right PIN as agent is refused too, and the operator is never handed over.
    assert.equal((await hello(url, 'agent', '717171', '135246', { localAddress: '127.0.3.9' })).answer.code, 'ROLE_TAKEN');
    await assert.rejects(op.next(300), /no message/);
    assert.equal(s.rooms.stats.pinChecks - checksBefore, 5);
    assert.equal(lines.filter((l) => l.event === 'room-locked').length, 1);
    assert.ok(lines.some((l) => l.event === 'agent-refused' && l.wrongPin && l.failures === 5 && l.locked));
    // A socket that keeps guessing as agent is closed like an operator's.
    const g = await client(url, { localAddress: '127.0.3.10' });
    const fresh = await hello(url, 'agent', '727272', '999999');
    const { c: waiting } = await hello(url, 'operator', '727272', '999999');
    await fresh.c.next();
    fresh.c.close();
    assert.deepEqual(await waiting.next(), { t: 'peer-left' });
    for (let i = 0; i < 3; i++) {
      g.send({ t: 'hello', role: 'agent', room: '727272', pin: String(300000 + i) });
      assert.equal((await g.next()).code, 'ROLE_TAKEN');
    }
    await g.closed();
    op.close();
    waiting.close();
  });
});

test('source keys: IPv4 alone, IPv4-mapped as IPv4, IPv6 by its network', () => {
  for (const [address, prefix, key] of [
    ['203.0.113.7', 64, '203.0.113.7'],
    ['::ffff:203.0.113.7', 64, '203.0.113.7'],
    ['2001:db8:1:2:aaaa::1', 64, '2001:db8:1:2:0:0:0:0/64'],
    ['2001:db8:1:2:ffff:ffff:ffff:ffff', 64, '2001:db8:1:2:0:0:0:0/64'],
    ['2001:db8:1:3::1', 64, '2001:db8:1:3:0:0:0:0/64'],
    ['2001:db8:1:3::1', 48, '2001:db8:1:0:0:0:0:0/48'],
    ['2001:db8:1:3::1', 56, '2001:db8:1:0:0:0:0:0/56'],
    ['2001:db8:1:3ff::1', 56, '2001:db8:1:300:0:0:0:0/56'],
    ['2001:db8::1', 128, '2001:db8:0:0:0:0:0:1/128'],
    ['fe80::1%eth0', 64, 'fe80:0:0:0:0:0:0:0/64'],
    ['', 64, 'unknown'],
  ]) {
    assert.equal(addressKey(address, prefix), key, `${address}/${prefix}`);
  }
});
