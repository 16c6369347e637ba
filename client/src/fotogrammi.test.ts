import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FakeDecoder, FakeFrame, FakeGenerator } from './fakes/fotogrammi';
import { apiDirette, OrologioFrame, UscitaDiretta, type ApiDirette } from './fotogrammi';

const Generatore = FakeGenerator as unknown as ApiDirette['Generatore'];
const Frame = FakeFrame as unknown as typeof VideoFrame;
const Decoder = FakeDecoder as unknown as typeof ImageDecoder;

beforeEach(() => {
  FakeDecoder.reset();
  FakeGenerator.instances = [];
});
afterEach(() => {
  vi.unstubAllGlobals();
});

test.each([
  ['nothing', {}, null],
  ['frames without a generated track', { VideoFrame: Frame, ImageDecoder: Decoder }, null],
  ['a generated track without frames', { MediaStreamTrackGenerator: Generatore }, null],
  ['a generator that is not a constructor', { MediaStreamTrackGenerator: {}, VideoFrame: Frame }, null],
  ['track and frames, no image decoder', { MediaStreamTrackGenerator: Generatore, VideoFrame: Frame }, { Generatore, Frame, Decoder: null }],
  ['all three', { MediaStreamTrackGenerator: Generatore, VideoFrame: Frame, ImageDecoder: Decoder }, { Generatore, Frame, Decoder }],
])('the direct route with %s', (_caso, globali, atteso) => {
  expect(apiDirette(globali)).toEqual(atteso);
});

test('time stamps follow the clock in microseconds and never repeat or go back', () => {
  const orologio = new OrologioFrame();
  expect([1, 1, 0.5, 2.0004, 2.5].map((ms) => orologio.stampa(ms))).toEqual([1000, 1001, 1002, 2000, 2500]);
});

describe('UscitaDiretta', () => {
  const jpeg = new Uint8Array([0xff, 0xd8, 0xff]);

  test('with the image decoder: array buffers, one decoder per frame, closed after success and failure', async () => {
    const uscita = new UscitaDiretta({ Generatore, Frame, Decoder });
    expect(uscita.tipoBinario).toBe('arraybuffer');
    expect(FakeGenerator.instances[0].init).toEqual({ kind: 'video' });

    const primo = uscita.decodifica(jpeg.buffer);
    FakeDecoder.pending[0].resolve({ width: 1280, height: 720 });
    const frame = await primo;
    expect([frame.displayWidth, frame.displayHeight]).toEqual([1280, 720]);
    expect(FakeDecoder.pending[0].data).toBe(jpeg.buffer);
    expect(FakeDecoder.pending[0].type).toBe('image/jpeg');
    expect(FakeDecoder.closed).toBe(1);

    // A blob (the socket's default) is read into bytes first.
    const secondo = uscita.decodifica(new Blob([jpeg])).catch((e: Error) => e.message);
    await vi.waitFor(() => expect(FakeDecoder.pending).toHaveLength(2));
    expect(new Uint8Array(FakeDecoder.pending[1].data as ArrayBuffer)).toEqual(jpeg);
    FakeDecoder.pending[1].reject(new Error('dati JPEG corrotti'));
    expect(await secondo).toBe('dati JPEG corrotti');
    expect(FakeDecoder.closed).toBe(2);
  });

  test('without the image decoder: blobs, a frame made from the bitmap, the bitmap released', async () => {
    const bitmap = { width: 800, height: 600, closed: false, close: () => void (bitmap.closed = true) };
    const decodificati: unknown[] = [];
    vi.stubGlobal('createImageBitmap', async (blob: Blob) => {
      decodificati.push(blob);
      return bitmap;
    });
    const uscita = new UscitaDiretta({ Generatore, Frame, Decoder: null });
    expect(uscita.tipoBinario).toBe('blob');
    const frame = (await uscita.decodifica(jpeg.buffer)) as unknown as FakeFrame;
    expect(frame.sorgente).toBe(bitmap);
    expect(bitmap.closed).toBe(true);
    expect(decodificati[0]).toBeInstanceOf(Blob);
  });

  test('each frame handed over is a stamped copy; none after the track ended', async () => {
    let ms = 10;
    const uscita = new UscitaDiretta({ Generatore, Frame, Decoder }, () => ms);
    const generata = FakeGenerator.instances[0];
    const mio = new FakeFrame({ width: 1280, height: 720 });
    uscita.consegna(mio as unknown as VideoFrame);
    ms = 10;
    uscita.consegna(mio as unknown as VideoFrame);
    await vi.waitFor(() => expect(generata.scritti).toHaveLength(2));
    expect(generata.scritti.map((f) => [f.sorgente, f.timestamp])).toEqual([
      [mio, 10_000],
      [mio, 10_001],
    ]);
    expect(mio.closed).toBe(false);

    uscita.chiudi();
    expect(generata.stopped).toBe(true);
    uscita.consegna(mio as unknown as VideoFrame);
    await Promise.resolve();
    expect(generata.scritti).toHaveLength(2);
  });
});
