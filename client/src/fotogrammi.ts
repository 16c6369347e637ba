/**
 * The host pipeline's direct route: each JPEG from the frame channel is decoded
 * by the browser's image decoder (off the script thread) into a video frame that
 * goes straight into a generated video track. No canvas is drawn, read back and
 * converted on the way to the peer connection, and no capture timer decides which
 * pictures are sent. While the track is live the page shows it in a video element;
 * the last frame is kept so that the canvas can show it once the session stops.
 * Browsers without a generated track or an image decoder keep the canvas's capture
 * stream (sorgente.ts).
 */

/** A video track fed by the page: every frame written is a frame of the track. */
export type TracciaGenerata = MediaStreamTrack & { readonly writable: WritableStream<VideoFrame> };

/** What the direct route needs of the browser. */
export interface ApiDirette {
  Generatore: new (o: { kind: 'video' }) => TracciaGenerata;
  Frame: typeof VideoFrame;
  Decoder: typeof ImageDecoder;
}

/**
 * The browser's facilities for the direct route, or null where a generated track,
 * video frames or the image decoder (secure pages only) are missing: the canvas
 * route then.
 */
export function apiDirette(g: object = globalThis): ApiDirette | null {
  const o = g as { MediaStreamTrackGenerator?: unknown; VideoFrame?: unknown; ImageDecoder?: unknown };
  if (
    typeof o.MediaStreamTrackGenerator !== 'function' ||
    typeof o.VideoFrame !== 'function' ||
    typeof o.ImageDecoder !== 'function'
  ) {
    return null;
  }
  return {
    Generatore: o.MediaStreamTrackGenerator as ApiDirette['Generatore'],
    Frame: o.VideoFrame as typeof VideoFrame,
    Decoder: o.ImageDecoder as typeof ImageDecoder,
  };
}

/**
 * Time stamps (microseconds) for the generated track: the time the picture was
 * decoded, always later than the previous frame's, since the encoder takes frames
 * in time order.
 */
export class OrologioFrame {
  private ultimo = -1;

  stampa(ms: number): number {
    const us = Math.max(Math.round(ms * 1000), this.ultimo + 1);
    this.ultimo = us;
    return us;
  }
}

/**
 * What the direct route adds to the frame channel's query: pictures with their colour
 * sampled 4:2:0, the layout the track's encoder takes, rather than 4:4:4 that would
 * only be averaged down here. Smaller pictures are quicker to make, carry and decode.
 * A host that does not know it sends 4:4:4, which is converted as before.
 */
export const RICHIESTA_CROMA_420 = '&croma=420';

/** Full-range luma and colour values (as JPEG has them) to the video range (16-235, 16-240). */
const LUMA_VIDEO = Uint8Array.from({ length: 256 }, (_, v) => Math.round(16 + (v * 219) / 255));
const COLORE_VIDEO = Uint8Array.from({ length: 256 }, (_, v) => Math.round(16 + (v * 224) / 255));
const INVARIATO = Uint8Array.from({ length: 256 }, (_, v) => v);

/** Each table for two bytes at once (either byte order), made on first use: 128 KiB each. */
const COPPIE = new Map<Uint8Array, Uint16Array>();
function tabellaCoppie(tabella: Uint8Array): Uint16Array {
  let coppie = COPPIE.get(tabella);
  if (!coppie) {
    coppie = new Uint16Array(65536);
    for (let v = 0; v < 65536; v++) coppie[v] = tabella[v & 255] | (tabella[v >> 8] << 8);
    COPPIE.set(tabella, coppie);
  }
  return coppie;
}

/**
 * Each byte of dest[da, a) through `tabella`, in place: two at a time, which takes
 * a fraction of the time of one lookup per byte over a whole picture.
 */
