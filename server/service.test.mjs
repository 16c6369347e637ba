// Run with: node --test server/
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { writeFileSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { DEFAULTS, loadConfig } from './config.mjs';
import { startService } from './service.mjs';
import { client, hello, tempDir, throwAwayCertificate } from './testing.mjs';

const STUN = [{ urls: 'stun:stun.example.invalid:3478' }];
const TURN_URLS = ['turn:turn.example.invalid:3478?transport=udp'];
const SECRET = 'shared-with-the-relay';

async function start(overrides = {}) {
  const lines = [];
  const service = await startService(loadConfig({ env: {}, overrides: { port: 0, ...overrides } }), { write: (l) => lines.push(l) });
  return { service, lines, url: `ws://127.0.0.1:${service.port}/ws`, base: `http://127.0.0.1:${service.port}` };
}

describe('protocol', () => {
  let s;
  before(async () => {
    s = await start({ iceServers: STUN, turn: { urls: TURN_URLS, secret: SECRET, ttlSeconds: 600 } });
  });
  after(() => s.service.close());

  test('agent and operator meet, exchange sdp and ice; the operator can leave and come back', async () => {
    const { c: a, answer: welcome } = await hello(s.url, 'agent', '012345', '000111');
    assert.deepEqual(welcome, { t: 'welcome', iceServers: STUN, iceTransportPolicy: 'all', peerPresent: false });

    const op = await client(s.url);
    op.send({ t: 'hello', role: 'operator', room: '012345', pin: '000112' });
    assert.deepEqual(await op.next(), { t: 'error', code: 'BAD_PIN', message: 'PIN errato' });
    op.send({ t: 'hello', role: 'operator', room: '012345', pin: '000111' });
    const opWelcome = await op.next();
    assert.equal(opWelcome.t, 'welcome');
    assert.equal(opWelcome.peerPresent, true);
    const joined = await a.next();
    assert.equal(joined.t, 'peer-joined');

    // Relay entries: fresh time-limited credentials, valid for the shared secret.
    for (const servers of [opWelcome.iceServers, joined.iceServers]) {
      assert.deepEqual(servers.slice(0, 1), STUN);
      const relay = servers[1];
      assert.deepEqual(relay.urls, TURN_URLS);
      const [expiry] = relay.username.split(':');
      const left = Number(expiry) - Date.now() / 1000;
      assert.ok(left > 590 && left <= 601, `expiry ${left} s away`);
      assert.equal(relay.credential, createHmac('sha1', SECRET).update(relay.username).digest('base64'));
    }

    const offer = { type: 'offer', sdp: 'v=0 offer' };
    a.send({ t: 'sdp', sdp: offer, extra: 'dropped' });
    assert.deepEqual(await op.next(), { t: 'sdp', sdp: offer });
    const candidate = { candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0 };
    op.send({ t: 'ice', candidate });
    assert.deepEqual(await a.next(), { t: 'ice', candidate });

    op.close();
    assert.deepEqual(await a.next(), { t: 'peer-left' });
    const { c: again, answer } = await hello(s.url, 'operator', '012345', '000111');
    assert.equal(answer.t, 'welcome');
    assert.equal((await a.next()).t, 'peer-joined');
    again.close();
    await a.next();
    a.close();
  });

  test('a room with an agent refuses a second agent; its own agent may come back to a waiting operator', async () => {
    const { c: a1 } = await hello(s.url, 'agent', '333333', '111111');
    assert.equal((await hello(s.url, 'agent', '333333', '111111')).answer.code, 'ROLE_TAKEN');
    const { c: op } = await hello(s.url, 'operator', '333333', '111111');
    await a1.next(); // peer-joined
    assert.deepEqual((await hello(s.url, 'operator', '333333', '111111')).answer, {
      t: 'error',
      code: 'ROLE_TAKEN',
      message: 'La stanza ha gia un operatore',
    });
    a1.close();
    assert.deepEqual(await op.next(), { t: 'peer-left' });
    assert.equal((await hello(s.url, 'agent', '333333', '999999')).answer.code, 'ROLE_TAKEN');
    const { c: a2, answer } = await hello(s.url, 'agent', '333333', '111111');
    assert.equal(answer.peerPresent, true);
    assert.deepEqual(await op.next(), { t: 'peer-joined' });
    a2.close();
    await op.next();
    op.close();
    await op.closed();
    await new Promise((r) => setTimeout(r, 50));
    // Empty again: any PIN may take the code.
    const { c: a3, answer: fresh } = await hello(s.url, 'agent', '333333', '222222');
    assert.equal(fresh.t, 'welcome');
    a3.close();
  });

  test('malformed input is refused without effect', async () => {
    const c = await client(s.url);
    for (const [bad, code] of [
      ['not json', 'BAD_MESSAGE'],
      ['[1,2]', 'BAD_MESSAGE'],
      ['null', 'BAD_MESSAGE'],
      [{ t: 'hello', role: 'agent', room: '12345', pin: '1' }, 'BAD_ROOM'],
      [{ t: 'hello', role: 'agent', room: 123456, pin: '1' }, 'BAD_ROOM'],
      [{ t: 'hello', role: 'boss', room: '123456', pin: '1' }, 'BAD_ROLE'],
      [{ t: 'hello', role: 'agent', room: '123456' }, 'BAD_PIN'],
      [{ t: 'hello', role: 'operator', room: '654321', pin: '1' }, 'NO_ROOM'],
    ]) {
      c.send(bad);
      assert.equal((await c.next()).code, code, JSON.stringify(bad));
    }
    c.send({ t: 'sdp', sdp: { type: 'offer', sdp: 'x' } });
    c.close();
  });
});

describe('guessing limits', () => {
  test('wrong PINs from many sockets lock the room until its agent registers again; refusals are logged without PINs', async () => {
    const s = await start({ limits: { roomPinFailures: 3, socketPinFailures: 2, addressAttempts: 1000 } });
    const { c: agent } = await hello(s.url, 'agent', '777777', '246810');
    const wrong = ['111111', '222222', '333333', '444444'];
    const g1 = await client(s.url);
    for (const pin of wrong.slice(0, 2)) {
      g1.send({ t: 'hello', role: 'operator', room: '777777', pin });
      assert.equal((await g1.next()).code, 'BAD_PIN');
    }
    await g1.closed(); // the socket's own limit
    const g2 = await client(s.url);
    g2.send({ t: 'hello', role: 'operator', room: '777777', pin: wrong[2] });
    assert.equal((await g2.next()).code, 'BAD_PIN');
    // Third wrong PIN for the room: locked, even the right PIN is refused now.
    for (const pin of [wrong[3], '246810']) {
      g2.send({ t: 'hello', role: 'operator', room: '777777', pin });
      assert.equal((await g2.next()).code, 'ROOM_LOCKED', pin);
    }
    assert.equal(s.service.rooms.stats.pinChecks, 3);
    agent.close();
    await agent.closed();
    await new Promise((r) => setTimeout(r, 50));
    const { c: agentAgain } = await hello(s.url, 'agent', '777777', '246810');
    const { answer } = await hello(s.url, 'operator', '777777', '246810');
    assert.equal(answer.t, 'welcome');
    agentAgain.close();
    g2.close();
    await s.service.close();

    const log = s.lines.map((l) => JSON.parse(l));
    const refusals = log.filter((e) => e.event === 'operator-refused');
    assert.deepEqual(refusals.map((e) => e.reason), ['BAD_PIN', 'BAD_PIN', 'BAD_PIN', 'ROOM_LOCKED', 'ROOM_LOCKED']);
    assert.ok(refusals.every((e) => e.room === '777777' && e.address === '127.0.0.1'));
    assert.equal(log.filter((e) => e.event === 'room-locked').length, 1);
    for (const pin of [...wrong, '246810']) assert.ok(!s.lines.some((l) => l.includes(pin)), `log mentions ${pin}`);
  });

  test('one source address gets a bounded number of hellos per window, others are unaffected', async () => {
    const s = await start({ limits: { addressAttempts: 4, addressWindowSeconds: 60 } });
    const { c: agent } = await hello(s.url, 'agent', '555555', '135790', { localAddress: '127.0.0.2' });
    const codes = [];
    // A fresh socket per attempt: the address limit holds whatever the sockets.
    for (const pin of ['100000', '100001', '100002', '100003', '135790', '135790', '135790']) {
      const { c, answer } = await hello(s.url, 'operator', '555555', pin);
      codes.push(answer.code);
      c.close();
    }
    assert.deepEqual(codes, ['BAD_PIN', 'BAD_PIN', 'BAD_PIN', 'BAD_PIN', 'RATE_LIMITED', 'RATE_LIMITED', 'RATE_LIMITED']);
    const { answer } = await hello(s.url, 'operator', '555555', '135790', { localAddress: '127.0.0.3' });
    assert.equal(answer.t, 'welcome');
    agent.close();
    await s.service.close();
    assert.ok(s.lines.some((l) => JSON.parse(l).event === 'hello-rate-limited'));
  });
});

describe('operations', () => {
  test('https and wss with the configured certificate: branding, health, console and a session', async () => {
    const cert = throwAwayCertificate();
    const branding = { productName: 'Prova', primaryColor: '#ff0000' };
    const s = await start({ tls: { cert: cert.cert, key: cert.key }, branding });
    const get = (path) =>
      new Promise((resolve, reject) => {
        request(`https://127.0.0.1:${s.service.port}${path}`, { ca: cert.pem }, (res) => {
          let body = '';
          res.on('data', (d) => (body += d));
          res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
        })
          .on('error', reject)
          .end();
      });
    const b = await get('/api/branding');
    assert.equal(b.status, 200);
    assert.equal(b.headers['access-control-allow-origin'], '*');
    assert.deepEqual(JSON.parse(b.body), branding);
    const health = JSON.parse((await get('/health')).body);
    assert.deepEqual({ ...health, rssBytes: typeof health.rssBytes }, { status: 'ok', node: s.service.nodeId, sockets: 0, rssBytes: 'number' });
    assert.match((await get('/')).body, /Console operatore/);
    for (const path of ['/../server/service.mjs', '/%2e%2e/package.json', '/nope.js']) assert.equal((await get(path)).status, 404, path);

    const wss = `wss://127.0.0.1:${s.service.port}/ws`;
    const { c: a } = await hello(wss, 'agent', '101010', '202020', { ca: cert.pem });
    const { c: op, answer } = await hello(wss, 'operator', '101010', '202020', { ca: cert.pem });
    assert.equal(answer.t, 'welcome');
    await a.next();
    // Plain ws:// is not spoken on a TLS port; an untrusted certificate is refused.
    await assert.rejects(client(`ws://127.0.0.1:${s.service.port}/ws`));
    await assert.rejects(client(wss));

    // Graceful shutdown tells both, then closes them.
    const closing = s.service.close();
    assert.equal((await a.next()).code, 'SHUTDOWN');
    assert.equal((await op.next()).code, 'SHUTDOWN');
    await Promise.all([a.closed(), op.closed(), closing]);
    rmSync(cert.dir, { recursive: true, force: true });
    const events = s.lines.map((l) => JSON.parse(l).event);
    const from = events.indexOf('stopping');
    assert.deepEqual(events.slice(from).sort(), ['agent-left', 'operator-left', 'stopped', 'stopping']);
    assert.equal(events.at(-1), 'stopped');
  });

  test('settings: defaults, then file, then environment, then overrides; bad values are named', () => {
    const dir = tempDir('signaling-config');
    const file = join(dir, 'config.json');
    writeFileSync(file, JSON.stringify({ port: 9000, limits: { roomPinFailures: 3 }, turn: { urls: ['turn:a:3478'], secret: 'x' } }));
    const c = loadConfig({ file, env: { SIGNALING_PORT: '9100', SIGNALING_ADDRESS_ATTEMPTS: '7' }, overrides: { host: '0.0.0.0' } });
    assert.equal(c.port, 9100);
    assert.equal(c.host, '0.0.0.0');
    assert.deepEqual(c.limits, { ...DEFAULTS.limits, roomPinFailures: 3, addressAttempts: 7 });
    assert.equal(c.turn.ttlSeconds, 3600);
    assert.equal(loadConfig({ env: { SIGNALING_CONFIG: file } }).port, 9000);
    for (const [env, pattern] of [
      [{ SIGNALING_ICE_POLICY: 'some' }, /iceTransportPolicy/],
      [{ SIGNALING_TLS_CERT: '/c.pem' }, /tls.cert e tls.key/],
      [{ SIGNALING_TURN_URLS: 'turn:a' }, /turn.secret/],
      [{ SIGNALING_ROOM_PIN_FAILURES: '0' }, /roomPinFailures/],
      [{ SIGNALING_ICE_SERVERS: '[oops' }, /SIGNALING_ICE_SERVERS/],
      [{ SIGNALING_CONFIG: join(dir, 'missing.json') }, /illeggibile/],
      [{ SIGNALING_PORTT: '9000' }, /variabili sconosciute: SIGNALING_PORTT/],
      [{ SIGNALING_PEER_TIMEOUT_MS: '100', SIGNALING_PING_INTERVAL_MS: '200' }, /peerTimeoutMs deve superare pingIntervalMs/],
      [{ SIGNALING_REDIS_URL: 'localhost:6379' }, /redis.url/],
      [{ SIGNALING_IPV6_PREFIX: '129' }, /ipv6PrefixLength/],
    ]) {
      assert.throws(() => loadConfig({ env }), pattern, JSON.stringify(env));
    }
    // Mistyped names in the file are named, nested ones with their path; the free-form branding record is not looked into.
    writeFileSync(file, JSON.stringify({ prot: 1, limits: { roomPinFailure: 3 }, branding: { anything: 1 } }));
    assert.throws(() => loadConfig({ file, env: {} }), /impostazioni sconosciute: prot, limits.roomPinFailure$/);
    rmSync(dir, { recursive: true, force: true });
  });

  test('a start that fails ends the node with one line naming the cause, without a stack trace', async () => {
    const taken = await start();
    const dir = tempDir('signaling-start');
    const bad = join(dir, 'bad.json');
    writeFileSync(bad, '{"port": 8787, "heartbeatMS": 1000}');
    const main = fileURLToPath(new URL('./main.mjs', import.meta.url));
    const cases = [
      [[main, '--config', bad], {}, /^avvio fallito: configurazione .*bad.json: impostazioni sconosciute: heartbeatMS\n$/],
      [[main], { SIGNALING_PORT: String(taken.service.port) }, /^avvio fallito: porta \d+ gia in uso su 127.0.0.1\n$/],
      [[main], { SIGNALING_PORT: '0', SIGNALING_TLS_CERT: join(dir, 'no.pem'), SIGNALING_TLS_KEY: join(dir, 'no.pem') }, /^avvio fallito: ENOENT.*no.pem'\n$/],
      [[main], { SIGNALING_PORT: '0', SIGNALING_REDIS_URL: 'redis://127.0.0.1:1' }, /^avvio fallito: redis redis:\/\/127.0.0.1:1 non raggiungibile: .*\n$/],
      [[main, '--verbose'], {}, /^argomenti non validi: uso: main.mjs \[--config file.json\]/],
    ];
    for (const [args, env, pattern] of cases) {
      const r = spawnSync(process.execPath, args, { env: { PATH: process.env.PATH, ...env }, encoding: 'utf8', timeout: 10000 });
      assert.equal(r.status, 2, `${args.slice(1)} ${JSON.stringify(env)}: ${r.stderr}`);
      assert.match(r.stderr, pattern);
      assert.equal(r.stderr.split('\n').length, 2, r.stderr);
    }
    rmSync(dir, { recursive: true, force: true });
    await taken.service.close();
  });
});
