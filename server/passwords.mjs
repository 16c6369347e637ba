// Operators' passwords: scrypt (node:crypto) with a random salt per account,
// the cost parameters stored beside the hash so they can be raised later
// without touching the accounts made before. A record:
//   { algorithm: 'scrypt', N, r, p, salt: base64, hash: base64 }
import { randomBytes, scrypt, timingSafeEqual } from 'node:crypto';

/** Today's cost: about a quarter of a second on a small server, 32 MiB of memory per check. */
export const DEFAULT_COST = Object.freeze({ N: 2 ** 15, r: 8, p: 3 });

const KEY_BYTES = 32;
const SALT_BYTES = 16;

/** Whether a record's cost parameters are ones this service will run (a file could ask for any). */
export function sensibleCost({ N, r, p }) {
  return (
    Number.isInteger(N) && N >= 2 ** 10 && N <= 2 ** 20 && (N & (N - 1)) === 0 &&
    Number.isInteger(r) && r >= 1 && r <= 16 &&
    Number.isInteger(p) && p >= 1 && p <= 16 &&
    128 * N * r <= 256 * 1024 * 1024
  );
}

function derive(password, salt, { N, r, p }, bytes) {
  return new Promise((resolve, reject) => {
    scrypt(String(password).normalize('NFC'), salt, bytes, { N, r, p, maxmem: 256 * N * r + 1024 * 1024 }, (e, key) => (e ? reject(e) : resolve(key)));
  });
}

/** A new record for `password`; `cost` defaults to DEFAULT_COST. */
export async function hashPassword(password, cost = DEFAULT_COST) {
  if (!sensibleCost(cost)) throw new Error('parametri di scrypt non ammessi');
  const salt = randomBytes(SALT_BYTES);
  const hash = await derive(password, salt, cost, KEY_BYTES);
  return { algorithm: 'scrypt', N: cost.N, r: cost.r, p: cost.p, salt: salt.toString('base64'), hash: hash.toString('base64') };
}

/** Whether `password` matches `record`; the comparison takes the same time wherever they differ. */
export async function verifyPassword(password, record) {
  const expected = Buffer.from(record.hash, 'base64');
  const key = await derive(password, Buffer.from(record.salt, 'base64'), record, expected.length);
  return timingSafeEqual(key, expected);
}

/** Whether `record` is a well-formed password record. */
export function isPasswordRecord(record) {
  if (!record || typeof record !== 'object' || record.algorithm !== 'scrypt' || !sensibleCost(record)) return false;
  const b64 = (s, min, max) => typeof s === 'string' && /^[A-Za-z0-9+/]+={0,2}$/.test(s) && Buffer.from(s, 'base64').length >= min && Buffer.from(s, 'base64').length <= max;
  return b64(record.salt, 16, 64) && b64(record.hash, 16, 64);
}

/**
 * A record no password matches, with the cost of `like`: checked in place of
 * an unknown account's, so an unknown name takes as long as a known one.
 */
export async function decoyRecord(like = DEFAULT_COST) {
  return hashPassword(randomBytes(32).toString('base64'), like);
}

/**
 * At most `slots` checks at once (each takes a thread of the pool and its
 * memory), `queue` more waiting; past that `run` answers null.
 */
export function checkLimiter(slots = 4, queue = 64) {
  let running = 0;
  const waiting = [];
  const next = () => {
    if (running >= slots || !waiting.length) return;
    running += 1;
    const { job, resolve, reject } = waiting.shift();
    job().then(resolve, reject).finally(() => {
      running -= 1;
      next();
    });
  };
  return {
    run(job) {
      if (waiting.length >= queue) return Promise.resolve(null);
      return new Promise((resolve, reject) => {
        waiting.push({ job, resolve, reject });
        next();
      });
    },
  };
}
