// The second factor: time-based one-time codes (RFC 6238: HMAC-SHA1, 30 s
// steps, 6 digits), through the otpauth library. A code is accepted for its
// own step and the ones on either side (a phone's clock a little off), and
// only once: the caller records the step it was used for.
import { Secret, TOTP } from 'otpauth';

export const ISSUER = 'Brelvane Helpdesk';
export const PERIOD_SECONDS = 30;
/** Steps accepted on either side of the current one. */
export const WINDOW = 1;

/** A new second factor's record for the accounts file (20 random bytes, as RFC 4226 advises). */
export function newTotpRecord() {
  return { secret: new Secret({ size: 20 }).base32, algorithm: 'SHA1', digits: 6, period: PERIOD_SECONDS };
}

function generator(user, record) {
  return new TOTP({ issuer: ISSUER, label: user, algorithm: 'SHA1', digits: 6, period: PERIOD_SECONDS, secret: Secret.fromBase32(record.secret) });
}

/** The otpauth:// URI an authenticator app reads (from its QR code). */
export const totpUri = (user, record) => generator(user, record).toString();

/** The code for `timestamp` (ms): for tests and for checking an enrolment. */
export const totpCode = (user, record, timestamp = Date.now()) => generator(user, record).generate({ timestamp });

/**
 * The step `code` belongs to when it is right for `timestamp` (within the
 * window), else null. Comparisons are constant-time.
 */
export function totpStep(user, record, code, timestamp = Date.now()) {
  if (typeof code !== 'string') return null;
  const token = code.replace(/\s+/g, '');
  if (!/^\d{6}$/.test(token)) return null;
  const totp = generator(user, record);
  const delta = totp.validate({ token, timestamp, window: WINDOW });
  return delta === null ? null : totp.counter({ timestamp }) + delta;
}
