/**
 * The host pipeline's direct route: each JPEG from the frame channel is decoded
 * (off the script thread, by the browser's image decoder) into a video frame that
 * goes straight into a generated video track. No canvas is drawn and read back on
 * the way to the peer connection, and no capture timer of its own decides which
 * pictures are sent. Browsers without a generated track keep the canvas's capture
 * stream (sorgente.ts).
 */

/** A video track fed by the page: every frame written is a frame of the track. */
export type TracciaGenerata = MediaStreamTrack & { readonly writable: WritableStream<VideoFrame> };

/** What the direct route needs of the browser; the image decoder is optional. */
export interface ApiDirette {
  Generatore: new (o: { kind: 'video' }) => TracciaGenerata;
  Frame: typeof VideoFrame;
  Decoder: typeof ImageDecoder | null;
}

/**
 * The browser's facilities for the direct route, or null where a generated track or
 * video frames are missing (the canvas route then). The image decoder (secure pages
 * only) is used when present; otherwise frames come from decoded bitmaps.
 */
export function apiDirette(g: object = globalThis): ApiDirette | null {
  const o = g as { MediaStreamTrackGenerator?: unknown; VideoFrame?: unknown; ImageDecoder?: unknown };
  if (typeof o.MediaStreamTrackGenerator !== 'function' || typeof o.VideoFrame !== 'function') return null;
  return {
    Generatore: o.MediaStreamTrackGenerator as ApiDirette['Generatore'],
    Frame: o.VideoFrame as typeof VideoFrame,
    Decoder: typeof o.ImageDecoder === 'function' ? (o.ImageDecoder as typeof ImageDecoder) : null,
  };
}

/**
 * Time stamps (microseconds) for the generated track: the arrival time, but always
 * later than the previous frame's, since the encoder takes frames in time order.
 */
export class OrologioFrame {
  private ultimo = -1;

  stampa(ms: number): number {
    const us = Math.max(Math.round(ms * 1000), this.ultimo + 1);
    this.ultimo = us;
    return us;
  }
}

/** The generated track of one host-pipeline session and the decoding that feeds it. */
export class UscitaDiretta {
  readonly track: TracciaGenerata;
  private readonly scrittore: WritableStreamDefaultWriter<VideoFrame>;
  private readonly orologio = new OrologioFrame();

  constructor(
    private readonly api: ApiDirette,
    private readonly adesso: () => number = () => performance.now(),
  ) {
    this.track = new api.Generatore({ kind: 'video' });
    this.scrittore = this.track.writable.getWriter();
    // A write after the track ended rejects; the frame channel may still be delivering.
    this.scrittore.closed.catch(() => undefined);
  }

  /** With the image decoder the channel's messages are best read as array buffers. */
  get tipoBinario(): BinaryType {
    return this.api.Decoder ? 'arraybuffer' : 'blob';
  }

  /** One frame-channel message decoded into a video frame; the caller closes it. */
  async decodifica(data: unknown): Promise<VideoFrame> {
    const Decoder = this.api.Decoder;
    if (Decoder) {
      const bytes = data instanceof Blob ? await data.arrayBuffer() : (data as ArrayBuffer);
      const decoder = new Decoder({ data: bytes, type: 'image/jpeg' });
      try {
        return (await decoder.decode()).image;
      } finally {
        decoder.close();
      }
    }
    const blob = data instanceof Blob ? data : new Blob([data as ArrayBuffer]);
    const bitmap = await createImageBitmap(blob);
    try {
      return new this.api.Frame(bitmap, { timestamp: 0 });
    } finally {
      bitmap.close();
    }
  }

  /**
   * Hands a frame to the track, stamped with the present time; the caller keeps
   * (and closes) its own frame. Nothing is written once the track has ended.
   */
  consegna(frame: VideoFrame): void {
    if (this.track.readyState === 'ended') return;
    const copia = new this.api.Frame(frame, { timestamp: this.orologio.stampa(this.adesso()) });
    this.scrittore.write(copia).catch(() => copia.close());
  }

  /** Ends the track (a start that failed before the session had it). */
  chiudi(): void {
    this.track.stop();
  }
}
