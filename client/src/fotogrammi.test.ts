import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FakeDecoder, FakeFrame, FakeGenerator } from './fakes/fotogrammi';
import {
  apiDirette,
  byteI420,
  daI420aI420,
  daI444aI420,
  OrologioFrame,
  RIFINITURA_FRAME,
  RIFINITURA_MS,
  RIPETIZIONE_ULTIMO_MS,
  stessiByte,
  UscitaDiretta,
  type ApiDirette,
} from './fotogrammi';

const Generatore = FakeGenerator as unknown as ApiDirette['Generatore'];
const Frame = FakeFrame as unknown as typeof VideoFrame;
const Decoder = FakeDecoder as unknown as typeof ImageDecoder;
const api: ApiDirette = { Generatore, Frame, Decoder };

beforeEach(() => {
  FakeDecoder.reset();
  FakeGenerator.instances = [];
});
afterEach(() => {
  vi.useRealTimers();
});

test.each([
  ['nothing', {}, null],
  ['no generated track', { VideoFrame: Frame, ImageDecoder: Decoder }, null],
  ['no video frames', { MediaStreamTrackGenerator: Generatore, ImageDecoder: Decoder }, null],
  ['no image decoder (a page that is not secure)', { MediaStreamTrackGenerator: Generatore, VideoFrame: Frame }, null],
  ['a generator that is not a constructor', { MediaStreamTrackGenerator: {}, VideoFrame: Frame, ImageDecoder: Decoder }, null],
  ['all three', { MediaStreamTrackGenerator: Generatore, VideoFrame: Frame, ImageDecoder: Decoder }, api],
])('the direct route with %s', (_caso, globali, atteso) => {
  expect(apiDirette(globali)).toEqual(atteso);
});

test('time stamps follow the clock in microseconds and never repeat or go back', () => {
  const orologio = new OrologioFrame();
  expect([1, 1, 0.5, 2.0004, 2.5].map((ms) => orologio.stampa(ms))).toEqual([1000, 1001, 1002, 2000, 2500]);
});

describe('I444 to I420', () => {
  /** Three planes of w × h with `pad` unused bytes after each row, filled by `valore`. */
  function i444(w: number, h: number, pad: number, valore: (piano: number, x: number, y: number) => number) {
    const stride = w + pad;
    const src = new Uint8Array(3 * stride * h).fill(255);
    const piani: PlaneLayout[] = [0, 1, 2].map((p) => ({ offset: p * stride * h, stride }));
    for (let p = 0; p < 3; p++) {
      for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) src[piani[p].offset + y * stride + x] = valore(p, x, y);
    }
    return { src, piani };
  }

  test('luma is copied row by row past the padding; colour is the rounded mean of each 2×2 block', () => {
    // 4 × 2: one row of two colour blocks.
    const { src, piani } = i444(4, 2, 3, (p, x, y) => (p === 0 ? 10 * y + x : p === 1 ? [0, 1, 2, 4][x] + y : 200));
    const dest = new Uint8Array(byteI420(4, 2));
    daI444aI420(src, piani, 4, 2, dest);
    expect([...dest]).toEqual([
      ...[0, 1, 2, 3, 10, 11, 12, 13], // Y
      ...[1, 4], // U: (0+1+1+2+2)>>2 = 1, (2+4+3+5+2)>>2 = 4
      ...[200, 200], // V
    ]);
  });

  test.each([
    // full-range value -> video range: luma, colour
    [0, 16, 16],
    [128, 126, 128],
    [255, 235, 240],
  ])('full range %i into the video range: luma %i, colour %i', (valore, luma, colore) => {
    const { src, piani } = i444(2, 2, 0, () => valore);
    const dest = new Uint8Array(byteI420(2, 2));
    daI444aI420(src, piani, 2, 2, dest, true);
    expect([...dest]).toEqual([luma, luma, luma, luma, colore, colore]);
  });

  test('odd sizes: the last column and row average what they have', () => {
    const { src, piani } = i444(3, 3, 1, (p, x, y) => (p === 0 ? 0 : x === 2 || y === 2 ? 100 : 0));
    const dest = new Uint8Array(byteI420(3, 3));
    expect(dest.byteLength).toBe(9 + 2 * 4);
    daI444aI420(src, piani, 3, 3, dest);
    // Blocks: (0,0) all 0; (1,0) column 2 only, rows 0-1 -> 100; (0,1) row 2 only -> 100; (1,1) the corner -> 100.
    expect([...dest.subarray(9)]).toEqual([0, 100, 100, 100, 0, 100, 100, 100]);
  });
});

