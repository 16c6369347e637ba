// The operators' login on one node: the session cookie, one answer for every
// refusal, the requests refused outright, the guessing limits per account and
// per source, the second factor, and logging out.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { call, login, operatorClient, operatorHello, sessionCookieOf, writeTestAccounts, writeTestSecret } from './accounts-testing.mjs';
import { DEFAULTS, loadConfig } from './config.mjs';
import { startService } from './service.mjs';
import { client, tempDir, throwAwayCertificate } from './testing.mjs';
import { totpCode } from './totp.mjs';

const REFUSED = { error: 'Accesso non riuscito: controlla nome utente, password e codice' };
const ACCOUNTS = [
  { user: 'mrossi', password: 'password-di-mario', name: 'Mario Rossi' },
  { user: 'lbianchi', password: 'password-di-luisa', name: 'Luisa Bianchi' },
  { user: 'gverdi', password: 'password-di-giulia', name: 'Giulia Verdi', enabled: false },
  { user: 'cneri', password: 'password-di-carla', name: 'Carla Neri', totp: true },
];
const password = (user) => ACCOUNTS.find((a) => a.user === user).password;

/** A node with operator accounts: { service, lines, base, url, data, stop() }. */
async function startWithAccounts(overrides = {}, { accounts = ACCOUNTS } = {}) {
  const dir = tempDir('login');
  const { file, data } = await writeTestAccounts(dir, accounts);
  const sessionSecretFile = writeTestSecret(dir);
  const lines = [];
  const config = loadConfig({ env: {}, overrides: { port: 0, accounts: { file, sessionSecretFile }, ...overrides } });
  const service = await startService(config, { write: (l) => lines.push(l) });
  const scheme = config.tls.cert ? 'https' : 'http';
  return {
    service,
    lines,
    data,
    file,
    base: `${scheme}://127.0.0.1:${service.port}`,
    async stop() {
      await service.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('login', () => {
  let s;
  before(async () => {
    s = await startWithAccounts({ limits: { loginFailuresPerAccount: 1000, loginFailuresPerAddress: 1000 } });
  });
  after(() => s.stop());

  test('the right password gives an HttpOnly, same-site session cookie that /api/sessione knows', async () => {
    assert.deepEqual((await call(s.base, '/api/sessione')).body, { accesso: 'accounts' });
    const answer = await call(s.base, '/api/accesso', { method: 'POST', body: { utente: ' MRossi ', password: password('mrossi') } });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    assert.deepEqual(answer.body, { utente: 'mrossi', nome: 'Mario Rossi' });
    const [set] = answer.headers['set-cookie'];
    assert.match(set, /^brelvane_operatore=s1\.[\w-]+\.[\w-]+; HttpOnly; SameSite=Strict; Path=\/; Max-Age=43200$/);
    assert.equal(answer.headers['access-control-allow-origin'], undefined);
    assert.equal(answer.headers['cache-control'], 'no-store');
    const cookie = sessionCookieOf(answer);
    assert.deepEqual((await call(s.base, '/api/sessione', { headers: { Cookie: cookie } })).body, { accesso: 'accounts', utente: 'mrossi', nome: 'Mario Rossi' });
    assert.deepEqual((await call(s.base, '/api/sessione', { headers: { Cookie: `${cookie}x` } })).body, { accesso: 'accounts' });
  });

  test('every refused login gets the same answer and no cookie', async () => {
    const { secret } = s.data.accounts.get('cneri').totp;
    const wrongCode = String((Number(totpCode('cneri', { secret }, Date.now())) + 1) % 1e6).padStart(6, '0');
    for (const [what, body] of [
      ['unknown user', { utente: 'nessuno', password: 'password-di-mario' }],
      ['a name no account can have', { utente: 'x'.repeat(500), password: 'password-di-mario' }],
      ['wrong password', { utente: 'mrossi', password: 'password-di-luisa' }],
      ['empty password', { utente: 'mrossi', password: '' }],
      ['disabled account, right password', { utente: 'gverdi', password: password('gverdi') }],
      ['second factor enrolled, no code', { utente: 'cneri', password: password('cneri') }],
      ['second factor enrolled, wrong code', { utente: 'cneri', password: password('cneri'), codice: wrongCode }],
      ['right code, wrong password', { utente: 'cneri', password: 'password-di-mario', codice: totpCode('cneri', { secret }) }],
    ]) {
      const answer = await call(s.base, '/api/accesso', { method: 'POST', body });
      assert.equal(answer.status, 401, what);
      assert.deepEqual(answer.body, REFUSED, what);
      assert.equal(answer.headers['set-cookie'], undefined, what);
    }
  });

  test('refused outright: a POST from another origin or none, a body over 4 KiB, a wrong method, no JSON object', async () => {
    const body = { utente: 'mrossi', password: password('mrossi') };
    for (const [what, path, options, status] of [
      ['another origin', '/api/accesso', { method: 'POST', body, origin: 'http://evil.example' }, 403],
      ['another port', '/api/accesso', { method: 'POST', body, origin: 'http://127.0.0.1:1' }, 403],
      ['no origin', '/api/accesso', { method: 'POST', body, origin: null }, 403],
      ['logout from another origin', '/api/uscita', { method: 'POST', origin: 'http://evil.example' }, 403],
      ['a body over 4 KiB', '/api/accesso', { method: 'POST', body: { ...body, pad: 'x'.repeat(4096) } }, 413],
      ['a body over 4 KiB without a length', '/api/accesso', { method: 'POST', raw: 'x'.repeat(8192), headers: { 'Transfer-Encoding': 'chunked' } }, 413],
      ['GET of the login', '/api/accesso', {}, 405],
      ['POST of the session', '/api/sessione', { method: 'POST', body }, 405],
      ['not JSON', '/api/accesso', { method: 'POST', raw: 'utente=mrossi' }, 400],
      ['a list', '/api/accesso', { method: 'POST', body: [body] }, 400],
      ['a number for the password', '/api/accesso', { method: 'POST', body: { utente: 'mrossi', password: 5 } }, 400],
    ]) {
      const answer = await call(s.base, path, options);
      assert.equal(answer.status, status, `${what}: ${JSON.stringify(answer.body)}`);
      assert.equal(answer.headers['set-cookie'], undefined, what);
    }
  });

  test('the second factor: required once enrolled; a code is accepted once, the next step\'s too', async () => {
    const { secret } = s.data.accounts.get('cneri').totp;
    const now = Date.now();
    const code = totpCode('cneri', { secret }, now);
    const attempt = (codice) => call(s.base, '/api/accesso', { method: 'POST', body: { utente: 'cneri', password: password('cneri'), codice } });
    assert.equal((await attempt(code)).status, 200);
    const again = await attempt(code);
    assert.equal(again.status, 401);
    assert.deepEqual(again.body, REFUSED);
    // The next step's code (a phone's clock a little ahead) is a code of its own: once too.
    const next = totpCode('cneri', { secret }, now + 30000);
    assert.equal((await attempt(`${next.slice(0, 3)} ${next.slice(3)}`)).status, 200);
    assert.equal((await attempt(next)).status, 401);
  });

  test('logout: the cookie removed, the session refused by /api/sessione and at the operator hello', async () => {
    const cookie = await login(s.base, 'lbianchi', password('lbianchi'));
    const out = await call(s.base, '/api/uscita', { method: 'POST', headers: { Cookie: cookie } });
    assert.equal(out.status, 200);
    assert.match(out.headers['set-cookie'][0], /^brelvane_operatore=; HttpOnly; SameSite=Strict; Path=\/; Max-Age=0$/);
    assert.deepEqual((await call(s.base, '/api/sessione', { headers: { Cookie: cookie } })).body, { accesso: 'accounts' });
    const agent = await client(`${s.base.replace('http', 'ws')}/ws`);
    agent.send({ t: 'hello', role: 'agent', room: '300300', pin: '123123' });
    assert.equal((await agent.next()).t, 'welcome');
    const op = await operatorClient(s.base, cookie);
    assert.equal((await operatorHello(op, '300300', '123123')).code, 'AUTH_REQUIRED');
    // Logging out without a session is harmless.
    assert.equal((await call(s.base, '/api/uscita', { method: 'POST' })).status, 200);
    agent.close();
    op.close();
  });
});

test('guessing: locked per account and per source, with the same answer, the right password refused until the window ends', { timeout: 30000 }, async () => {
  const s = await startWithAccounts({ limits: { loginWindowSeconds: 3 } });
  try {
    const attempt = (utente, pw, localAddress) => call(s.base, '/api/accesso', { method: 'POST', body: { utente, password: pw }, localAddress });
    // Per account: five wrong passwords, then the right one is refused too.
    for (let i = 0; i < 5; i++) assert.equal((await attempt('mrossi', `sbagliata-${i}`, '127.0.0.1')).status, 401);
    const locked = await attempt('mrossi', password('mrossi'), '127.0.0.2');
    assert.equal(locked.status, 401);
    assert.deepEqual(locked.body, REFUSED);
    // Another account from the same source is not locked by it.
    assert.equal((await attempt('lbianchi', password('lbianchi'), '127.0.0.1')).status, 200);

    // Per source: twenty failures under any names, then every login from it is refused.
    for (let i = 0; i < 20; i++) assert.equal((await attempt(`nome${i}`, 'qualsiasi', '127.0.0.3')).status, 401);
    const fromSource = await attempt('lbianchi', password('lbianchi'), '127.0.0.3');
    assert.equal(fromSource.status, 401);
    assert.deepEqual(fromSource.body, REFUSED);
    assert.equal((await attempt('lbianchi', password('lbianchi'), '127.0.0.4')).status, 200);

    const failed = s.lines.map((l) => JSON.parse(l)).filter((l) => l.event === 'audit-login-failed');
    assert.ok(failed.some((l) => l.reason === 'locked' && l.account === 'mrossi' && l.address === '127.0.0.2'));
    assert.ok(failed.some((l) => l.reason === 'locked' && l.account === 'lbianchi' && l.address === '127.0.0.3'));

    // Once the window has passed, the right password works again.
    await new Promise((r) => setTimeout(r, 3100));
    assert.equal((await attempt('mrossi', password('mrossi'), '127.0.0.1')).status, 200);
    assert.equal((await attempt('lbianchi', password('lbianchi'), '127.0.0.3')).status, 200);
  } finally {
    await s.stop();
  }
});

test('over TLS the session cookie is Secure; in open mode there is no login', async () => {
  const cert = throwAwayCertificate();
  const tls = await startWithAccounts({ tls: { cert: cert.cert, key: cert.key } });
  const open = await startWithAccounts({ operatorAccess: 'open' });
  try {
    const answer = await call(tls.base, '/api/accesso', { method: 'POST', ca: cert.pem, body: { utente: 'mrossi', password: password('mrossi') } });
    assert.equal(answer.status, 200);
    assert.match(answer.headers['set-cookie'][0], /; Secure$/);
    const out = await call(tls.base, '/api/uscita', { method: 'POST', ca: cert.pem, headers: { Cookie: sessionCookieOf(answer) } });
    assert.match(out.headers['set-cookie'][0], /Max-Age=0; Secure$/);

    assert.deepEqual((await call(open.base, '/api/sessione')).body, { accesso: 'open' });
    const refused = await call(open.base, '/api/accesso', { method: 'POST', body: { utente: 'mrossi', password: password('mrossi') } });
    assert.equal(refused.status, 404);
    assert.equal(refused.headers['set-cookie'], undefined);
  } finally {
    await tls.stop();
    await open.stop();
    rmSync(cert.dir, { recursive: true, force: true });
  }
});

test('the settings of operator access: defaults, the environment, bad values named', () => {
  assert.equal(DEFAULTS.operatorAccess, 'accounts');
  assert.deepEqual(DEFAULTS.accounts, { file: '', sessionSecretFile: '', sessionHours: 12 });
  const c = loadConfig({
    env: {
      SIGNALING_OPERATOR_ACCESS: 'open',
      SIGNALING_ACCOUNTS_FILE: '/etc/brelvane/accounts.json',
      SIGNALING_SESSION_SECRET_FILE: '/etc/brelvane/session-secret',
      SIGNALING_SESSION_HOURS: '8',
      SIGNALING_LOGIN_FAILURES_PER_ACCOUNT: '3',
      SIGNALING_LOGIN_FAILURES_PER_ADDRESS: '10',
      SIGNALING_LOGIN_WINDOW: '600',
    },
  });
  assert.equal(c.operatorAccess, 'open');
  assert.deepEqual(c.accounts, { file: '/etc/brelvane/accounts.json', sessionSecretFile: '/etc/brelvane/session-secret', sessionHours: 8 });
  assert.deepEqual([c.limits.loginFailuresPerAccount, c.limits.loginFailuresPerAddress, c.limits.loginWindowSeconds], [3, 10, 600]);
  const d = loadConfig({ env: {} });
  assert.deepEqual([d.limits.loginFailuresPerAccount, d.limits.loginFailuresPerAddress, d.limits.loginWindowSeconds], [5, 20, 900]);
  for (const [env, pattern] of [
    [{ SIGNALING_OPERATOR_ACCESS: 'everyone' }, /operatorAccess deve essere "accounts" o "open"/],
    [{ SIGNALING_SESSION_HOURS: '0' }, /accounts\.sessionHours deve essere un intero positivo/],
    [{ SIGNALING_LOGIN_WINDOW: '-1' }, /limits\.loginWindowSeconds deve essere un intero positivo/],
    [{ SIGNALING_LOGIN_FAILURES_PER_ACCOUNT: 'x' }, /limits\.loginFailuresPerAccount deve essere un intero positivo/],
  ]) {
    assert.throws(() => loadConfig({ env }), pattern, JSON.stringify(env));
  }
  assert.throws(() => loadConfig({ env: {}, overrides: { accounts: 'file.json' } }), /accounts deve essere un oggetto/);
});
