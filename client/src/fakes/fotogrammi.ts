/**
 * The browser's video-frame facilities as the direct route of the host pipeline
 * uses them: a generated track that records what is written, video frames that
 * record their source, time stamp and whether they were closed, and an image
 * decoder under the test's control.
 */
import { FakeTrack } from './page';

interface OrigineFrame {
  width?: number;
  height?: number;
  format?: string;
  /** The bytes `copyTo` gives, and their planes (three full planes when not set). */
  dati?: Uint8Array;
  piani?: PlaneLayout[];
}

export class FakeFrame {
  readonly displayWidth: number;
  readonly displayHeight: number;
  readonly codedWidth: number;
  readonly codedHeight: number;
  readonly timestamp: number;
  readonly format: string | null;
  /** The options of each copy made of it. */
  readonly copie: unknown[] = [];
  closed = false;

  constructor(
    /** What the frame was made from: a buffer, another frame, a bitmap, or a decoded picture's description. */
    readonly sorgente: unknown,
    readonly init: { timestamp?: number; format?: string; codedWidth?: number; codedHeight?: number } = {},
  ) {
    const base = sorgente instanceof FakeFrame ? sorgente : null;
    const origine = (base || sorgente instanceof Uint8Array ? {} : sorgente) as OrigineFrame;
    this.codedWidth = init.codedWidth ?? base?.codedWidth ?? origine.width ?? 0;
    this.codedHeight = init.codedHeight ?? base?.codedHeight ?? origine.height ?? 0;
    this.displayWidth = this.codedWidth;
    this.displayHeight = this.codedHeight;
    this.timestamp = init.timestamp ?? base?.timestamp ?? 0;
    this.format = init.format ?? base?.format ?? origine.format ?? 'RGBX';
  }

  private get origine(): OrigineFrame {
    return this.sorgente instanceof Uint8Array || this.sorgente instanceof FakeFrame ? {} : (this.sorgente as OrigineFrame);
  }

  allocationSize(): number {
    return this.origine.dati?.byteLength ?? this.codedWidth * this.codedHeight * 3;
  }

  async copyTo(dest: Uint8Array, options?: unknown): Promise<PlaneLayout[]> {
    if (this.closed) throw new Error('frame chiuso');
    this.copie.push(options ?? null);
    const { dati, piani } = this.origine;
    if (dati) dest.set(dati);
    const piano = this.codedWidth * this.codedHeight;
    return piani ?? [0, 1, 2].map((p) => ({ offset: p * piano, stride: this.codedWidth }));
  }

  clone(): FakeFrame {
    return new FakeFrame(this);
  }

  close(): void {
    this.closed = true;
  }
}

export class FakeGenerator extends FakeTrack {
  static instances: FakeGenerator[] = [];
  readonly scritti: FakeFrame[] = [];
  readonly writable = new WritableStream<FakeFrame>({ write: (f) => void this.scritti.push(f) });
  constructor(readonly init: { kind: string }) {
    super();
    FakeGenerator.instances.push(this);
  }
  get readyState(): MediaStreamTrackState {
    return this.stopped ? 'ended' : 'live';
  }
}

/** One pending decode: the test resolves it with the decoded picture or rejects it. */
export interface Decodifica {
  data: unknown;
  type: string;
  resolve(picture: OrigineFrame): void;
  reject(e: Error): void;
}

export class FakeDecoder {
  static pending: Decodifica[] = [];
  static closed = 0;
  /** The pictures given, to check that each is released. */
  static immagini: FakeFrame[] = [];
  private readonly data: unknown;
  private readonly type: string;
  constructor(init: { data: unknown; type: string }) {
    this.data = init.data;
    this.type = init.type;
  }
  decode(): Promise<{ image: FakeFrame }> {
    return new Promise((resolve, reject) => {
      FakeDecoder.pending.push({
        data: this.data,
        type: this.type,
        resolve: (picture) => {
          const image = new FakeFrame({ format: 'I444', ...picture });
          FakeDecoder.immagini.push(image);
          resolve({ image });
        },
        reject,
      });
    });
  }
  close(): void {
    FakeDecoder.closed += 1;
  }
  static reset(): void {
    FakeDecoder.pending = [];
    FakeDecoder.closed = 0;
    FakeDecoder.immagini = [];
  }
}