describe('I420 to packed I420', () => {
  test.each([
    [false, [0, 128, 255, 7], [0, 255], [128, 1]],
    [true, [16, 126, 235, 22], [16, 240], [128, 17]],
  ])('planes copied past their padding, odd sizes rounded up; video range %s', (video, luma, u, v) => {
    // 3 × 1: luma 3 wide, colour 2 wide; each row padded to 5.
    const src = new Uint8Array(15).fill(99);
    src.set([0, 128, 255], 0);
    src.set([0, 255], 5);
    src.set([128, 1], 10);
    const piani: PlaneLayout[] = [0, 1, 2].map((p) => ({ offset: p * 5, stride: 5 }));
    const dest = new Uint8Array(byteI420(3, 1));
    expect(dest.byteLength).toBe(7);
    daI420aI420(src, piani, 3, 1, dest, video);
    expect([...dest]).toEqual([...luma.slice(0, 3), ...u, ...v]);
  });

  test('into the video range: every value as the full-range rule gives it, whatever the sizes and padding', () => {
    const luma = (v: number) => Math.round(16 + (v * 219) / 255);
    const colore = (v: number) => Math.round(16 + (v * 224) / 255);
    fc.assert(
      fc.property(fc.integer({ min: 1, max: 9 }), fc.integer({ min: 1, max: 7 }), fc.integer({ min: 0, max: 3 }), fc.integer(), (w, h, pad, seme) => {
        const cw = (w + 1) >> 1;
        const ch = (h + 1) >> 1;
        const piani: PlaneLayout[] = [
          { offset: pad, stride: w + pad },
          { offset: pad + h * (w + pad), stride: cw + pad },
          { offset: pad + h * (w + pad) + ch * (cw + pad), stride: cw + pad },
        ];
        const src = Uint8Array.from({ length: piani[2].offset + ch * (cw + pad) }, (_, i) => (seme + i * 97) & 255);
        const dest = new Uint8Array(byteI420(w, h));
        daI420aI420(src, piani, w, h, dest, true);
        const atteso: number[] = [];
        piani.forEach(({ offset, stride }, p) => {
          const [pw, ph, regola] = p === 0 ? [w, h, luma] : [cw, ch, colore];
          for (let r = 0; r < ph; r++) for (let c = 0; c < pw; c++) atteso.push(regola(src[offset + r * stride + c]));
        });
        expect([...dest]).toEqual(atteso);
      }),
    );
  });
});

