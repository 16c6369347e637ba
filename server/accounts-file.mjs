// The operators' accounts file, which the helpdesk writes with accounts.mjs
// and copies to every node like the rest of the configuration:
//   { "format": 1, "serial": <last version given>, "accounts": { "<user>": {
//       "name": display name, "enabled": true|false, "version": n,
//       "password": scrypt record (passwords.mjs),
//       "totp": null | { "secret": base32, "algorithm": "SHA1", "digits": 6, "period": 30 } } } }
// Each change to an account gives it the next version from the file's serial,
// so versions are never reused (not even by an account removed and made
// again): a session names the version it was issued for and ends with it.
// A file that breaks any rule is refused whole; writes are atomic (a
// temporary file renamed over the old one) and readable by the owner only.
import { randomBytes } from 'node:crypto';
import { chownSync, closeSync, fsyncSync, openSync, readFileSync, renameSync, rmSync, statSync, writeSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { isPasswordRecord } from './passwords.mjs';

/** A user name: lower-case letters, digits, dot, dash and underscore, starting with a letter or digit. */
export const USER_PATTERN = /^[a-z0-9][a-z0-9._-]{0,63}$/;

/** The name as typed at login or on the command line, in the form accounts are kept under. */
export const normalizeUser = (user) => (typeof user === 'string' ? user.trim().toLowerCase() : '');

const MAX_DISPLAY_NAME = 200;

export const emptyAccounts = () => ({ serial: 0, accounts: new Map() });

function isTotpRecord(t) {
  return (
    t && typeof t === 'object' && typeof t.secret === 'string' && /^[A-Z2-7]{26,128}$/.test(t.secret) &&
    t.algorithm === 'SHA1' && t.digits === 6 && t.period === 30
  );
}

/**
 * The accounts of a file's text ({ serial, accounts: Map user → account });
 * throws naming what is wrong. An empty text is refused too: it is what a
 * file being written in place looks like for a moment.
 */
export function parseAccounts(text) {
  if (text.trim() === '') throw new Error('file vuoto');
  let data;
  try {
    data = JSON.parse(text);
  } catch (e) {
    throw new Error(`JSON non valido: ${e.message}`);
  }
  if (!data || typeof data !== 'object' || Array.isArray(data)) throw new Error('atteso un oggetto JSON');
  if (data.format !== 1) throw new Error('formato sconosciuto (atteso "format": 1)');
  if (!Number.isInteger(data.serial) || data.serial < 0) throw new Error('serial deve essere un intero non negativo');
  if (!data.accounts || typeof data.accounts !== 'object' || Array.isArray(data.accounts)) throw new Error('accounts deve essere un oggetto');
  const accounts = new Map();
  for (const [user, a] of Object.entries(data.accounts)) {
    const bad = (what) => new Error(`account ${JSON.stringify(user.slice(0, 64))}: ${what}`);
    if (!USER_PATTERN.test(user)) throw bad('nome utente non valido');
    if (!a || typeof a !== 'object') throw bad('atteso un oggetto');
    if (typeof a.name !== 'string' || a.name.length > MAX_DISPLAY_NAME) throw bad(`name deve essere un testo di al massimo ${MAX_DISPLAY_NAME} caratteri`);
    if (typeof a.enabled !== 'boolean') throw bad('enabled deve essere true o false');
    if (!Number.isInteger(a.version) || a.version < 1 || a.version > data.serial) throw bad('version deve essere un intero da 1 a serial');
    if (!isPasswordRecord(a.password)) throw bad('password non valida');
    if (a.totp !== null && a.totp !== undefined && !isTotpRecord(a.totp)) throw bad('totp non valido');
    accounts.set(user, { user, name: a.name, enabled: a.enabled, version: a.version, password: a.password, totp: a.totp ?? null });
  }
  return { serial: data.serial, accounts };
}

export function serializeAccounts({ serial, accounts }) {
  const out = { format: 1, serial, accounts: {} };
  for (const [user, a] of [...accounts].sort(([x], [y]) => (x < y ? -1 : 1))) {
    out.accounts[user] = { name: a.name, enabled: a.enabled, version: a.version, password: a.password, totp: a.totp };
  }
  return `${JSON.stringify(out, null, 2)}\n`;
}

/** The accounts in `path`; with `newIfAbsent` a missing or empty file has none (the first account is being made). */
export function readAccountsFile(path, { newIfAbsent = false } = {}) {
  let text;
  try {
    text = readFileSync(path, 'utf8');
  } catch (e) {
    if (newIfAbsent && e.code === 'ENOENT') return emptyAccounts();
    throw new Error(`${path} illeggibile: ${e.message}`);
  }
  if (newIfAbsent && text.trim() === '') return emptyAccounts();
  try {
    return parseAccounts(text);
  } catch (e) {
    throw new Error(`${path}: ${e.message}`);
  }
}

/**
 * Writes the accounts atomically: a temporary file (mode 0600) beside `path`,
 * flushed, given the owner and group of the file it replaces (when allowed:
 * run as root for a file the service's user owns), then renamed over it.
 */
export function writeAccountsFile(path, data) {
  const tmp = join(dirname(path), `.${basename(path)}.${randomBytes(6).toString('hex')}.tmp`);
  let previous = null;
  try {
    previous = statSync(path);
  } catch {
    // a new file
  }
  const fd = openSync(tmp, 'wx', 0o600);
  try {
    writeSync(fd, serializeAccounts(data));
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  try {
    if (previous && (previous.uid !== process.getuid?.() || previous.gid !== process.getgid?.())) {
      try {
        chownSync(tmp, previous.uid, previous.gid);
      } catch {
        // not ours to give away: the file keeps the writer as owner
      }
    }
    renameSync(tmp, path);
  } catch (e) {
    rmSync(tmp, { force: true });
    throw e;
  }
  try {
    const dir = openSync(dirname(path), 'r');
    fsyncSync(dir);
    closeSync(dir);
  } catch {
    // a directory that cannot be flushed on this system
  }
}

/** The next version for a changed account: the file's serial, raised. */
export function nextVersion(data) {
  data.serial += 1;
  return data.serial;
}
