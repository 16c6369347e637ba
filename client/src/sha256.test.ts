import { createHash } from 'node:crypto';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { Sha256 } from './sha256';

function hex(dati: Uint8Array, pezzo = dati.length || 1): string {
  const h = new Sha256();
  for (let i = 0; i < dati.length; i += pezzo) h.update(dati.subarray(i, i + pezzo));
  return h.hex();
}
const testo = (s: string): Uint8Array => new TextEncoder().encode(s);

describe('Sha256', () => {
  it('gives the standard vectors', () => {
    const casi: [Uint8Array, string][] = [
      [testo(''), 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
      [testo('abc'), 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
      [
        testo('abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq'),
        '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
      ],
      [
        testo(
          'abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu',
        ),
        'cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1',
      ],
      [new Uint8Array(1_000_000).fill(0x61), 'cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0'],
    ];
    for (const [dati, atteso] of casi) expect(hex(dati)).toBe(atteso);
  });

  it('gives the same digest whatever the pieces, as the platform computes it', () => {
    fc.assert(
      fc.property(fc.uint8Array({ maxLength: 700 }), fc.integer({ min: 1, max: 200 }), (dati, pezzo) => {
        expect(hex(dati, pezzo)).toBe(createHash('sha256').update(dati).digest('hex'));
      }),
      { numRuns: 300 },
    );
  });
});
