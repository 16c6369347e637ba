/**
 * The preview while a session waits for an operator. Nobody receives the picture
 * yet, so the screen need not be followed at the session's rate nor size: the native
 * capture runs at FPS_ATTESA and at most LARGHEZZA_ATTESA wide, and the preview is a
 * still picture in the `preview` canvas (at most as wide), redrawn from the session's
 * track at most once every PERIODO_ATTESA_MS, in place of the playing video (a playing video keeps the browser's compositor drawing at
 * the display's rate even when no new frame comes). When an operator arrives the
 * capture gets its own constraints back and the video plays again; at the stop the
 * canvas is left as it was before.
 *
 * Where the browser cannot read a track's frames, or the preview is not the playing
 * stream (the canvas route shows the canvas anyway), nothing changes. Calls are
 * carried out one after the other, in the order made.
 */

import { TARGET_FPS } from './cattura';

/** Frame rate of the native capture while nobody is connected. */
export const FPS_ATTESA = 1;
/** Shortest time between two pictures of the waiting preview. */
export const PERIODO_ATTESA_MS = 1000;
/** Widest picture of the waiting preview (it is shown at most 190 px high). */
export const LARGHEZZA_ATTESA = 640;

type Processore = new (o: { track: MediaStreamTrack }) => { readable: ReadableStream<VideoFrame> };

export interface ElementiAnteprima {
  video: HTMLVideoElement;
  canvas: HTMLCanvasElement;
}

interface Attesa {
  stream: MediaStream;
  track: MediaStreamTrack;
  lettore: ReadableStreamDefaultReader<VideoFrame>;
  copia: MediaStreamTrack;
  /** The native track's constraints before the wait; null when its rate was not lowered. */
  vincoli: MediaTrackConstraints | null;
  canvas: { shown: boolean; width: number; height: number };
}

export class AnteprimaInAttesa {
  private attesa: Attesa | null = null;
  /** Counts the stops: a wait still being set up when the session stopped is dropped. */
  private fermate = 0;
  private coda: Promise<void> = Promise.resolve();

  constructor(
    private readonly el: ElementiAnteprima,
    private readonly g: object = globalThis,
    private readonly adesso: () => number = () => performance.now(),
  ) {}

  /** True while the waiting preview is on. */
  get attiva(): boolean {
    return this.attesa !== null;
  }

  /** Nobody is connected: the preview of `stream` becomes the waiting one; `nativa` lowers its capture rate. */
  attendi(stream: MediaStream | null, nativa: boolean): Promise<void> {
    const fermate = this.fermate;
    return this.poi(() => this.inizia(stream, nativa, fermate));
  }

  /** An operator is arriving: the capture's own rate and the playing video come back. */
  riprendi(): Promise<void> {
    return this.poi(() => this.finisci(true));
  }

  /** The session stops: the reading ends and the canvas is as before the wait. */
  ferma(): void {
    this.fermate += 1;
    const attesa = this.attesa;
    this.attesa = null;
    if (attesa) this.smonta(attesa);
  }

  private poi(passo: () => Promise<void>): Promise<void> {
    this.coda = this.coda.then(passo, passo);
    return this.coda;
  }

  private async inizia(stream: MediaStream | null, nativa: boolean, fermate: number): Promise<void> {
    if (this.attesa || fermate !== this.fermate || !stream || this.el.video.srcObject !== stream) return;
    const P = (this.g as { MediaStreamTrackProcessor?: Processore }).MediaStreamTrackProcessor;
    const track = stream.getVideoTracks()[0];
    if (typeof P !== 'function' || !track || track.readyState === 'ended') return;
    let vincoli: MediaTrackConstraints | null = null;
    if (nativa) {
      const { width, height, frameRate } = track.getConstraints();
      vincoli = { frameRate: frameRate ?? TARGET_FPS };
      if (width !== undefined) vincoli.width = width;
      if (height !== undefined) vincoli.height = height;
      try {
        await track.applyConstraints({ width: { max: LARGHEZZA_ATTESA }, frameRate: FPS_ATTESA });
      } catch {
        vincoli = null;
      }
      if (fermate !== this.fermate) return;
    }
    // A copy of the track: ending the reader must not end the track the session sends.
    const copia = track.clone();
    const { canvas, video } = this.el;
    const attesa: Attesa = {
      stream,
      track,
      copia,
      lettore: new P({ track: copia }).readable.getReader(),
      vincoli,
      canvas: { shown: canvas.classList.contains('shown'), width: canvas.width, height: canvas.height },
    };
    this.attesa = attesa;
    video.srcObject = null;
    video.classList.remove('shown');
    canvas.classList.add('shown');
    void this.leggi(attesa);
  }

  private async leggi(attesa: Attesa): Promise<void> {
    const { canvas } = this.el;
    let ultimo = -Infinity;
    for (;;) {
      let letto: ReadableStreamReadResult<VideoFrame>;
      try {
        letto = await attesa.lettore.read();
      } catch {
        return;
      }
      if (letto.done) return;
      const frame = letto.value;
      try {
        const ora = this.adesso();
        if (this.attesa === attesa && ora - ultimo >= PERIODO_ATTESA_MS) {
          ultimo = ora;
          const w = Math.min(frame.displayWidth, LARGHEZZA_ATTESA);
          const h = Math.max(1, Math.round((frame.displayHeight * w) / Math.max(1, frame.displayWidth)));
          if (canvas.width !== w) canvas.width = w;
          if (canvas.height !== h) canvas.height = h;
          // The same context the host pipeline's canvas route asks for.
          canvas.getContext('2d', { alpha: false, desynchronized: true })?.drawImage(frame, 0, 0, w, h);
        }
      } catch {
        /* the preview keeps the picture it had */
      } finally {
        frame.close();
      }
    }
  }

  private async finisci(ripresa: boolean): Promise<void> {
    const attesa = this.attesa;
    if (!attesa) return;
    this.attesa = null;
    this.smonta(attesa);
    if (!ripresa || attesa.track.readyState === 'ended') return;
    const { video } = this.el;
    video.srcObject = attesa.stream;
    video.classList.add('shown');
    if (attesa.vincoli) {
      try {
        await attesa.track.applyConstraints(attesa.vincoli);
      } catch {
        /* the capture goes on at the waiting rate */
      }
    }
  }

  private smonta(attesa: Attesa): void {
    attesa.lettore.cancel().catch(() => undefined);
    attesa.copia.stop();
    const { canvas } = this.el;
    const prima = attesa.canvas;
    canvas.classList.toggle('shown', prima.shown);
    if (canvas.width !== prima.width) canvas.width = prima.width;
    if (canvas.height !== prima.height) canvas.height = prima.height;
  }
}
