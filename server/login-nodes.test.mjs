// Two node processes sharing Redis, the accounts file and the session secret:
// a session made on one is honoured by the other, a logout on one ends it on
// both, failed logins and used codes count across them, and an account
// removed from the file loses its operator sockets on both.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { writeAccountsFile } from './accounts-file.mjs';
import { call, login, operatorClient, operatorHello, writeTestAccounts, writeTestSecret } from './accounts-testing.mjs';
import { client, hasProgram, spawnNode, startRedis, tempDir } from './testing.mjs';
import { totpCode } from './totp.mjs';

const skip = hasProgram('redis-server') ? false : 'redis-server is not installed';
const ACCOUNTS = [
  { user: 'mrossi', password: 'password-di-mario', name: 'Mario Rossi' },
  { user: 'lbianchi', password: 'password-di-luisa', name: 'Luisa Bianchi' },
  { user: 'cneri', password: 'password-di-carla', name: 'Carla Neri', totp: true },
];
const password = (user) => ACCOUNTS.find((a) => a.user === user).password;

let redis;
let dir;
let accounts;
let a;
let b;

before(async () => {
  if (skip) return;
  redis = await startRedis();
  dir = tempDir('login-nodes');
  accounts = await writeTestAccounts(dir, ACCOUNTS);
  const settings = (name) => ({
    SIGNALING_OPERATOR_ACCESS: 'accounts',
    SIGNALING_ACCOUNTS_FILE: accounts.file,
    SIGNALING_SESSION_SECRET_FILE: writeTestSecret(dir),
    SIGNALING_REDIS_URL: redis.url,
    SIGNALING_REDIS_PREFIX: 'login:',
    SIGNALING_NODE_ID: name,
    SIGNALING_BRANDING: JSON.stringify({ productName: 'Assistenza Rossi' }),
  });
  a = await spawnNode(settings('a'));
  b = await spawnNode(settings('b'));
  a.base = `http://127.0.0.1:${a.port}`;
  b.base = `http://127.0.0.1:${b.port}`;
});

after(async () => {
  await a?.stop();
  await b?.stop();
  await redis?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function agentOn(node, room, pin) {
  const agent = await client(node.url);
  agent.send({ t: 'hello', role: 'agent', room, pin });
  assert.equal((await agent.next()).t, 'welcome');
  return agent;
}

test('a session made on one node is honoured by the other; a logout on either ends it on both', { skip, timeout: 30000 }, async () => {
  const cookie = await login(a.base, 'mrossi', password('mrossi'));
  assert.equal((await call(b.base, '/api/sessione', { headers: { Cookie: cookie } })).body.utente, 'mrossi');
  const agent = await agentOn(a, '123321', '456654');
  const op = await operatorClient(b.base, cookie);
  assert.equal((await operatorHello(op, '123321', '456654')).t, 'welcome');
  assert.deepEqual(await agent.next(), { t: 'peer-joined', operatorName: 'Mario Rossi', helpdeskName: 'Assistenza Rossi' });
  op.close();
  assert.deepEqual(await agent.next(), { t: 'peer-left' });

  assert.equal((await call(a.base, '/api/uscita', { method: 'POST', headers: { Cookie: cookie } })).status, 200);
  assert.deepEqual((await call(b.base, '/api/sessione', { headers: { Cookie: cookie } })).body, { accesso: 'accounts' });
  const late = await operatorClient(b.base, cookie);
  assert.equal((await operatorHello(late, '123321', '456654')).code, 'AUTH_REQUIRED');
  late.close();
  agent.close();
});

test('failed logins and used second-factor codes count across nodes', { skip, timeout: 30000 }, async () => {
  for (const node of [a, b, a, b, a]) {
    assert.equal((await call(node.base, '/api/accesso', { method: 'POST', body: { utente: 'lbianchi', password: 'sbagliata' } })).status, 401);
  }
  for (const node of [a, b]) {
    assert.equal((await call(node.base, '/api/accesso', { method: 'POST', body: { utente: 'lbianchi', password: password('lbianchi') } })).status, 401);
  }
  const code = totpCode('cneri', accounts.data.accounts.get('cneri').totp);
  const body = { utente: 'cneri', password: password('cneri'), codice: code };
  assert.equal((await call(a.base, '/api/accesso', { method: 'POST', body })).status, 200);
  assert.equal((await call(b.base, '/api/accesso', { method: 'POST', body })).status, 401);
});

test('an account removed from the file loses its operator sockets on both nodes within seconds', { skip, timeout: 30000 }, async () => {
  const cookie = await login(b.base, 'cneri', password('cneri'), { codice: totpCode('cneri', accounts.data.accounts.get('cneri').totp, Date.now() + 30000) });
  const rooms = [['a', a, '700001'], ['b', b, '700002']];
  const sessions = [];
  for (const [, node, room] of rooms) {
    const agent = await agentOn(node, room, '111222');
    const op = await operatorClient(node.base, cookie);
    assert.equal((await operatorHello(op, room, '111222')).t, 'welcome');
    assert.equal((await agent.next()).t, 'peer-joined');
    sessions.push({ agent, op });
  }
  const started = performance.now();
  accounts.data.accounts.delete('cneri');
  accounts.data.serial += 1;
  writeAccountsFile(accounts.file, accounts.data);
  for (const { agent, op } of sessions) {
    assert.equal((await op.next(5000)).code, 'AUTH_REQUIRED');
    await op.closed();
    assert.deepEqual(await agent.next(3000), { t: 'peer-left' });
    agent.close();
  }
  assert.ok(performance.now() - started < 5000, `${Math.round(performance.now() - started)} ms`);
  for (const node of [a, b]) {
    assert.ok(node.lines.some((l) => l.event === 'operator-access-ended' && l.account === 'cneri' && l.reason === 'removed'), node.port);
  }
});
