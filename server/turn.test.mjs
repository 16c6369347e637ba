// The relay accepts the credentials the service hands out, and only those.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { after, before, test } from 'node:test';
import { loadConfig } from './config.mjs';
import { startService } from './service.mjs';
import { hello, hasProgram, startCoturn } from './testing.mjs';
import { turnClient } from './stun-client.mjs';
import { turnCredential } from './turn.mjs';

const skip = hasProgram('turnserver') ? false : 'coturn (turnserver) is not installed: ./scripts/install-deps.sh';
let coturn;
let service;

before(async () => {
  if (skip) return;
  coturn = await startCoturn();
  const turn = { urls: [`turn:127.0.0.1:${coturn.port}?transport=udp`], secret: coturn.secret, ttlSeconds: 300 };
  service = await startService(loadConfig({ env: {}, overrides: { port: 0, operatorAccess: 'open', turn, iceTransportPolicy: 'relay' } }), { write: () => {} });
});
after(async () => {
  await service?.close();
  await coturn?.stop();
});

test('coturn allocates with the credentials of peer-joined and welcome; tampered and expired ones are refused', { skip }, async () => {
  const url = `ws://127.0.0.1:${service.port}/ws`;
  const { c: agent, answer: agentWelcome } = await hello(url, 'agent', '606060', '123123');
  assert.deepEqual(agentWelcome.iceServers, []);
  assert.equal(agentWelcome.iceTransportPolicy, 'relay');
  const { c: operator, answer: welcome } = await hello(url, 'operator', '606060', '123123');
  const joined = await agent.next();

  const cases = [
    ['agent', joined.iceServers[0].username, joined.iceServers[0].credential, true],
    ['operator', welcome.iceServers[0].username, welcome.iceServers[0].credential, true],
    ['tampered', welcome.iceServers[0].username, `x${welcome.iceServers[0].credential.slice(1)}`, false],
    ['expired', ...Object.values(turnCredential(coturn.secret, 60, Date.now() - 3_600_000)), false],
    ['other secret', ...Object.values(turnCredential('not-the-secret', 300)), false],
  ];
  for (const [name, username, password, accepted] of cases) {
    const turn = turnClient(coturn.port);
    const result = await turn.allocate(username, password);
    assert.equal(result.ok, accepted, `${name}: ${JSON.stringify(result)}`);
    if (accepted) assert.ok(result.relayed, name);
    else assert.equal(result.errorCode, 401, name);
    await turn.release();
    turn.close();
  }
  // coturn's own log names the sessions of the issued user names.
  const log = coturn.log();
  for (const user of [joined.iceServers[0].username, welcome.iceServers[0].username]) assert.ok(log.includes(user), `${user} not in coturn's log`);
  agent.close();
  operator.close();
});

/** An IPv6 address as a number. */
function ipv6(address) {
  const [head, tail] = address.split('::');
  const left = head ? head.split(':') : [];
  const right = tail ? tail.split(':') : [];
  const groups = tail === undefined ? left : [...left, ...Array(8 - left.length - right.length).fill('0'), ...right];
  return groups.reduce((n, g) => (n << 16n) | BigInt(parseInt(g, 16)), 0n);
}

/** True when `range` ("a-b") is exactly the network prefix/bits. */
function isNetwork(range, prefix, bits) {
  const [from, to] = range.split('-').map(ipv6);
  const base = ipv6(prefix);
  return from === base && to === base + (1n << BigInt(128 - bits)) - 1n;
}

// The relay host's public address in the README's command, for the test: a documentation address.
const RELAY_PUBLIC = '203.0.113.9';

test("the README's coturn peer rules and quotas: no relaying to loopback, private, link-local, NAT64, 6to4 or the relay's own address; allocations bounded", { skip }, async () => {
  const readme = readFileSync(fileURLToPath(new URL('../README.md', import.meta.url)), 'utf8');
  const command = /^ {4}turnserver [^]*?(?=\n\n)/m.exec(readme)[0];
  const rules = command
    .match(/--denied-peer-ip=(?:<[^>]+>|\S+)|--no-multicast-peers|--(?:user|total)-quota=\S+/g)
    .map((r) => r.replace('<public address>', RELAY_PUBLIC));
  const denied = rules.filter((r) => r.startsWith('--denied-peer-ip=')).map((r) => r.slice('--denied-peer-ip='.length));
  assert.ok(denied.length > 10, command);
  assert.ok(denied.includes(RELAY_PUBLIC), "the relay's own public address is not denied");
  assert.ok(denied.some((r) => r.includes('-') && isNetwork(r, '64:ff9b::', 96)), 'NAT64 64:ff9b::/96 is not denied');
  assert.ok(denied.some((r) => r.includes('-') && isNetwork(r, '2002::', 16)), '6to4 2002::/16 is not denied');
  const quota = (name) => Number(rules.find((r) => r.startsWith(`--${name}=`))?.split('=')[1]);
  const userQuota = quota('user-quota');
  const totalQuota = quota('total-quota');
  assert.ok(Number.isInteger(userQuota) && userQuota >= 2 && userQuota <= 50, `--user-quota=${userQuota}`);
  assert.ok(Number.isInteger(totalQuota) && totalQuota >= 10 * userQuota, `--total-quota=${totalQuota}`);

  const guarded = await startCoturn({ peerRules: rules });
  const clients = [];
  try {
    // coturn took every rule (it names each one it lists, and complains of any it cannot read).
    const log = guarded.log();
    assert.doesNotMatch(log, /Wrong address format/);
    for (const range of denied) assert.ok(log.includes(`Black listing: ${range}`), `coturn did not take ${range}`);

    const turn = turnClient(guarded.port);
    clients.push(turn);
    const credential = Object.values(turnCredential(guarded.secret, 300));
    assert.ok((await turn.allocate(...credential)).ok);
    const outcomes = {};
    for (const peer of ['127.0.0.1', '10.1.2.3', '172.20.0.1', '192.168.1.10', '169.254.169.254', '100.64.0.1', '0.0.0.0', '224.0.0.1', RELAY_PUBLIC, '198.51.100.7', '8.8.8.8']) {
      outcomes[peer] = (await turn.permit(peer)).ok;
    }
    assert.deepEqual(outcomes, {
      '127.0.0.1': false, '10.1.2.3': false, '172.20.0.1': false, '192.168.1.10': false, '169.254.169.254': false,
      '100.64.0.1': false, '0.0.0.0': false, '224.0.0.1': false, [RELAY_PUBLIC]: false, '198.51.100.7': true, '8.8.8.8': true,
    });

    // One credential holds at most --user-quota allocations at once (each from its own socket); the next is refused.
    for (let i = 1; i < userQuota; i += 1) {
      const extra = turnClient(guarded.port);
      clients.push(extra);
      assert.ok((await extra.allocate(...credential)).ok, `allocation ${i + 1} of ${userQuota}`);
    }
    const over = turnClient(guarded.port);
    clients.push(over);
    assert.deepEqual(await over.allocate(...credential), { ok: false, errorCode: 486, relayed: false });
    // Another credential (another peer) is not held back by it.
    const other = turnClient(guarded.port);
    clients.push(other);
    assert.ok((await other.allocate(...Object.values(turnCredential(guarded.secret, 300)))).ok);
  } finally {
    for (const c of clients) {
      await c.release().catch(() => {});
      c.close();
    }
    await guarded.stop();
  }
});
