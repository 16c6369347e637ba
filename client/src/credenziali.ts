/** Session code and PIN: decimal digits from the cryptographic random source. */

/** Fills the array with random bytes (the web view's getRandomValues by default). */
export type RandomFill = (bytes: Uint8Array) => void;

const cryptoFill: RandomFill = (bytes) => {
  crypto.getRandomValues(bytes);
};

/**
 * `n` uniformly distributed decimal digits. Bytes of 250 or more are thrown
 * away: 250 is the largest multiple of 10 that fits in a byte, so each digit
 * keeps the same 25 byte values.
 */
export function randomDigits(n: number, fill: RandomFill = cryptoFill): string {
  const digits: number[] = [];
  while (digits.length < n) {
    const bytes = new Uint8Array(n - digits.length);
    fill(bytes);
    for (const b of bytes) {
      if (b >= 250) continue;
      digits.push(b % 10);
      if (digits.length === n) break;
    }
  }
  return digits.join('');
}

export interface Credentials {
  room: string;
  pin: string;
}

export function newCredentials(fill?: RandomFill): Credentials {
  return { room: randomDigits(6, fill), pin: randomDigits(6, fill) };
}
