import { describe, expect, test } from 'vitest';
import { newCredentials, randomDigits, type RandomFill } from './credenziali';

/** A random source that hands out the given bytes in order and records each request's size. */
function scripted(bytes: number[]): RandomFill & { requests: number[] } {
  let next = 0;
  const requests: number[] = [];
  const fill = (out: Uint8Array) => {
    requests.push(out.length);
    for (let i = 0; i < out.length; i++) out[i] = bytes[next++];
  };
  return Object.assign(fill, { requests });
}

describe('randomDigits', () => {
  test('bytes of 250 and above are discarded and only the missing digits are drawn again', () => {
    const fill = scripted([250, 3, 255, 249, 10, 0, /* refill of 2 */ 251, 127, /* refill of 1 */ 99]);
    expect(randomDigits(6, fill)).toBe('390079');
    expect(fill.requests).toEqual([6, 2, 1]);
  });

  test('every accepted byte value maps each digit exactly 25 times', () => {
    const counts = new Array<number>(10).fill(0);
    const fill = scripted(Array.from({ length: 256 }, (_, i) => i));
    for (const d of randomDigits(250, fill)) counts[Number(d)] += 1;
    expect(counts).toEqual(new Array(10).fill(25));
  });

  test('codes have exactly 6 digits; leading zeros stay', () => {
    expect(randomDigits(6, scripted([0, 0, 0, 0, 0, 0]))).toBe('000000');
    expect(randomDigits(6, scripted([10, 20, 1, 2, 3, 4]))).toBe('001234');
    for (let i = 0; i < 500; i++) {
      const { room, pin } = newCredentials();
      expect(room).toMatch(/^\d{6}$/);
      expect(pin).toMatch(/^\d{6}$/);
    }
  });

  test('digits from the real source are uniform (chi-square over 600,000 digits)', () => {
    const counts = new Array<number>(10).fill(0);
    const draws = 100_000;
    for (let i = 0; i < draws; i++) for (const d of randomDigits(6)) counts[Number(d)] += 1;
    const expected = (draws * 6) / 10;
    const chi2 = counts.reduce((sum, c) => sum + (c - expected) ** 2 / expected, 0);
    // 9 degrees of freedom: P(chi2 > 47.5) ≈ 1e-6 for a fair source. Plain "byte mod 10"
    // gives digits 0–5 a 26/256 share and lands near 220 at this sample size.
    expect(chi2).toBeLessThan(47.5);
  });
});