describe('UscitaDiretta', () => {
  const jpeg = new Uint8Array([0xff, 0xd8, 0xff]);

  test('an I444 picture becomes an I420 frame in the video range, stamped when it is made; decoder and picture are released', async () => {
    let ms = 40;
    const uscita = new UscitaDiretta(api, () => ms);
    expect(FakeGenerator.instances[0].init).toEqual({ kind: 'video' });
    const w = 4;
    const h = 2;
    const dati = new Uint8Array(3 * w * h).fill(255);
    const piani = [0, 1, 2].map((p) => ({ offset: p * w * h, stride: w }));
    const attesa = uscita.decodifica(jpeg.buffer);
    expect(FakeDecoder.pending[0]).toMatchObject({ data: jpeg.buffer, type: 'image/jpeg' });
    FakeDecoder.pending[0].resolve({ width: w, height: h, dati, piani });
    const frame = (await attesa) as unknown as FakeFrame;

    expect(frame.init).toEqual({
      format: 'I420',
      codedWidth: w,
      codedHeight: h,
      timestamp: 40_000,
      colorSpace: { matrix: 'smpte170m', fullRange: false },
    });
    expect([...(frame.sorgente as Uint8Array)]).toEqual([...new Array(w * h).fill(235), 240, 240, 240, 240]);
    expect(FakeDecoder.closed).toBe(1);
    expect(FakeDecoder.immagini[0].closed).toBe(true);

    // The next picture, a moment later, has a later stamp.
    ms = 123.4567;
    const seconda = uscita.decodifica(jpeg.buffer);
    FakeDecoder.pending[1].resolve({ width: w, height: h, dati, piani });
    expect(((await seconda) as unknown as FakeFrame).timestamp).toBe(123_457);
  });

  test('bytes from a blob; a failed decode rejects with its message and releases the decoder', async () => {
    const uscita = new UscitaDiretta(api);
    const attesa = uscita.decodifica(new Blob([jpeg])).catch((e: Error) => e.message);
    await vi.waitFor(() => expect(FakeDecoder.pending).toHaveLength(1));
    expect(new Uint8Array(FakeDecoder.pending[0].data as ArrayBuffer)).toEqual(jpeg);
    FakeDecoder.pending[0].reject(new Error('dati JPEG corrotti'));
    expect(await attesa).toBe('dati JPEG corrotti');
    expect(FakeDecoder.closed).toBe(1);
  });

  test('a full-range I420 picture is moved into the video range', async () => {
    const uscita = new UscitaDiretta(api, () => 1);
    const attesa = uscita.decodifica(jpeg.buffer);
    const dati = Uint8Array.from([0, 255, 0, 255, 128, 0]); // 2 × 2: Y, U, V
    const piani = [
      { offset: 0, stride: 2 },
      { offset: 4, stride: 1 },
      { offset: 5, stride: 1 },
    ];
    FakeDecoder.pending[0].resolve({ width: 2, height: 2, format: 'I420', dati, piani });
    const frame = (await attesa) as unknown as FakeFrame;
    expect(frame.init).toMatchObject({ format: 'I420', colorSpace: { fullRange: false } });
    expect([...(frame.sorgente as Uint8Array)]).toEqual([16, 235, 16, 235, 128, 16]);
  });

  test.each([
    ['I420', 'I420', null],
    ['NV12', 'NV12', null],
    ['I422', 'RGBX', { format: 'RGBX' }],
    ['RGBA', 'RGBX', { format: 'RGBX' }],
  ])('a decoded %s picture is rebuilt as %s with its own stamp, never re-stamped', async (formato, atteso, copia) => {
    const uscita = new UscitaDiretta(api, () => 7);
    const attesa = uscita.decodifica(jpeg.buffer);
    FakeDecoder.pending[0].resolve({ width: 8, height: 4, format: formato });
    const frame = (await attesa) as unknown as FakeFrame;
    expect(frame.sorgente).toBeInstanceOf(Uint8Array);
    expect(frame.init).toMatchObject({ format: atteso, codedWidth: 8, codedHeight: 4, timestamp: 7000 });
    expect(FakeDecoder.immagini[0].copie).toEqual([copia]);
    expect(FakeDecoder.immagini[0].closed).toBe(true);
  });

  test('each frame handed over is written as a copy and the last one kept; nothing after the track ended', async () => {
    const uscita = new UscitaDiretta(api);
    const generata = FakeGenerator.instances[0];
    const primo = new FakeFrame(new Uint8Array(0), { timestamp: 1000, codedWidth: 2, codedHeight: 2 });
    const secondo = new FakeFrame(new Uint8Array(0), { timestamp: 2000, codedWidth: 2, codedHeight: 2 });
    uscita.consegna(primo as unknown as VideoFrame);
    uscita.consegna(secondo as unknown as VideoFrame);
    await vi.waitFor(() => expect(generata.scritti).toHaveLength(2));
    expect(generata.scritti.map((f) => [f.sorgente, f.timestamp])).toEqual([
      [primo, 1000],
      [secondo, 2000],
    ]);
    expect(primo.closed || secondo.closed).toBe(false);

    uscita.chiudi();
    expect(generata.stopped).toBe(true);
    uscita.consegna(primo as unknown as VideoFrame);
    await Promise.resolve();
    expect(generata.scritti).toHaveLength(2);
    const ultimo = uscita.prendiUltimo() as unknown as FakeFrame;
    expect([ultimo.sorgente, ultimo.timestamp]).toEqual([secondo, 2000]);
    expect(uscita.prendiUltimo()).toBeNull();
  });

  test('once the frame channel is gone the last picture is sent again every second, freshly stamped, until the end', async () => {
    vi.useFakeTimers();
    let ms = 5000;
    const uscita = new UscitaDiretta(api, () => ms);
    const generata = FakeGenerator.instances[0];
    uscita.consegna(new FakeFrame(new Uint8Array(0), { timestamp: 4_900_000 }) as unknown as VideoFrame);
    await vi.advanceTimersByTimeAsync((RIFINITURA_FRAME + 1) * RIFINITURA_MS);
    const fedAgain = generata.scritti.length;
    uscita.ripetiUltimo();
    uscita.ripetiUltimo();
    ms = 6000;
    await vi.advanceTimersByTimeAsync(RIPETIZIONE_ULTIMO_MS);
    ms = 7000;
    await vi.advanceTimersByTimeAsync(RIPETIZIONE_ULTIMO_MS);
    expect(generata.scritti.slice(fedAgain).map((f) => f.timestamp)).toEqual([6_000_000, 7_000_000]);

    uscita.chiudi();
    await vi.advanceTimersByTimeAsync(3 * RIPETIZIONE_ULTIMO_MS);
    expect(generata.scritti).toHaveLength(fedAgain + 2);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a new picture is fed again, freshly stamped, a few times one period apart; a newer one starts over; none after the end', async () => {
    vi.useFakeTimers();
    let ms = 1000;
    const uscita = new UscitaDiretta(api, () => ms);
    const generata = FakeGenerator.instances[0];
    const primo = new FakeFrame(new Uint8Array(0), { timestamp: 1_000_000 });
    uscita.consegna(primo as unknown as VideoFrame);
    // Nothing a period later, when a moving screen's next picture would come.
    ms += RIFINITURA_MS;
    await vi.advanceTimersByTimeAsync(RIFINITURA_MS);
    expect(generata.scritti).toHaveLength(1);
    for (let i = 1; i < RIFINITURA_FRAME; i++) {
      ms += RIFINITURA_MS;
      await vi.advanceTimersByTimeAsync(RIFINITURA_MS);
    }
    // Half way through the last wait a second picture comes: the count starts again.
    ms += RIFINITURA_MS / 2;
    await vi.advanceTimersByTimeAsync(RIFINITURA_MS / 2);
    uscita.consegna(new FakeFrame(new Uint8Array(0), { timestamp: ms * 1000 }) as unknown as VideoFrame);
    ms += RIFINITURA_MS;
    await vi.advanceTimersByTimeAsync(10 * RIFINITURA_MS);
    const stamps = generata.scritti.map((f) => f.timestamp);
    expect(stamps).toHaveLength(1 + (RIFINITURA_FRAME - 1) + 1 + RIFINITURA_FRAME);
    expect(stamps.slice(1, RIFINITURA_FRAME)).toEqual([1166, 1249, 1332, 1415, 1498].map((t) => t * 1000));
    for (let i = 1; i < stamps.length; i++) expect(stamps[i]).toBeGreaterThan(stamps[i - 1]);
    expect(vi.getTimerCount()).toBe(0);

    uscita.consegna(primo as unknown as VideoFrame);
    uscita.chiudi();
    await vi.advanceTimersByTimeAsync(10 * RIFINITURA_MS);
    expect(generata.scritti).toHaveLength(stamps.length + 1);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a picture byte for byte the last one is not decoded again: the last frame goes out freshly stamped', async () => {
    let ms = 100;
    const uscita = new UscitaDiretta(api, () => ms);
    const generata = FakeGenerator.instances[0];
    const w = 2;
    const h = 2;
    const immagine = { width: w, height: h, dati: new Uint8Array(3 * w * h), piani: [0, 1, 2].map((p) => ({ offset: p * w * h, stride: w })) };
    const a = new Uint8Array([0xff, 0xd8, 1, 2, 3, 0xff, 0xd9]).buffer;
    // Nothing decoded yet: nothing to repeat.
    expect(uscita.ripetiSeUguale(a)).toBe(false);
    const attesa = uscita.decodifica(a);
    FakeDecoder.pending[0].resolve(immagine);
    const frame = await attesa;
    uscita.consegna(frame);
    frame.close();

    ms = 2100;
    expect(uscita.ripetiSeUguale(new Uint8Array(new Uint8Array(a)).buffer)).toBe(true);
    expect(FakeDecoder.pending).toHaveLength(1);
    await vi.waitFor(() => expect(generata.scritti.at(-1)?.timestamp).toBe(2_100_000));
    // Another picture, of the same length or not, is decoded.
    expect(uscita.ripetiSeUguale(new Uint8Array([0xff, 0xd8, 1, 2, 4, 0xff, 0xd9]).buffer)).toBe(false);
    expect(uscita.ripetiSeUguale(new Uint8Array([0xff, 0xd8, 1, 2, 3, 0xff]).buffer)).toBe(false);
    uscita.chiudi();
    expect(uscita.ripetiSeUguale(a)).toBe(false);
  });

  test.each([
    [[], [], true],
    [[1, 2, 3, 4, 5], [1, 2, 3, 4, 5], true],
    [[1, 2, 3, 4, 5], [1, 2, 3, 4, 6], false],
    [[1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3, 9, 5, 6, 7, 8], false],
    [[1, 2, 3], [1, 2, 3, 0], false],
  ])('stessiByte %j %j', (a, b, atteso) => {
    expect(stessiByte(new Uint8Array(a).buffer, new Uint8Array(b).buffer)).toBe(atteso);
  });
});
