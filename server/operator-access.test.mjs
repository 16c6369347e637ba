// Only the helpdesk's own operators take the operator's role: the hello of a
// socket without a valid session is refused before any room is looked at;
// the agent is told who joined; an account that stops being valid loses its
// open sockets; every login, logout, join and leave leaves an audit line
// that holds no secret.
import assert from 'node:assert/strict';
import { readFileSync, rmSync } from 'node:fs';
import { describe, test } from 'node:test';
import { writeAccountsFile } from './accounts-file.mjs';
import { call, login, operatorClient, operatorHello, sessionCookieOf, writeTestAccounts, writeTestSecret } from './accounts-testing.mjs';
import { loadConfig } from './config.mjs';
import { hashPassword } from './passwords.mjs';
import { COOKIE, newClaims, signSession } from './sessions.mjs';
import { startService } from './service.mjs';
import { client, tempDir, waitFor } from './testing.mjs';
import { totpCode } from './totp.mjs';

const AUTH_REQUIRED = { t: 'error', code: 'AUTH_REQUIRED', message: 'Accesso operatore richiesto: accedi dalla console' };
const ACCOUNTS = [
  { user: 'mrossi', password: 'password-di-mario', name: ' \u202eMario\u0007 Rossi\u2066 ' },
  { user: 'lbianchi', password: 'password-di-luisa', name: 'Luisa Bianchi' },
  { user: 'anonimo', password: 'password-anonima', name: '\u200e\u200f ' },
  { user: 'cneri', password: 'password-di-carla', name: 'Carla Neri', totp: true },
];
const password = (user) => ACCOUNTS.find((a) => a.user === user).password;
const BRANDING = { productName: ' Assistenza\u0000 Rossi\u202c', primaryColor: '#aa0000' };

