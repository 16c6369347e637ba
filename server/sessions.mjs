// Operators' sessions: a signed token in an HttpOnly cookie. The token is
//   "s1." + base64url(JSON { u: user, v: account version, id, exp: unix s })
//        + "." + base64url(HMAC-SHA256 of what precedes, with the session secret)
// so every node holding the same secret can check it without asking anyone;
// what a node must ask the store is whether its id was ended by a logout.
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import { readFileSync } from 'node:fs';

export const COOKIE = 'brelvane_operatore';
const PREFIX = 's1.';
export const MIN_SECRET_BYTES = 32;

/** The secret of accounts.sessionSecretFile; every failure names the setting. */
export function readSessionSecret(path) {
  if (!path) throw new Error('accounts.sessionSecretFile: richiesto con operatorAccess "accounts"');
  let secret;
  try {
    secret = readFileSync(path);
  } catch (e) {
    throw new Error(`accounts.sessionSecretFile: ${path} illeggibile: ${e.message}`);
  }
  // The file's bytes as they are (random bytes, or text with its newline): the same file on every node.
  if (secret.length < MIN_SECRET_BYTES) {
    throw new Error(`accounts.sessionSecretFile: ${path} contiene ${secret.length} byte, ne servono almeno ${MIN_SECRET_BYTES}`);
  }
  return secret;
}

const mac = (secret, text) => createHmac('sha256', secret).update(text).digest();

/** A token for `claims` ({ u, v, id, exp }). */
export function signSession(secret, claims) {
  const body = `${PREFIX}${Buffer.from(JSON.stringify(claims)).toString('base64url')}`;
  return `${body}.${mac(secret, body).toString('base64url')}`;
}

/** New claims for an account's session lasting `seconds`. */
export function newClaims(account, seconds, now = Date.now()) {
  return { u: account.user, v: account.version, id: randomBytes(16).toString('base64url'), exp: Math.floor(now / 1000) + seconds };
}

/** The claims of a well-signed, unexpired token, else null. */
export function verifySession(secret, token, now = Date.now()) {
  if (typeof token !== 'string' || token.length > 1024 || !token.startsWith(PREFIX)) return null;
  const dot = token.lastIndexOf('.');
  if (dot <= PREFIX.length) return null;
  const body = token.slice(0, dot);
  const given = Buffer.from(token.slice(dot + 1), 'base64url');
  const expected = mac(secret, body);
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) return null;
  let claims;
  try {
    claims = JSON.parse(Buffer.from(body.slice(PREFIX.length), 'base64url').toString('utf8'));
  } catch {
    return null;
  }
  const { u, v, id, exp } = claims ?? {};
  if (typeof u !== 'string' || !Number.isInteger(v) || typeof id !== 'string' || !Number.isInteger(exp)) return null;
  if (exp * 1000 <= now) return null;
  return { u, v, id, exp };
}

/** The value of cookie `name` in a request's Cookie header, or ''. */
export function cookieOf(req, name = COOKIE) {
  const header = req.headers.cookie;
  if (typeof header !== 'string') return '';
  for (const part of header.split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq).trim() === name) return part.slice(eq + 1).trim();
  }
  return '';
}

/** The Set-Cookie value that gives `token` for `seconds` (0 with no token: the cookie is removed). */
export function sessionCookie(token, seconds, secure) {
  return `${COOKIE}=${token}; HttpOnly; SameSite=Strict; Path=/; Max-Age=${seconds}${secure ? '; Secure' : ''}`;
}

/** The service's own origin as a request names it (scheme and Host), or ''. */
export function ownOrigin(req, tls) {
  const host = req.headers.host;
  if (typeof host !== 'string' || host === '' || /[\s/\\@]/.test(host)) return '';
  return `${tls ? 'https' : 'http'}://${host.toLowerCase()}`;
}

/** Whether the request comes from a page of the service's own origin (a browser always says where from). */
export function fromOwnOrigin(req, tls) {
  const origin = req.headers.origin;
  const own = ownOrigin(req, tls);
  return typeof origin === 'string' && own !== '' && origin.toLowerCase() === own;
}
