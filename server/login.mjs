// The operators' login, on the service's own origin (where it serves the
// console):
//   GET  /api/sessione  { accesso: "accounts"|"open", utente?, nome? }
//   POST /api/accesso   { utente, password, codice? } → { utente, nome } and the session cookie
//   POST /api/uscita    ends the session on every node and removes the cookie
// Every refused login gets the same answer, whatever the reason; failures are
// counted per account name and per source (across nodes, through the store),
// and past either limit every login for it is refused, right password or not,
// until the window ends. A POST from a page of another origin is refused.
import { createHash } from 'node:crypto';
import { addressKey } from './addresses.mjs';
import { auditLogger } from './audit.mjs';
import { normalizeUser, USER_PATTERN } from './accounts-file.mjs';
import { createLogThrottle } from './log-throttle.mjs';
import { cleanName } from './names.mjs';
import { checkLimiter, verifyPassword } from './passwords.mjs';
import { fromOwnOrigin, sessionCookie } from './sessions.mjs';
import { PERIOD_SECONDS, totpStep, WINDOW } from './totp.mjs';

export const LOGIN_REFUSED = 'Accesso non riuscito: controlla nome utente, password e codice';
const MAX_BODY = 4096;

/** A JSON answer for the console only: no cross-origin reading, never cached. */
function answerPrivate(res, status, value, headers = {}) {
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
    ...headers,
  });
  res.end(JSON.stringify(value));
}

/**
 * The request's JSON body (at most MAX_BODY bytes): { value }, or { status }
 * when it cannot be taken (413: too large, its rest left unread; 400: no JSON object).
 */
function readJson(req) {
  if (Number(req.headers['content-length']) > MAX_BODY) return Promise.resolve({ status: 413 });
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    const onData = (chunk) => {
      size += chunk.length;
      if (size <= MAX_BODY) return chunks.push(chunk);
      req.off('data', onData);
      req.pause();
      resolve({ status: 413 });
    };
    req.on('data', onData);
    req.once('error', reject);
    req.once('end', () => {
      if (size > MAX_BODY) return;
      try {
        const value = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        resolve(value && typeof value === 'object' && !Array.isArray(value) ? { value } : { status: 400 });
      } catch {
        resolve({ status: 400 });
      }
    });
  });
}

export function createLoginRoutes({ config, store, log, access, tls }) {
  const audit = auditLogger(log);
  const { limits } = config;
  const windowMs = limits.loginWindowSeconds * 1000;
  const checks = checkLimiter();
  // A locked source that keeps trying is written once per window, with the count since.
  const noteLocked = createLogThrottle((_event, fields) => audit('login-failed', fields), 10_000);

  const refuse = (res, status, text, headers) => answerPrivate(res, status, { error: text }, headers);

  async function session(req, res) {
    const body = { accesso: access.mode };
    if (access.mode === 'accounts') {
      const account = await access.accountOf(access.claimsOf(req));
      if (account) Object.assign(body, { utente: account.user, nome: cleanName(account.name) ?? account.user });
    }
    answerPrivate(res, 200, body);
  }

  /** What was wrong with a login ('' when nothing was), checked the same way whatever the name. */
  async function judge(user, password, code) {
    const account = USER_PATTERN.test(user) ? access.accounts.get(user) : undefined;
    const record = await access.recordFor(account);
    const right = await checks.run(() => verifyPassword(password, record));
    if (right === null) return { busy: true };
    if (!account) return { reason: 'unknown-account' };
    if (!right) return { reason: 'bad-password' };
    if (!account.enabled) return { reason: 'disabled' };
    if (account.totp) {
      const step = totpStep(account.user, account.totp, code);
      if (step === null) return { reason: code ? 'bad-code' : 'missing-code' };
      // Each step's code once per account, on every node: remembered until it can no longer be valid.
      const uses = await store.hit(`totp-used:${account.user}:${step}`, (2 * WINDOW + 2) * PERIOD_SECONDS * 1000);
      if (uses > 1) return { reason: 'code-reused' };
    }
    return { account, reason: '' };
  }

  async function login(req, res) {
    const { value: body, status } = await readJson(req);
    if (status === 413) {
      refuse(res, 413, 'Richiesta troppo grande', { Connection: 'close' });
      return res.once('finish', () => req.socket.destroySoon());
    }
    if (status) return refuse(res, 400, 'Richiesta non valida');
    const { utente, password, codice } = body;
    if (typeof utente !== 'string' || typeof password !== 'string' || (codice !== undefined && codice !== null && typeof codice !== 'string')) {
      return refuse(res, 400, 'Richiesta non valida');
    }
    const user = normalizeUser(utente);
    const shown = user.slice(0, 64);
    const address = req.socket.remoteAddress ?? 'unknown';
    const source = addressKey(address, limits.ipv6PrefixLength);
    // Names are counted by digest: any text a client sends stays a short key.
    const byAccount = `login-failures:account:${createHash('sha256').update(user).digest('hex').slice(0, 32)}`;
    const byAddress = `login-failures:address:${source}`;
    const [accountFailures, addressFailures] = await Promise.all([store.counter(byAccount), store.counter(byAddress)]);
    if (accountFailures >= limits.loginFailuresPerAccount || addressFailures >= limits.loginFailuresPerAddress) {
      noteLocked(`${source}|${shown}`, 'login-failed', { account: shown, address, reason: 'locked' });
      return refuse(res, 401, LOGIN_REFUSED);
    }
    const { account, reason, busy } = await judge(user, password, codice ?? '');
    if (busy) return refuse(res, 503, 'Servizio occupato, riprova tra poco');
    if (reason) {
      await Promise.all([store.hit(byAccount, windowMs), store.hit(byAddress, windowMs)]);
      audit('login-failed', { account: shown, address, reason });
      return refuse(res, 401, LOGIN_REFUSED);
    }
    const { token, seconds } = access.issue(account);
    audit('login', { account: account.user, address });
    answerPrivate(res, 200, { utente: account.user, nome: cleanName(account.name) ?? account.user }, { 'Set-Cookie': sessionCookie(token, seconds, tls) });
  }

  async function logout(req, res) {
    const claims = access.mode === 'accounts' ? access.claimsOf(req) : null;
    if (claims) {
      await access.revoke(claims);
      audit('logout', { account: claims.u, address: req.socket.remoteAddress ?? 'unknown' });
    }
    answerPrivate(res, 200, { ok: true }, { 'Set-Cookie': sessionCookie('', 0, tls) });
  }

  const ROUTES = {
    '/api/sessione': ['GET', session],
    '/api/accesso': ['POST', login],
    '/api/uscita': ['POST', logout],
  };

  /** Answers the login's routes; false for any other path. */
  return async function route(req, res, pathname) {
    const entry = Object.hasOwn(ROUTES, pathname) ? ROUTES[pathname] : null;
    if (!entry) return false;
    const [method, handle] = entry;
    if (req.method !== method) {
      refuse(res, 405, 'metodo non ammesso', { Allow: method });
    } else if (method === 'POST' && !fromOwnOrigin(req, tls)) {
      refuse(res, 403, 'Origine della richiesta non ammessa');
    } else if (pathname === '/api/accesso' && access.mode !== 'accounts') {
      refuse(res, 404, 'Questo servizio non usa account operatore');
    } else {
      await handle(req, res);
    }
    return true;
  };
}
