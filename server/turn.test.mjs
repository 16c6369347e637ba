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
  service = await startService(loadConfig({ env: {}, overrides: { port: 0, turn, iceTransportPolicy: 'relay' } }), { write: () => {} });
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

test("the README's coturn peer rules: no relaying to loopback, private, link-local or other special ranges", { skip }, async () => {
  const readme = readFileSync(fileURLToPath(new URL('../README.md', import.meta.url)), 'utf8');
  const command = /^ {4}turnserver [^]*?(?=\n\n)/m.exec(readme)[0];
  const peerRules = command.match(/--denied-peer-ip=\S+|--no-multicast-peers/g);
  assert.ok(peerRules.length > 10, command);
  const guarded = await startCoturn({ peerRules });
  try {
    const turn = turnClient(guarded.port);
    assert.ok((await turn.allocate(...Object.values(turnCredential(guarded.secret, 300)))).ok);
    const outcomes = {};
    for (const peer of ['127.0.0.1', '10.1.2.3', '172.20.0.1', '192.168.1.10', '169.254.169.254', '100.64.0.1', '0.0.0.0', '224.0.0.1', '198.51.100.7', '8.8.8.8']) {
      outcomes[peer] = (await turn.permit(peer)).ok;
    }
    assert.deepEqual(outcomes, {
      '127.0.0.1': false, '10.1.2.3': false, '172.20.0.1': false, '192.168.1.10': false, '169.254.169.254': false,
      '100.64.0.1': false, '0.0.0.0': false, '224.0.0.1': false, '198.51.100.7': true, '8.8.8.8': true,
    });
    await turn.release();
    turn.close();
  } finally {
    await guarded.stop();
  }
});
