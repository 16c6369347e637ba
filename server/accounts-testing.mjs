// Helpers shared by the tests of operators' accounts and login: an accounts
// file and a session secret in a folder of their own, HTTP requests as the
// console's page makes them, and an operator's socket carrying its session.
import { request as httpRequest } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { writeAccountsFile } from './accounts-file.mjs';
import { hashPassword } from './passwords.mjs';
import { newTotpRecord } from './totp.mjs';
import { client } from './testing.mjs';

/** A cheap cost for tests' accounts: each check takes a few milliseconds. */
export const TEST_COST = { N: 1024, r: 8, p: 1 };

/**
 * Writes `accounts` ([{ user, password, name?, enabled?, totp? (true: a new
 * second factor) }]) to `dir`/accounts.json: resolves with { file, data }
 * (data as writeAccountsFile takes it, so a test can change and write it again).
 */
export async function writeTestAccounts(dir, accounts, file = join(dir, 'accounts.json')) {
  const data = { serial: 0, accounts: new Map() };
  for (const a of accounts) {
    data.serial += 1;
    data.accounts.set(a.user, {
      user: a.user,
      name: a.name ?? a.user,
      enabled: a.enabled ?? true,
      version: data.serial,
      password: await hashPassword(a.password, TEST_COST),
      totp: a.totp === true ? newTotpRecord() : (a.totp ?? null),
    });
  }
  writeAccountsFile(file, data);
  return { file, data };
}

/** A session secret file of 48 bytes in `dir`. */
export function writeTestSecret(dir, text = 'a-session-secret-for-tests-only-0123456789abcdef') {
  const file = join(dir, 'session-secret');
  writeFileSync(file, text, { mode: 0o600 });
  return file;
}

/**
 * One HTTP request to `base` (http://127.0.0.1:port or https://...): resolves
 * with { status, headers, body (parsed JSON, or the text) }. `origin` defaults
 * to `base` itself (the console's own page).
 */
export function call(base, path, { method = 'GET', body, headers = {}, origin = base, localAddress, ca, raw } = {}) {
  const url = new URL(path, base);
  const send = url.protocol === 'https:' ? httpsRequest : httpRequest;
  const payload = raw ?? (body === undefined ? undefined : JSON.stringify(body));
  const all = { ...(origin ? { Origin: origin } : {}), ...(payload !== undefined ? { 'Content-Type': 'application/json' } : {}), ...headers };
  return new Promise((resolve, reject) => {
    const req = send(url, { method, headers: all, localAddress, ca, timeout: 5000 }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => {
        let parsed = text;
        try {
          parsed = JSON.parse(text);
        } catch {
          // not JSON
        }
        resolve({ status: res.statusCode, headers: res.headers, body: parsed });
      });
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${path}: no answer within 5 s`)));
    req.on('error', reject);
    req.end(payload);
  });
}

/** The session cookie (name=value) a login answer set, or ''. */
export function sessionCookieOf(answer) {
  const set = answer.headers['set-cookie']?.[0] ?? '';
  return set.split(';')[0];
}

/** Logs in; resolves with the cookie (name=value) or throws with the answer. */
export async function login(base, utente, password, extra = {}) {
  const answer = await call(base, '/api/accesso', { method: 'POST', body: { utente, password, ...extra } });
  if (answer.status !== 200) throw new Error(`login ${utente}: ${answer.status} ${JSON.stringify(answer.body)}`);
  return sessionCookieOf(answer);
}

/** An operator's socket to the node at `base` carrying `cookie`, from the page of `origin` (the node's own by default). */
export function operatorClient(base, cookie, { origin = base } = {}) {
  const ws = base.replace(/^http/, 'ws');
  return client(`${ws}/ws`, { origin, headers: cookie ? { Cookie: cookie } : {} });
}

/** Sends an operator's hello on `c` and resolves with the answer. */
export async function operatorHello(c, room, pin) {
  c.send({ t: 'hello', role: 'operator', room, pin });
  return c.next();
}