function perTabella(dest: Uint8Array, da: number, a: number, tabella: Uint8Array): void {
  let i = da;
  if ((dest.byteOffset + i) & 1 && i < a) {
    dest[i] = tabella[dest[i]];
    i++;
  }
  const n = (a - i) >> 1;
  const coppie = tabellaCoppie(tabella);
  const parole = new Uint16Array(dest.buffer, dest.byteOffset + i, n);
  for (let k = 0; k < n; k++) parole[k] = coppie[parole[k]];
  i += 2 * n;
  if (i < a) dest[i] = tabella[dest[i]];
}

/**
 * Copies one plane of w × h (rows `stride` apart from `offset`) tightly into `dest`
 * from `out`, then each value through `tabella` when given; gives where the copy ended.
 */
function copiaPiano(
  src: Uint8Array,
  { offset, stride }: PlaneLayout,
  w: number,
  h: number,
  dest: Uint8Array,
  out: number,
  tabella: Uint8Array | null,
): number {
  const inizio = out;
  for (let r = 0; r < h; r++) {
    const riga = offset + r * stride;
    dest.set(src.subarray(riga, riga + w), out);
    out += w;
  }
  if (tabella) perTabella(dest, inizio, out, tabella);
  return out;
}

/**
 * An I444 picture (three full planes, laid out as `piani` says) into tightly packed
 * I420 in `dest`: each colour plane averaged over 2×2 blocks (an odd last row or
 * column averages what it has), rounding half up. With `videoRange` the values are
 * also moved from the full range into the video range, the one video encoders and
 * players assume when nothing else is said.
 */
export function daI444aI420(
  src: Uint8Array,
  piani: readonly PlaneLayout[],
  w: number,
  h: number,
  dest: Uint8Array,
  videoRange = false,
): void {
  const colore = videoRange ? COLORE_VIDEO : INVARIATO;
  let out = copiaPiano(src, piani[0], w, h, dest, 0, videoRange ? LUMA_VIDEO : null);
  const cw = (w + 1) >> 1;
  const ch = (h + 1) >> 1;
  for (let p = 1; p <= 2; p++) {
    const { offset, stride } = piani[p];
    for (let r = 0; r < ch; r++) {
      const r0 = offset + 2 * r * stride;
      const r1 = 2 * r + 1 < h ? r0 + stride : r0;
      for (let c = 0; c < cw; c++) {
        const x0 = 2 * c;
        const x1 = x0 + 1 < w ? x0 + 1 : x0;
        dest[out++] = colore[(src[r0 + x0] + src[r0 + x1] + src[r1 + x0] + src[r1 + x1] + 2) >> 2];
      }
    }
  }
}

/**
 * An I420 picture (planes laid out as `piani` says) into tightly packed I420 in
 * `dest`, with `videoRange` moved from the full range into the video range.
 */
export function daI420aI420(
  src: Uint8Array,
  piani: readonly PlaneLayout[],
  w: number,
  h: number,
  dest: Uint8Array,
  videoRange = false,
): void {
  const cw = (w + 1) >> 1;
  const ch = (h + 1) >> 1;
  let out = copiaPiano(src, piani[0], w, h, dest, 0, videoRange ? LUMA_VIDEO : null);
  for (const piano of [piani[1], piani[2]]) out = copiaPiano(src, piano, cw, ch, dest, out, videoRange ? COLORE_VIDEO : null);
}

/** Bytes of a tightly packed I420 picture of w × h. */
export function byteI420(w: number, h: number): number {
  return w * h + 2 * ((w + 1) >> 1) * ((h + 1) >> 1);
}

/** How often the last picture is sent again once the frame channel has gone quiet for good. */
export const RIPETIZIONE_ULTIMO_MS = 1000;

/**
 * A still screen comes from the host once, once more a period later, and then only
 * every couple of seconds. The video encoder sends a changed picture coarse at first
 * and sharpens it with the frames that follow: a new picture is therefore fed again
 * this many times, one period apart, unless another one comes first.
 */
