/**
 * SHA-256 fed piece by piece, so the digest of a file the page sends is known
 * when its last piece leaves, without reading the file a second time (the
 * web crypto digest takes only a whole buffer).
 */

const K = new Uint32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
  0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
  0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
  0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
  0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
  0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
  0xc67178f2,
]);

export class Sha256 {
  private readonly h = new Uint32Array([
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
  ]);
  private readonly w = new Uint32Array(64);
  private readonly resto = new Uint8Array(64);
  private inResto = 0;
  /** Bytes given so far (exact up to 2^53). */
  private lunghezza = 0;

  update(dati: Uint8Array): void {
    this.lunghezza += dati.length;
    let i = 0;
    if (this.inResto > 0) {
      const n = Math.min(64 - this.inResto, dati.length);
      this.resto.set(dati.subarray(0, n), this.inResto);
      this.inResto += n;
      i = n;
      if (this.inResto < 64) return;
      this.blocco(this.resto, 0);
      this.inResto = 0;
    }
    for (; i + 64 <= dati.length; i += 64) this.blocco(dati, i);
    if (i < dati.length) {
      this.resto.set(dati.subarray(i), 0);
      this.inResto = dati.length - i;
    }
  }

  /** The digest as 64 lowercase hexadecimal digits; no more bytes may follow. */
  hex(): string {
    const bit = this.lunghezza * 8;
    const coda = new Uint8Array((this.inResto < 56 ? 56 : 120) - this.inResto + 8);
    coda[0] = 0x80;
    const n = coda.length;
    // The length in bits, big-endian, in the last 8 bytes (beyond 2^32 through division).
    const alto = Math.floor(bit / 0x100000000);
    const basso = bit >>> 0;
    for (let j = 0; j < 4; j++) {
      coda[n - 8 + j] = (alto >>> (24 - 8 * j)) & 0xff;
      coda[n - 4 + j] = (basso >>> (24 - 8 * j)) & 0xff;
    }
    this.update(coda);
    return Array.from(this.h, (x) => x.toString(16).padStart(8, '0')).join('');
  }

  private blocco(d: Uint8Array, p: number): void {
    const w = this.w;
    for (let t = 0; t < 16; t++) {
      const q = p + 4 * t;
      w[t] = (d[q] << 24) | (d[q + 1] << 16) | (d[q + 2] << 8) | d[q + 3];
    }
    for (let t = 16; t < 64; t++) {
      const a = w[t - 15];
      const b = w[t - 2];
      const s0 = ((a >>> 7) | (a << 25)) ^ ((a >>> 18) | (a << 14)) ^ (a >>> 3);
      const s1 = ((b >>> 17) | (b << 15)) ^ ((b >>> 19) | (b << 13)) ^ (b >>> 10);
      w[t] = (w[t - 16] + s0 + w[t - 7] + s1) | 0;
    }
    const h = this.h;
    let a = h[0];
    let b = h[1];
    let c = h[2];
    let e0 = h[3];
    let e = h[4];
    let f = h[5];
    let g = h[6];
    let hh = h[7];
    for (let t = 0; t < 64; t++) {
      const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      const t1 = (hh + S1 + ((e & f) ^ (~e & g)) + K[t] + w[t]) | 0;
      const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      const t2 = (S0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
      hh = g;
      g = f;
      f = e;
      e = (e0 + t1) | 0;
      e0 = c;
      c = b;
      b = a;
      a = (t1 + t2) | 0;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += e0;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}
