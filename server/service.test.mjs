// Run with: node --test server/
import assert from 'node:assert/strict';
import { createHmac } from 'node:crypto';
import { writeFileSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { join } from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import Redis from 'ioredis';
import { DEFAULTS, loadConfig, readTlsFiles } from './config.mjs';
import { startService } from './service.mjs';
import { client, freePort, hasProgram, hello, startRedis, tempDir, throwAwayCertificate, waitFor } from './testing.mjs';

const STUN = [{ urls: 'stun:stun.example.invalid:3478' }];
const TURN_URLS = ['turn:turn.example.invalid:3478?transport=udp'];
const SECRET = 'shared-with-the-relay';

async function start(overrides = {}) {
  const lines = [];
  const service = await startService(loadConfig({ env: {}, overrides: { port: 0, operatorAccess: 'open', ...overrides } }), { write: (l) => lines.push(l) });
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
    assert.deepEqual({ ...health, rssBytes: typeof health.rssBytes }, { status: 'ok', node: s.service.nodeId, sockets: 0, connections: 1, rssBytes: 'number' });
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
      [{ SIGNALING_PORT: '0' }, /^Error: configurazione non valida: port deve essere un intero da 1 a 65535$/],
      [{ SIGNALING_PORT: '65536' }, /port deve essere un intero da 1 a 65535/],
    ]) {
      assert.throws(() => loadConfig({ env }), pattern, JSON.stringify(env));
    }
    // Port 0 (any free port) only from code that embeds the service.
    assert.equal(loadConfig({ env: {}, overrides: { port: 0 } }).port, 0);
    assert.equal(loadConfig({ env: { SIGNALING_PORT: '0' }, overrides: { port: 0 } }).port, 0);
    // A section given as something other than an object is named, from the file or the overrides.
    for (const [section, value] of [['limits', null], ['tls', 5], ['redis', ['redis://a']], ['turn', 'turn:a'], ['port', 0]]) {
      writeFileSync(file, JSON.stringify({ [section]: value }));
      const named = section === 'port' ? 'port deve essere un intero da 1 a 65535' : `${section} deve essere un oggetto`;
      assert.throws(() => loadConfig({ file, env: {} }), { message: `configurazione non valida: ${named}` }, `${section}: ${JSON.stringify(value)}`);
      if (section !== 'port') assert.throws(() => loadConfig({ env: {}, overrides: { [section]: value } }), { message: `configurazione non valida: ${named}` });
    }
    writeFileSync(file, JSON.stringify({ limits: null }));
    assert.throws(() => loadConfig({ file, env: { SIGNALING_ROOM_PIN_FAILURES: '3' } }), { message: 'configurazione non valida: limits deve essere un oggetto' });
    // Mistyped names in the file are named, nested ones with their path; the free-form branding record is not looked into.
    writeFileSync(file, JSON.stringify({ prot: 1, limits: { roomPinFailure: 3 }, branding: { anything: 1 } }));
    assert.throws(() => loadConfig({ file, env: {} }), /impostazioni sconosciute: prot, limits.roomPinFailure$/);
    rmSync(dir, { recursive: true, force: true });
  });

  test('tls.cert and tls.key are read with every failure naming its setting', () => {
    const a = throwAwayCertificate();
    const b = throwAwayCertificate();
    const junk = join(a.dir, 'junk.pem');
    writeFileSync(junk, 'not a certificate\n');
    const garbled = join(a.dir, 'garbled.pem');
    writeFileSync(garbled, '-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n');
    const missing = join(a.dir, 'missing.pem');
    const read = (cert, key) => readTlsFiles({ tls: { cert, key } });
    const pair = read(a.cert, a.key);
    assert.ok(Buffer.isBuffer(pair.cert) && Buffer.isBuffer(pair.key));
    assert.deepEqual(pair.cert, a.pem);
    assert.equal(readTlsFiles({ tls: { cert: '', key: '' } }), null);
    for (const [cert, key, message] of [
      [missing, a.key, /^tls\.cert: \S+missing\.pem illeggibile: ENOENT/],
      [a.cert, missing, /^tls\.key: \S+missing\.pem illeggibile: ENOENT/],
      [junk, a.key, /^tls\.cert: nessun certificato PEM in \S+junk\.pem$/],
      [a.key, a.cert, /^tls\.cert: nessun certificato PEM in \S+key\.pem$/],
      [garbled, a.key, /^tls\.cert: certificato PEM illeggibile in \S+garbled\.pem: /],
      [a.cert, junk, /^tls\.key: nessuna chiave privata PEM in \S+junk\.pem$/],
      [a.cert, b.key, /^tls\.cert e tls\.key: la chiave \S+key\.pem non va con il certificato \S+cert\.pem: /],
    ]) {
      assert.throws(() => read(cert, key), (e) => message.test(e.message) || assert.fail(`${e.message} !~ ${message}`));
    }
    rmSync(a.dir, { recursive: true, force: true });
    rmSync(b.dir, { recursive: true, force: true });
  });

  test('a start that fails ends the node with one line naming the cause, without a stack trace', async (t) => {
    const taken = await start();
    const dir = tempDir('signaling-start');
    const bad = join(dir, 'bad.json');
    writeFileSync(bad, '{"port": 8787, "heartbeatMS": 1000}');
    const nullLimits = join(dir, 'null-limits.json');
    writeFileSync(nullLimits, '{"limits": null}');
    const cert = throwAwayCertificate();
    const junk = join(dir, 'junk.pem');
    writeFileSync(junk, 'not a certificate\n');
    const shortSecret = join(dir, 'short-secret');
    writeFileSync(shortSecret, 'x'.repeat(31));
    const secret = join(dir, 'secret');
    writeFileSync(secret, 'y'.repeat(32));
    const brokenAccounts = join(dir, 'accounts.json');
    writeFileSync(brokenAccounts, '{"format": 1, "serial": 0, "accounts": []}');
    // Redis that refuses the password it is given: a setting, not an outage.
    const redis = hasProgram('redis-server') ? await startRedis() : null;
    if (redis) {
      const admin = new Redis(redis.url);
      await admin.config('SET', 'requirepass', 'right-password');
      admin.disconnect();
    }
    const main = fileURLToPath(new URL('./main.mjs', import.meta.url));
    const port = String(await freePort());
    // [name, args, env, status, stderr]: status 2 when a restart will not mend it, 1 when Redis was not reached in time.
    const cases = [
      ['unknown setting in the file', [main, '--config', bad], {}, 2, /^avvio fallito: configurazione .*bad.json: impostazioni sconosciute: heartbeatMS\n$/],
      ['limits: null in the file', [main, '--config', nullLimits], { SIGNALING_PORT: port }, 2, /^avvio fallito: configurazione non valida: limits deve essere un oggetto\n$/],
      ['port 0 in the environment', [main], { SIGNALING_PORT: '0' }, 2, /^avvio fallito: configurazione non valida: port deve essere un intero da 1 a 65535\n$/],
      ['port in use', [main], { SIGNALING_PORT: String(taken.service.port) }, 2, /^avvio fallito: porta \d+ gia in uso su 127.0.0.1\n$/],
      ['certificate file missing', [main], { SIGNALING_PORT: port, SIGNALING_TLS_CERT: join(dir, 'no.pem'), SIGNALING_TLS_KEY: join(dir, 'no.pem') }, 2,
        /^avvio fallito: (tls\.cert: \S+no\.pem illeggibile: )?ENOENT.*no.pem'\n$/],
      // Passes once service.mjs reads the files with readTlsFiles (config.mjs).
      ['certificate file without PEM', [main], { SIGNALING_PORT: port, SIGNALING_TLS_CERT: junk, SIGNALING_TLS_KEY: cert.key }, 2,
        /^avvio fallito: tls\.cert: nessun certificato PEM in \S+junk\.pem\n$/],
      ['Redis not reached within redis.startWaitSeconds', [main], { SIGNALING_PORT: port, SIGNALING_REDIS_URL: 'redis://:hush@127.0.0.1:1', SIGNALING_REDIS_START_WAIT: '1' }, 1,
        /^avvio fallito: redis redis:\/\/127.0.0.1:1 non raggiungibile entro 1 s \(redis.startWaitSeconds, \d+ tentativi\): connect ECONNREFUSED 127.0.0.1:1\n$/],
      ...(redis ? [['Redis refuses the password', [main], { SIGNALING_PORT: port, SIGNALING_REDIS_URL: redis.url.replace('//', '//:wrong-password@') }, 2,
        /^avvio fallito: redis redis:\/\/127.0.0.1:\d+ rifiuta l'accesso: WRONGPASS .*\n$/]] : []),
      ['unknown argument', [main, '--verbose'], {}, 2, /^argomenti non validi: uso: main.mjs \[--config file.json\]/],
      // Operator access by accounts (the default) needs its files.
      ['accounts without accounts.file', [main], { SIGNALING_PORT: port, SIGNALING_OPERATOR_ACCESS: 'accounts' }, 2,
        /^avvio fallito: accounts\.file: richiesto con operatorAccess "accounts"\n$/],
      ['accounts without a session secret', [main], { SIGNALING_PORT: port, SIGNALING_OPERATOR_ACCESS: '', SIGNALING_ACCOUNTS_FILE: brokenAccounts }, 2,
        /^avvio fallito: accounts\.sessionSecretFile: richiesto con operatorAccess "accounts"\n$/],
      ['a session secret too short', [main], { SIGNALING_PORT: port, SIGNALING_OPERATOR_ACCESS: '', SIGNALING_ACCOUNTS_FILE: brokenAccounts, SIGNALING_SESSION_SECRET_FILE: shortSecret }, 2,
        /^avvio fallito: accounts\.sessionSecretFile: \S+short-secret contiene 31 byte, ne servono almeno 32\n$/],
      ['an accounts file that is not valid', [main], { SIGNALING_PORT: port, SIGNALING_OPERATOR_ACCESS: '', SIGNALING_ACCOUNTS_FILE: brokenAccounts, SIGNALING_SESSION_SECRET_FILE: secret }, 2,
        /^avvio fallito: accounts\.file: \S+accounts\.json non valido: accounts deve essere un oggetto\n$/],
      ['operatorAccess neither accounts nor open', [main], { SIGNALING_PORT: port, SIGNALING_OPERATOR_ACCESS: 'everyone' }, 2,
        /^avvio fallito: configurazione non valida: operatorAccess deve essere "accounts" o "open"\n$/],
    ];
    for (const [name, args, env, status, pattern] of cases) {
      await t.test(name, () => {
        // Open operator access unless the case says otherwise ('' leaves the default, accounts).
        const r = spawnSync(process.execPath, args, { env: { PATH: process.env.PATH, SIGNALING_OPERATOR_ACCESS: 'open', ...env }, encoding: 'utf8', timeout: 10000 });
        assert.equal(r.status, status, r.stderr);
        assert.match(r.stderr, pattern);
        assert.equal(r.stderr.split('\n').length, 2, r.stderr);
        assert.ok(!/hush|wrong-password/.test(r.stdout + r.stderr), 'a Redis password in the output');
      });
    }
    await redis?.stop();
    rmSync(dir, { recursive: true, force: true });
    rmSync(cert.dir, { recursive: true, force: true });
    await taken.service.close();
  });

  const skipRedis = hasProgram('redis-server') ? false : 'redis-server is not installed';
  test('a node started before Redis waits for it (saying so, without its password), then serves', { skip: skipRedis, timeout: 60000 }, async () => {
    const port = await freePort();
    const dir = tempDir('signaling-late-redis');
    const password = 'late-redis-password';
    const url = `redis://:${password}@127.0.0.1:${port}`;
    const nodePort = await freePort();
    const env = { PATH: process.env.PATH, SIGNALING_OPERATOR_ACCESS: 'open', SIGNALING_PORT: String(nodePort), SIGNALING_REDIS_URL: url, SIGNALING_NODE_ID: 'early' };
    const node = spawn(process.execPath, [fileURLToPath(new URL('./main.mjs', import.meta.url))], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const n = { url: `ws://127.0.0.1:${nodePort}/ws`, lines: [], stderr: '' };
    let buffered = '';
    node.stdout.on('data', (d) => {
      const parts = (buffered + d).split('\n');
      buffered = parts.pop();
      n.lines.push(...parts.map((l) => JSON.parse(l)));
    });
    node.stderr.on('data', (d) => (n.stderr += d));
    const nodeExited = new Promise((r) => node.once('exit', r));
    let redis;
    const started = setTimeout(() => {
      redis = spawn('redis-server', ['--port', String(port), '--bind', '127.0.0.1', '--save', '', '--appendonly', 'no', '--dir', dir, '--requirepass', password], {
        stdio: 'ignore',
      });
    }, 2000);
    try {
      await waitFor(() => n.lines.some((l) => l.event === 'listening') || node.exitCode !== null, 'the node', 30000);
      assert.equal(node.exitCode, null, n.stderr);
      const waiting = n.lines.filter((l) => l.event === 'redis-waiting');
      assert.ok(waiting.length >= 1, 'no redis-waiting line');
      // One line every few seconds, not one per retry (about four retries in the 2 s).
      assert.ok(waiting.length <= 2, JSON.stringify(waiting));
      assert.deepEqual(
        waiting.map(({ url: u, attempt, nextRetryMs }) => ({ url: u, attempt: Number.isInteger(attempt), nextRetryMs: nextRetryMs > 0 && nextRetryMs <= 5000 })),
        waiting.map(() => ({ url: `redis://127.0.0.1:${port}`, attempt: true, nextRetryMs: true })),
      );
      assert.equal(waiting[0].attempt, 1);
      const events = n.lines.map((l) => l.event);
      assert.ok(events.indexOf('redis-ready') > events.indexOf('redis-waiting'), events.join(' '));
      assert.ok(events.indexOf('listening') > events.indexOf('redis-ready'), events.join(' '));
      assert.ok(!n.lines.some((l) => JSON.stringify(l).includes(password)), 'the password in the log');

      const { c: agent, answer } = await hello(n.url, 'agent', '414141', '123456');
      assert.equal(answer.t, 'welcome');
      const { c: operator, answer: opAnswer } = await hello(n.url, 'operator', '414141', '123456');
      assert.equal(opAnswer.t, 'welcome');
      assert.equal(opAnswer.peerPresent, true);
      const db = new Redis(url);
      assert.ok((await db.keys('brelvane:*')).length > 0, 'the room is not in Redis');
      db.disconnect();
      agent.close();
      operator.close();
    } finally {
      clearTimeout(started);
      if (node.exitCode === null) node.kill('SIGTERM');
      await nodeExited;
      if (redis) {
        redis.kill('SIGTERM');
        await waitFor(() => redis.exitCode !== null || redis.signalCode !== null, 'redis-server to stop');
      }
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
