// A bounded guessing attack on loopback with the default limits: thousands of
// operator hellos with guessed PINs from many sockets and several source
// addresses against rooms with registered agents. No guess may be accepted,
// each room checks at most its allowed number of PINs, and a legitimate
// operator from another address still joins at once.
import assert from 'node:assert/strict';
import { randomInt } from 'node:crypto';
import { test } from 'node:test';
import { DEFAULTS, loadConfig } from './config.mjs';
import { startService } from './service.mjs';
import { client, hello } from './testing.mjs';

const ROOMS = 20;
const ADDRESSES = 10;
const SOCKETS_PER_ADDRESS = 20;
const ATTEMPTS = 4000;

test('guessing attack from many sockets: no PIN accepted, per-room and per-address limits hold', async (t) => {
  const lines = [];
  const service = await startService(loadConfig({ env: {}, overrides: { port: 0, operatorAccess: 'open' } }), { write: (l) => lines.push(l) });
  const url = `ws://127.0.0.1:${service.port}/ws`;
  const rooms = [];
  for (let i = 0; i < ROOMS; i++) {
    const code = String(300000 + i);
    const pin = String(randomInt(1_000_000)).padStart(6, '0');
    rooms.push({ code, pin, agent: (await hello(url, 'agent', code, pin, { localAddress: '127.0.0.2' })).c });
  }

  const outcomes = {};
  let attempts = 0;
  const started = Date.now();
  async function attacker(address) {
    let c = await client(url, { localAddress: address });
    while (attempts < ATTEMPTS) {
      attempts += 1;
      const room = rooms[randomInt(ROOMS)].code;
      c.send({ t: 'hello', role: 'operator', room, pin: String(randomInt(1_000_000)).padStart(6, '0') });
      let answer;
      try {
        answer = await c.next(1000);
      } catch {
        answer = { code: 'CLOSED' };
      }
      const key = answer.t === 'welcome' ? 'ACCEPTED' : answer.code;
      outcomes[key] = (outcomes[key] ?? 0) + 1;
      if (answer.t === 'welcome' || c.ws.readyState !== c.ws.OPEN) {
        c.close();
        c = await client(url, { localAddress: address });
      }
    }
    c.close();
  }
  const attack = [];
  for (let a = 1; a <= ADDRESSES; a++) for (let s = 0; s < SOCKETS_PER_ADDRESS; s++) attack.push(attacker(`127.0.1.${a}`));

  // The legitimate operator of a room nobody attacks, joining mid-attack from its own address.
  await new Promise((r) => setTimeout(r, 100));
  const { c: ownAgent } = await hello(url, 'agent', '400000', '908172', { localAddress: '127.0.0.4' });
  const joinStart = performance.now();
  const { c: operator, answer } = await hello(url, 'operator', '400000', '908172', { localAddress: '127.0.0.3' });
  const joinMs = performance.now() - joinStart;
  assert.equal(answer.t, 'welcome');
  await Promise.all(attack);
  const attackMs = Date.now() - started;
  const checked = service.rooms.stats.pinChecks - 1; // less the legitimate operator's

  // An attacked room refuses even the right PIN until its agent registers again; then its operator joins.
  const victim = rooms[0];
  assert.equal((await hello(url, 'operator', victim.code, victim.pin, { localAddress: '127.0.0.3' })).answer.code, 'ROOM_LOCKED');
  victim.agent.close();
  await victim.agent.closed();
  const rejoinStart = performance.now();
  victim.agent = (await hello(url, 'agent', victim.code, victim.pin, { localAddress: '127.0.0.2' })).c;
  const { answer: after } = await hello(url, 'operator', victim.code, victim.pin, { localAddress: '127.0.0.3' });
  const rejoinMs = performance.now() - rejoinStart;
  assert.equal(after.t, 'welcome');

  const { roomPinFailures, addressAttempts } = DEFAULTS.limits;
  assert.equal(outcomes.ACCEPTED ?? 0, 0);
  assert.ok(checked <= ROOMS * roomPinFailures, `${checked} PINs checked`);
  // Refused without a PIN check: over the address budget, a locked room, or a socket closed for sending too many hellos.
  const refusedAtDoor = (outcomes.RATE_LIMITED ?? 0) + (outcomes.ROOM_LOCKED ?? 0) + (outcomes.CLOSED ?? 0);
  assert.ok(attempts - refusedAtDoor <= ADDRESSES * addressAttempts, JSON.stringify(outcomes));
  assert.ok(!lines.some((l) => rooms.some((r) => l.includes(`"${r.pin}"`))), 'a PIN reached the log');

  t.diagnostic(
    `${attempts} attempts in ${attackMs} ms from ${ADDRESSES * SOCKETS_PER_ADDRESS} sockets on ${ADDRESSES} addresses: ` +
      `${JSON.stringify(outcomes)}; PINs checked ${checked} over ${ROOMS} rooms; ` +
      `legitimate operator joined in ${joinMs.toFixed(1)} ms mid-attack, ${rejoinMs.toFixed(1)} ms after its agent registered again`,
  );
  operator.close();
  ownAgent.close();
  for (const r of rooms) r.agent.close();
  await service.close();
});
