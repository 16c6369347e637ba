import { Buffer } from 'node:buffer';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { base64ABlocchi, base64Da, descriviByte, validaOfferta } from './trasferimento';

describe('validaOfferta', () => {
  it.each([
    ['a.bin', 1, null],
    ['a.bin', 209_715_200, null],
    ['a.bin', '4096', null],
    ['a.bin', 0, 'il file e vuoto'],
    ['a.bin', -5, 'il file e vuoto'],
    ['a.bin', undefined, 'il file e vuoto'],
    ['a.bin', 'abc', 'il file e vuoto'],
    ['a.bin', '', 'il file e vuoto'],
    ['a.bin', true, 'il file e vuoto'],
    ['a.bin', [5], 'il file e vuoto'],
    ['a.bin', Number.POSITIVE_INFINITY, 'il file e vuoto'],
    ['a.bin', 209_715_201, 'il file supera il tetto di 200 MB'],
    ['a.bin', '209715201', 'il file supera il tetto di 200 MB'],
    ['', 10, 'offerta senza nome'],
    [undefined, 10, 'offerta senza nome'],
    [42, 10, 'offerta senza nome'],
    [undefined, 0, 'offerta senza nome'],
  ])('nome %j, byte %j -> %j', (nome, byte, atteso) => {
    expect(validaOfferta(nome, byte)).toBe(atteso);
  });
});

describe('descriviByte', () => {
  it.each([
    [0, '0 B'],
    [500, '500 B'],
    [1023, '1023 B'],
    [1024, '1,0 KB'],
    [1280, '1,3 KB'],
    [1100, '1,1 KB'],
    [307_200, '300,0 KB'],
    [1_048_575, '1024,0 KB'],
    [1_048_576, '1,0 MB'],
    [5_242_880, '5,0 MB'],
    [1_572_864, '1,5 MB'],
    [209_715_200, '200,0 MB'],
    ['2048', '2,0 KB'],
    ['niente', '0 B'],
    [undefined, '0 B'],
  ])('%j -> %s', (n, atteso) => {
    expect(descriviByte(n)).toBe(atteso);
  });
});

describe('base64Da', () => {
  const dimensioni = [0, 1, 2, 3, 32_767, 32_768, 32_769, 65_536, 100_000];
  const campione = (n: number): Uint8Array => {
    const b = new Uint8Array(n);
    for (let i = 0; i < n; i++) b[i] = (i * 131 + (i >> 8)) & 0xff;
    return b;
  };

  afterEach(() => {
    vi.unstubAllGlobals();
    delete (Uint8Array.prototype as { toBase64?: unknown }).toBase64;
  });

  it.each(dimensioni)('fallback in blocks matches the reference for %i bytes', (n) => {
    const b = campione(n);
    expect(base64ABlocchi(b)).toBe(Buffer.from(b).toString('base64'));
    expect(base64Da(b)).toBe(Buffer.from(b).toString('base64'));
  });

  it('fallback copes with a multi-megabyte batch', () => {
    const b = campione(3_000_000);
    expect(base64ABlocchi(b)).toBe(Buffer.from(b).toString('base64'));
  });

  it('encodes a view at an offset of a larger buffer', () => {
    const tutto = campione(70_000);
    const vista = tutto.subarray(5, 65_542);
    expect(base64Da(vista)).toBe(Buffer.from(vista).toString('base64'));
  });

  it.each(dimensioni)('uses the engine encoder when present (%i bytes)', (n) => {
    const nativo = vi.fn(function (this: Uint8Array) {
      return Buffer.from(this.buffer, this.byteOffset, this.byteLength).toString('base64');
    });
    Object.defineProperty(Uint8Array.prototype, 'toBase64', {
      value: nativo,
      configurable: true,
      writable: true,
    });
    const btoa = vi.fn(globalThis.btoa);
    vi.stubGlobal('btoa', btoa);
    const b = campione(n);
    expect(base64Da(b)).toBe(Buffer.from(b).toString('base64'));
    expect(nativo).toHaveBeenCalledTimes(1);
    expect(btoa).not.toHaveBeenCalled();
  });
});