async function start(overrides = {}) {
  const dir = tempDir('operator-access');
  const { file, data } = await writeTestAccounts(dir, ACCOUNTS);
  const sessionSecretFile = writeTestSecret(dir);
  const lines = [];
  const service = await startService(
    loadConfig({ env: {}, overrides: { port: 0, branding: BRANDING, accounts: { file, sessionSecretFile }, ...overrides } }),
    { write: (l) => lines.push(l) },
  );
  const base = `http://127.0.0.1:${service.port}`;
  return {
    service,
    lines,
    events: () => lines.map((l) => JSON.parse(l)),
    file,
    data,
    secret: readFileSync(sessionSecretFile),
    base,
    url: `ws://127.0.0.1:${service.port}/ws`,
    /** Writes the accounts again and waits for the node to have read them. */
    async rewrite(change) {
      change(data);
      const loaded = lines.filter((l) => l.includes('"accounts-loaded"')).length;
      writeAccountsFile(file, data);
      await waitFor(() => lines.filter((l) => l.includes('"accounts-loaded"')).length > loaded, 'the accounts read again', 5000);
    },
    async stop() {
      await service.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function agentIn(url, room, pin) {
  const agent = await client(url);
  agent.send({ t: 'hello', role: 'agent', room, pin });
  assert.equal((await agent.next()).t, 'welcome');
  return agent;
}

/** Nothing arrives on `c` within `ms` (watched beside its queue, which keeps what comes). */
async function silent(c, ms = 300) {
  const seen = [];
  const watch = (d) => seen.push(d.toString());
  c.ws.on('message', watch);
  await new Promise((r) => setTimeout(r, ms));
  c.ws.off('message', watch);
  assert.deepEqual(seen, []);
}

describe('operator access by accounts', () => {
  test('without a session the right code and PIN are refused, with the same answer whether the room exists or not', async () => {
    const s = await start();
    try {
      const agent = await agentIn(s.url, '111111', '424242');
      const before = await s.service.store.get('room:111111');
      const op = await operatorClient(s.base, '');
      for (const [room, pin] of [['111111', '424242'], ['999999', '424242'], ['111111', '000000']]) {
        assert.deepEqual(await operatorHello(op, room, pin), AUTH_REQUIRED, `${room} ${pin}`);
      }
      // Nothing was looked up or counted: the room is as it was and its agent heard nothing.
      assert.equal(await s.service.store.get('room:111111'), before);
      await silent(agent);
      assert.ok(!s.events().some((l) => l.event === 'operator-joined'));
      agent.close();
      op.close();
    } finally {
      await s.stop();
    }
  });

  test('refused sessions: another origin, none, expired, forged, another secret, a disabled or changed account, a logged-out one', { timeout: 20000 }, async () => {
    const s = await start();
    try {
      const agent = await agentIn(s.url, '222222', '135790');
      const cookie = await login(s.base, 'mrossi', password('mrossi'));
      const token = cookie.slice(COOKIE.length + 1);
      const mario = s.data.accounts.get('mrossi');
      const [prefix, body, mac] = token.split('.');
      const claims = JSON.parse(Buffer.from(body, 'base64url').toString());
      const as = (c) => `${COOKIE}=${signSession(s.secret, c)}`;
      const cases = [
        ['another origin', cookie, 'http://evil.example'],
        ['another port of the same host', cookie, 'http://127.0.0.1:1'],
        ['no origin', cookie, null],
        ['expired', as({ ...newClaims(mario, 60), exp: Math.floor(Date.now() / 1000) - 1 }), undefined],
        ['forged claims under the real signature', `${COOKIE}=${prefix}.${Buffer.from(JSON.stringify({ ...claims, u: 'lbianchi' })).toString('base64url')}.${mac}`, undefined],
        ['signed with another secret', `${COOKIE}=${signSession(Buffer.from('z'.repeat(48)), newClaims(mario, 60))}`, undefined],
        ['an account that does not exist', as(newClaims({ user: 'nessuno', version: 1 }, 60)), undefined],
        ['an older version of the account', as(newClaims({ user: 'mrossi', version: mario.version - 1 }, 60)), undefined],
        ['another cookie name', `altro=${token}`, undefined],
      ];
      for (const [what, c, origin] of cases) {
        const op = await operatorClient(s.base, c, { origin });
        assert.deepEqual(await operatorHello(op, '222222', '135790'), AUTH_REQUIRED, what);
        op.close();
      }
      await silent(agent);

      // The same cookie works from the node's own page...
      const ok = await operatorClient(s.base, cookie);
      assert.equal((await operatorHello(ok, '222222', '135790')).t, 'welcome');
      ok.close();
      assert.equal((await agent.next()).t, 'peer-joined');
      assert.equal((await agent.next()).t, 'peer-left');

      // ...until its account changes (a new password), or is disabled, or the session is logged out.
      const luisa = await login(s.base, 'lbianchi', password('lbianchi'));
      const carla = await login(s.base, 'cneri', password('cneri'), { codice: totpCode('cneri', s.data.accounts.get('cneri').totp) });
      const newPassword = await hashPassword('una-password-nuova', { N: 1024, r: 8, p: 1 });
      await s.rewrite((d) => {
        d.accounts.get('mrossi').password = newPassword;
        d.accounts.get('mrossi').version = ++d.serial;
        d.accounts.get('lbianchi').enabled = false;
        d.accounts.get('lbianchi').version = ++d.serial;
      });
      await call(s.base, '/api/uscita', { method: 'POST', headers: { Cookie: carla } });
      for (const [what, c] of [['password changed', cookie], ['account disabled', luisa], ['logged out', carla]]) {
        const op = await operatorClient(s.base, c);
        assert.deepEqual(await operatorHello(op, '222222', '135790'), AUTH_REQUIRED, what);
        op.close();
      }
      await silent(agent);
      agent.close();
    } finally {
      await s.stop();
    }
  });

  test('the agent hears who joined: the cleaned names in peer-joined and in a later welcome; the operator\'s own messages unchanged', async () => {
    const s = await start();
    try {
      const agent = await agentIn(s.url, '333333', '112233');
      const op = await operatorClient(s.base, await login(s.base, 'mrossi', password('mrossi')));
      const welcome = await operatorHello(op, '333333', '112233');
      assert.deepEqual(Object.keys(welcome).sort(), ['iceServers', 'iceTransportPolicy', 'peerPresent', 't']);
      assert.deepEqual(await agent.next(), { t: 'peer-joined', operatorName: 'Mario Rossi', helpdeskName: 'Assistenza Rossi' });

      // The agent's page reloads while the operator waits: its welcome names the operator.
      agent.close();
      assert.deepEqual(await op.next(), { t: 'peer-left' });
      const again = await client(s.url);
      again.send({ t: 'hello', role: 'agent', room: '333333', pin: '112233' });
      const back = await again.next();
      assert.equal(back.peerPresent, true);
      assert.equal(back.operatorName, 'Mario Rossi');
      assert.equal(back.helpdeskName, 'Assistenza Rossi');
      assert.deepEqual(await op.next(), { t: 'peer-joined' });
      again.close();
      op.close();

      // A display name that is nothing once cleaned is left out; so is a helpdesk without a name.
      const other = await agentIn(s.url, '444444', '445566');
      const anon = await operatorClient(s.base, await login(s.base, 'anonimo', password('anonimo')));
      assert.equal((await operatorHello(anon, '444444', '445566')).t, 'welcome');
      assert.deepEqual(await other.next(), { t: 'peer-joined', helpdeskName: 'Assistenza Rossi' });
      other.close();
      anon.close();
    } finally {
      await s.stop();
    }
    const plain = await start({ branding: { primaryColor: '#000000' } });
    try {
      const agent = await agentIn(plain.url, '555555', '778899');
      const op = await operatorClient(plain.base, await login(plain.base, 'lbianchi', password('lbianchi')));
      assert.equal((await operatorHello(op, '555555', '778899')).t, 'welcome');
      assert.deepEqual(await agent.next(), { t: 'peer-joined', operatorName: 'Luisa Bianchi' });
      agent.close();
      op.close();
    } finally {
      await plain.stop();
    }
  });

  test('a removed account\'s open operator socket is told and closed within seconds; its agent hears peer-left', { timeout: 20000 }, async () => {
    const s = await start();
    try {
      const agent = await agentIn(s.url, '666666', '101010');
      const op = await operatorClient(s.base, await login(s.base, 'lbianchi', password('lbianchi')));
      assert.equal((await operatorHello(op, '666666', '101010')).t, 'welcome');
      assert.equal((await agent.next()).t, 'peer-joined');
      const started = performance.now();
      s.data.accounts.delete('lbianchi');
      s.data.serial += 1;
      writeAccountsFile(s.file, s.data);
      const told = await op.next(5000);
      assert.equal(told.code, 'AUTH_REQUIRED');
      await op.closed();
      assert.equal(op.ws.readyState, op.ws.CLOSED);
      assert.deepEqual(await agent.next(3000), { t: 'peer-left' });
      assert.ok(performance.now() - started < 5000);
      const ended = s.events().find((l) => l.event === 'operator-access-ended');
      assert.deepEqual({ account: ended.account, room: ended.room, reason: ended.reason }, { account: 'lbianchi', room: '666666', reason: 'removed' });
      agent.close();
    } finally {
      await s.stop();
    }
  });

  test('audit lines for login, failed login, join, leave and logout; no line holds a password, PIN, code, cookie or token', async () => {
    const s = await start();
    const pin = '987654';
    try {
      const wrong = 'password-sbagliata-123';
      await call(s.base, '/api/accesso', { method: 'POST', body: { utente: 'cneri', password: wrong } });
      const code = totpCode('cneri', s.data.accounts.get('cneri').totp);
      const answer = await call(s.base, '/api/accesso', { method: 'POST', body: { utente: 'cneri', password: password('cneri'), codice: code } });
      assert.equal(answer.status, 200);
      const cookie = sessionCookieOf(answer);
      const agent = await agentIn(s.url, '777777', pin);
      const op = await operatorClient(s.base, cookie);
      assert.equal((await operatorHello(op, '777777', pin)).t, 'welcome');
      await agent.next();
      op.close();
      await agent.next();
      await call(s.base, '/api/uscita', { method: 'POST', headers: { Cookie: cookie } });
      agent.close();
      await waitFor(() => s.events().some((l) => l.event === 'audit-logout'), 'audit-logout', 2000);

      const audit = s.events().filter((l) => l.event.startsWith('audit-'));
      const node = s.service.nodeId;
      const shape = audit.map(({ event, account, room, address, node: n, time }) => ({ event, account, room, address, node: n, dated: !Number.isNaN(Date.parse(time)) }));
      const line = (event, room) => ({ event, account: 'cneri', room, address: '127.0.0.1', node, dated: true });
      assert.deepEqual(shape, [
        line('audit-login-failed'),
        line('audit-login'),
        line('audit-operator-joined', '777777'),
        line('audit-operator-left', '777777'),
        line('audit-logout'),
      ]);
      assert.equal(audit[0].reason, 'bad-password');
      const token = cookie.slice(COOKIE.length + 1);
      const secrets = [password('cneri'), wrong, pin, code, token, token.split('.')[2], s.data.accounts.get('cneri').totp.secret, s.secret.toString()];
      for (const l of s.lines) for (const secret of secrets) assert.ok(!l.includes(secret), `a secret in ${l}`);
    } finally {
      await s.stop();
    }
  });
});

test('open operator access: operators join without an account, the agent hears no names, the node says so once at start', async () => {
  const lines = [];
  const service = await startService(loadConfig({ env: {}, overrides: { port: 0, operatorAccess: 'open', branding: BRANDING } }), { write: (l) => lines.push(l) });
  try {
    const url = `ws://127.0.0.1:${service.port}/ws`;
    const agent = await agentIn(url, '888888', '121212');
    const op = await client(url);
    op.send({ t: 'hello', role: 'operator', room: '888888', pin: '121212' });
    assert.equal((await op.next()).t, 'welcome');
    assert.deepEqual(await agent.next(), { t: 'peer-joined' });
    const warnings = lines.map((l) => JSON.parse(l)).filter((l) => l.event === 'operator-access-open');
    assert.equal(warnings.length, 1);
    assert.equal(warnings[0].level, 'warn');
    assert.ok(!lines.some((l) => l.includes('"audit-')));
    agent.close();
    op.close();
  } finally {
    await service.close();
  }
});