export const RIFINITURA_FRAME = 6;
export const RIFINITURA_MS = 83;

/**
 * Calls `ripeti` RIFINITURA_FRAME times after each `nuovo()`: first two periods after it,
 * so that a screen that keeps moving, whose next picture comes one period later, is never
 * fed twice, then one period apart. A `nuovo()` starts over.
 */
export class Rifinitura {
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly ripeti: () => void) {}

  nuovo(): void {
    this.ferma();
    let restanti = RIFINITURA_FRAME;
    const passo = (): void => {
      this.ripeti();
      this.timer = --restanti > 0 ? setTimeout(passo, RIFINITURA_MS) : undefined;
    };
    this.timer = setTimeout(passo, 2 * RIFINITURA_MS);
  }

  ferma(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }
}

/** Whether two frame-channel messages hold the same bytes. */
export function stessiByte(a: ArrayBuffer, b: ArrayBuffer): boolean {
  if (a === b) return true;
  if (a.byteLength !== b.byteLength) return false;
  const parole = a.byteLength >> 2;
  const x = new Uint32Array(a, 0, parole);
  const y = new Uint32Array(b, 0, parole);
  for (let i = 0; i < parole; i++) if (x[i] !== y[i]) return false;
  const u = new Uint8Array(a);
  const v = new Uint8Array(b);
  for (let i = parole << 2; i < u.length; i++) if (u[i] !== v[i]) return false;
  return true;
}

/** The generated track of one host-pipeline session and the decoding that feeds it. */
export class UscitaDiretta {
  readonly track: TracciaGenerata;
  private readonly scrittore: WritableStreamDefaultWriter<VideoFrame>;
  private readonly orologio = new OrologioFrame();
  private piani = new Uint8Array(0);
  private uscitaI420 = new Uint8Array(0);
  private ultimo: VideoFrame | null = null;
  private ripetizione: ReturnType<typeof setInterval> | undefined;
  private ultimiByte: ArrayBuffer | null = null;
  private readonly rifinitura = new Rifinitura(() => this.ripetiAdesso());

  constructor(
    private readonly api: ApiDirette,
    private readonly adesso: () => number = () => performance.now(),
  ) {
    this.track = new api.Generatore({ kind: 'video' });
    this.scrittore = this.track.writable.getWriter();
    // A write after the track ended rejects; the frame channel may still be delivering.
    this.scrittore.closed.catch(() => undefined);
  }

  /**
   * One frame-channel message (bytes) decoded into a video frame stamped with the
   * present time; the caller closes it. The encoder takes I420 and NV12. The host's
   * JPEGs are full range, so an I420 picture is moved into the video range on the way;
   * one with full colour detail (4:4:4), which the decoder gives as I444, a layout the
   * encoder's input drops, becomes I420 here too. Any other layout goes through the
   * browser's conversion to RGBX.
   *
   * Every frame is built with its own time stamp: a frame re-stamped from one
   * stamped 0 (as decoded pictures are) is mostly dropped before the encoder.
   */
  async decodifica(data: ArrayBuffer | Blob): Promise<VideoFrame> {
    const bytes = data instanceof Blob ? await data.arrayBuffer() : data;
    this.ultimiByte = null;
    const decoder = new this.api.Decoder({ data: bytes, type: 'image/jpeg' });
    let immagine: VideoFrame;
    try {
      immagine = (await decoder.decode()).image;
    } finally {
      decoder.close();
    }
    try {
      const frame = await this.comeFrame(immagine);
      this.ultimiByte = bytes;
      return frame;
    } finally {
      immagine.close();
    }
  }

  /**
   * The host sends a still screen again now and then, byte for byte the picture before:
   * that one is not decoded again, the last frame goes out once more with a fresh stamp.
   * True when it was such a picture (and the track still runs); false when it must be
   * decoded.
   */
  ripetiSeUguale(bytes: ArrayBuffer): boolean {
    if (!this.ultimiByte || !this.ultimo || this.track.readyState === 'ended') return false;
    if (!stessiByte(bytes, this.ultimiByte)) return false;
    this.ripetiAdesso();
    return true;
  }

