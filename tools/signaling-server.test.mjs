// Run with: node --test tools/
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import WebSocket from 'ws';
import { startSignalingServer } from './signaling-server.mjs';

const STUN = [{ urls: 'stun:stun.example.invalid:3478' }];
const TURN = [...STUN, { urls: 'turn:turn.example.invalid:3478', username: 'u', credential: 'c' }];

let server;
let base;

before(async () => {
  server = await startSignalingServer({ port: 0, iceServers: STUN, joinServers: TURN, log: () => {} });
  base = `http://127.0.0.1:${server.port}`;
});
after(() => server.close());

/** A WebSocket client whose incoming messages can be awaited one by one. */
async function client() {
  const ws = new WebSocket(`ws://127.0.0.1:${server.port}/ws`);
  const queue = [];
  const waiters = [];
  ws.on('message', (data) => {
    const msg = JSON.parse(data.toString());
    const waiter = waiters.shift();
    if (waiter) waiter(msg);
    else queue.push(msg);
  });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  return {
    ws,
    send: (msg) => ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg)),
    next: () =>
      queue.length
        ? Promise.resolve(queue.shift())
        : new Promise((resolve, reject) => {
            waiters.push(resolve);
            setTimeout(() => reject(new Error('no message within 2 s')), 2000).unref();
          }),
    closed: () => new Promise((resolve) => (ws.readyState === WebSocket.CLOSED ? resolve() : ws.once('close', resolve))),
    close: () => ws.close(),
  };
}

async function agent(room, pin) {
  const c = await client();
  c.send({ t: 'hello', role: 'agent', room, pin });
  return { c, welcome: await c.next() };
}

describe('rooms', () => {
  test('agent and operator meet, exchange sdp and ice, and the operator can leave and come back', async () => {
    const { c: a, welcome } = await agent('012345', '000111');
    assert.deepEqual(welcome, { t: 'welcome', iceServers: STUN, iceTransportPolicy: 'all', peerPresent: false });

    const op = await client();
    op.send({ t: 'hello', role: 'operator', room: '012345', pin: '000112' });
    assert.deepEqual(await op.next(), { t: 'error', code: 'BAD_PIN', message: 'PIN errato' });

    op.send({ t: 'hello', role: 'operator', room: '012345', pin: '000111' });
    assert.equal((await op.next()).t, 'welcome');
    // Relay credentials reach the agent only once the operator is in.
    assert.deepEqual(await a.next(), { t: 'peer-joined', iceServers: TURN });

    const offer = { type: 'offer', sdp: 'v=0 offer' };
    a.send({ t: 'sdp', sdp: offer, extra: 'dropped' });
    assert.deepEqual(await op.next(), { t: 'sdp', sdp: offer });
    const candidate = { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0 };
    op.send({ t: 'ice', candidate });
    assert.deepEqual(await a.next(), { t: 'ice', candidate });

    op.close();
    assert.deepEqual(await a.next(), { t: 'peer-left' });

    const again = await client();
    again.send({ t: 'hello', role: 'operator', room: '012345', pin: '000111' });
    assert.equal((await again.next()).t, 'welcome');
    assert.equal((await a.next()).t, 'peer-joined');
    again.close();
    await a.next(); // peer-left
    a.close();
  });

  test('a room with an agent refuses a second agent; it is free again once empty', async () => {
    const { c: first } = await agent('222222', '123456');
    const { welcome: refused } = await agent('222222', '654321');
    assert.equal(refused.t, 'error');
    assert.equal(refused.code, 'ROLE_TAKEN');

    first.close();
    await first.closed();
    await new Promise((r) => setTimeout(r, 50));
    const { c: second, welcome } = await agent('222222', '654321');
    assert.equal(welcome.t, 'welcome');
    second.close();
  });

  test('an agent coming back to a waiting operator gets peerPresent and the operator hears it', async () => {
    const { c: a1 } = await agent('333333', '111111');
    const op = await client();
    op.send({ t: 'hello', role: 'operator', room: '333333', pin: '111111' });
    await op.next(); // welcome
    await a1.next(); // peer-joined
    a1.close();
    assert.deepEqual(await op.next(), { t: 'peer-left' });

    const { welcome: wrongPin } = await agent('333333', '999999');
    assert.equal(wrongPin.code, 'ROLE_TAKEN');
    const { c: a2, welcome } = await agent('333333', '111111');
    assert.equal(welcome.peerPresent, true);
    assert.deepEqual(await op.next(), { t: 'peer-joined' });
    a2.close();
    op.close();
  });

  test('malformed input is refused; repeated wrong PINs close the socket', async () => {
    const c = await client();
    for (const bad of ['not json', '[1,2]', 'null']) {
      c.send(bad);
      assert.equal((await c.next()).code, 'BAD_MESSAGE');
    }
    for (const hello of [
      { t: 'hello', role: 'agent', room: '12345', pin: '1' },
      { t: 'hello', role: 'agent', room: 123456, pin: '1' },
      { t: 'hello', role: 'boss', room: '123456', pin: '1' },
      { t: 'hello', role: 'agent', room: '123456' },
    ]) {
      c.send(hello);
      assert.equal((await c.next()).t, 'error', JSON.stringify(hello));
    }
    // Messages before registration are not relayed anywhere.
    c.send({ t: 'sdp', sdp: { type: 'offer', sdp: 'x' } });

    const { c: a } = await agent('444444', '424242');
    const guesser = await client();
    for (let i = 0; i < 5; i++) {
      guesser.send({ t: 'hello', role: 'operator', room: '444444', pin: String(100000 + i) });
      assert.equal((await guesser.next()).code, 'BAD_PIN');
    }
    await guesser.closed();
    a.close();
    c.close();
  });
});

describe('http', () => {
  test('branding is 404 until set, then served with CORS', async () => {
    const none = await fetch(`${base}/api/branding`);
    assert.equal(none.status, 404);
    const record = { productName: 'Prova', primaryColor: '#ff0000' };
    const set = await fetch(`${base}/api/test/branding`, { method: 'POST', body: JSON.stringify(record) });
    assert.equal(set.status, 200);
    const got = await fetch(`${base}/api/branding`);
    assert.equal(got.status, 200);
    assert.equal(got.headers.get('access-control-allow-origin'), '*');
    assert.deepEqual(await got.json(), record);
    await fetch(`${base}/api/test/branding`, { method: 'POST', body: 'null' });
    assert.equal((await fetch(`${base}/api/branding`)).status, 404);
  });

  test('serves the console and nothing outside it', async () => {
    const page = await fetch(`${base}/`);
    assert.equal(page.status, 200);
    assert.match(await page.text(), /Console operatore/);
    assert.equal((await fetch(`${base}/app.js`)).status, 200);
    for (const path of ['/../signaling-server.mjs', '/%2e%2e/package.json', '/..%2fpackage.json', '/nope.js']) {
      assert.equal((await fetch(`${base}${path}`)).status, 404, path);
    }
  });
});
