/**
 * The browser's video-frame facilities as the direct route of the host pipeline
 * uses them: a generated track that records what is written, video frames that
 * record whether they were closed, and an image decoder under the test's control.
 */
import { FakeTrack } from './page';

export class FakeFrame {
  readonly displayWidth: number;
  readonly displayHeight: number;
  readonly timestamp: number;
  closed = false;
  constructor(
    readonly sorgente: { width?: number; height?: number; displayWidth?: number; displayHeight?: number },
    init?: { timestamp?: number },
  ) {
    this.displayWidth = sorgente.displayWidth ?? sorgente.width ?? 0;
    this.displayHeight = sorgente.displayHeight ?? sorgente.height ?? 0;
    this.timestamp = init?.timestamp ?? 0;
  }
  close(): void {
    this.closed = true;
  }
}

export class FakeGenerator extends FakeTrack {
  static instances: FakeGenerator[] = [];
  readyState: MediaStreamTrackState = 'live';
  readonly scritti: FakeFrame[] = [];
  readonly writable = new WritableStream<FakeFrame>({ write: (f) => void this.scritti.push(f) });
  constructor(readonly init: { kind: string }) {
    super();
    FakeGenerator.instances.push(this);
  }
  override stop(): void {
    super.stop();
    this.readyState = 'ended';
  }
}

/** One pending decode: the test resolves it with a picture size or rejects it. */
export interface Decodifica {
  data: unknown;
  type: string;
  resolve(size: { width: number; height: number }): void;
  reject(e: Error): void;
}

export class FakeDecoder {
  static pending: Decodifica[] = [];
  static closed = 0;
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
        resolve: (size) => resolve({ image: new FakeFrame(size) }),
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
  }
}

/** A stream of whatever tracks it is given (the DOM's own rejects fake tracks). */
export class FakeMediaStream {
  constructor(readonly tracks: FakeTrack[] = []) {}
  getTracks(): FakeTrack[] {
    return this.tracks;
  }
  getVideoTracks(): FakeTrack[] {
    return this.tracks;
  }
}