  private ripetiAdesso(): void {
    if (!this.ultimo || this.track.readyState === 'ended') return;
    this.scrivi(new this.api.Frame(this.ultimo, { timestamp: this.orologio.stampa(this.adesso()) }));
  }

  private async comeFrame(immagine: VideoFrame): Promise<VideoFrame> {
    const { codedWidth: w, codedHeight: h, format } = immagine;
    if (format === 'I444' || format === 'I420') {
      const grande = immagine.allocationSize();
      if (this.piani.byteLength < grande) this.piani = new Uint8Array(grande);
      const piani = await immagine.copyTo(this.piani);
      const byte = byteI420(w, h);
      if (this.uscitaI420.byteLength !== byte) this.uscitaI420 = new Uint8Array(byte);
      // JPEG pictures are full range: the frame says the video range it is given in.
      const pieno = immagine.colorSpace?.fullRange !== false;
      if (format === 'I444') daI444aI420(this.piani, piani, w, h, this.uscitaI420, pieno);
      else daI420aI420(this.piani, piani, w, h, this.uscitaI420, pieno);
      const colorSpace: VideoColorSpaceInit = {
        ...immagine.colorSpace?.toJSON(),
        matrix: immagine.colorSpace?.matrix ?? 'smpte170m',
        fullRange: false,
      };
      return this.nuovo(this.uscitaI420, { format: 'I420', codedWidth: w, codedHeight: h, colorSpace });
    }
    if (format === 'NV12') {
      const copia = new Uint8Array(immagine.allocationSize());
      const layout = await immagine.copyTo(copia);
      return this.nuovo(copia, { format, codedWidth: w, codedHeight: h, layout });
    }
    const rgbx = new Uint8Array(w * h * 4);
    const layout = await immagine.copyTo(rgbx, { format: 'RGBX' } as VideoFrameCopyToOptions);
    return this.nuovo(rgbx, { format: 'RGBX', codedWidth: w, codedHeight: h, layout });
  }

  private nuovo(data: Uint8Array, init: Omit<VideoFrameBufferInit, 'timestamp'>): VideoFrame {
    return new this.api.Frame(data, { ...init, timestamp: this.orologio.stampa(this.adesso()) });
  }

  /**
   * Hands a frame to the track; the caller keeps (and closes) its own frame. The
   * last one is kept for the canvas. Nothing is written once the track has ended.
   */
  consegna(frame: VideoFrame): void {
    if (this.track.readyState === 'ended') return;
    this.scrivi(frame.clone());
    this.ultimo?.close();
    this.ultimo = frame.clone();
    this.rifinitura.nuovo();
  }

  private scrivi(frame: VideoFrame): void {
    this.scrittore.write(frame).catch(() => frame.close());
  }

  /**
   * The frame channel has closed: the track goes on sending the last picture, once
   * a second, so that an operator who connects later still sees the screen.
   */
  ripetiUltimo(): void {
    if (this.ripetizione !== undefined || this.track.readyState === 'ended') return;
    this.ripetizione = setInterval(() => {
      if (this.track.readyState === 'ended') {
        clearInterval(this.ripetizione);
        return;
      }
      this.ripetiAdesso();
    }, RIPETIZIONE_ULTIMO_MS);
  }

  /** The last frame handed over, for the caller to draw and close; null when none. */
  prendiUltimo(): VideoFrame | null {
    const frame = this.ultimo;
    this.ultimo = null;
    return frame;
  }

  /** Ends the track and the repetition; the last frame stays for `prendiUltimo`. */
  chiudi(): void {
    clearInterval(this.ripetizione);
    this.rifinitura.ferma();
    this.track.stop();
  }
}
