/**
 * The session's video source. Native screen capture is preferred: after the
 * picker, the host is told which physical monitor was shared so that operator
 * coordinates land on it. Compatibility mode, a web view without screen
 * capture and every native failure use the host pipeline instead: the host
 * captures and streams JPEG frames over the loopback frame channel, the page
 * decodes each one into a video frame for a generated track (fotogrammi.ts),
 * shown live while the session runs and left in the `preview` canvas at stop; a
 * browser without generated tracks or an image decoder draws each frame into the
 * canvas and sends the canvas's capture stream instead. The session always starts
 * when the host pipeline does.
 *
 * All of this runs on the page's script thread; frame decoding is the only
 * asynchronous step per frame, and at most one decode is in flight.
 */
import {
  classificaErroreCattura,
  COMPAT_CAPTURE_KEY,
  descriviMonitor,
  erroreSorgenteSbagliata,
  fpsDaMeta,
  indirizzoCanaleFrame,
  larghezzaRichiesta,
  leggiMonitor,
  leggiSceltaMonitor,
  MOTIVI,
  MOTIVO_COMPATIBILE,
  posizioneNellElenco,
  TARGET_FPS,
  TESTO_NESSUNA_TRACCIA,
  TESTO_NON_SCHERMO_INTERO,
  TESTO_SCHERMO_IGNOTO,
  type MonitorDescription,
  type PercorsoAttivo,
} from './cattura';
import { apiDirette, RICHIESTA_CROMA_420, Rifinitura, UscitaDiretta } from './fotogrammi';
import { bitrateFor } from './media';
import { errorText, type StatusKind } from './ui';

/** No first frame within this time fails the host pipeline's start. */
export const ATTESA_PRIMO_FRAME_MS = 8000;
export const TESTO_NESSUN_FRAME = 'Nessun frame ricevuto entro 8s dal backend di cattura';
export const TESTO_CONNESSIONE_FALLITA = 'Impossibile connettersi al backend di cattura';

export interface DipendenzeSorgente {
  /** Host command call; rejects with the host's error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  log(...values: unknown[]): void;
  setStatus(text: string, kind?: StatusKind): void;
  /** Re-tunes the video sender's cap; does nothing while no peer connection exists. */
  applySenderBitrate(cap: number): Promise<void>;
  /** The screen picker is open (true) or has been answered (false). */
  sceltaSchermo?(aperta: boolean): void;
  /** The user stopped the native capture with the browser's own control: nothing is sent any more. */
  condivisioneInterrotta?(): void;
}

/** getDisplayMedia options the DOM typings do not list yet. */
type OpzioniSchermo = DisplayMediaStreamOptions & {
  selfBrowserSurface?: 'include' | 'exclude';
  surfaceSwitching?: 'include' | 'exclude';
};

/** Longest wait for the shared screen's first frame before its reported size is used instead. */
export const ATTESA_MISURA_SCHERMO_MS = 3000;

type ProcessoreTraccia = new (o: { track: MediaStreamTrack }) => { readable: ReadableStream<VideoFrame> };

/**
 * The shared screen's size as its first frame shows it, or null where frames cannot be read (or
 * none comes in time). Right after the picker the track may still report the size of another
 * screen (seen with screens of different sizes on X11), which would send the operator's clicks to
 * the wrong monitor; the frames are what the capture really delivers.
 */
export async function misuraDalPrimoFrame(
  track: MediaStreamTrack,
  attesaMs = ATTESA_MISURA_SCHERMO_MS,
): Promise<{ width: number; height: number } | null> {
  const Processore = (globalThis as { MediaStreamTrackProcessor?: ProcessoreTraccia }).MediaStreamTrackProcessor;
  if (typeof Processore !== 'function') return null;
  // A copy of the track: ending the reader must not end the track the session sends.
  const copia = track.clone();
  let lettore: ReadableStreamDefaultReader<VideoFrame> | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    lettore = new Processore({ track: copia }).readable.getReader();
    const scaduto = new Promise<null>((r) => {
      timer = setTimeout(() => r(null), attesaMs);
    });
    const letto = await Promise.race([lettore.read(), scaduto]);
    if (!letto || letto.done) return null;
    const frame = letto.value;
    const misura = { width: frame.displayWidth, height: frame.displayHeight };
    frame.close();
    return misura.width > 0 && misura.height > 0 ? misura : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
    lettore?.cancel().catch(() => {});
    copia.stop();
  }
}

function fermaTracce(stream: MediaStream): void {
  for (const track of stream.getTracks()) track.stop();
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function dimensione(v: unknown): number | null {
  return typeof v === 'number' && Number.isInteger(v) && v > 0 ? v : null;
}

export class SorgenteVideo {
  /** The path chosen at the last start, kept after stop until the next start. */
  percorsoAttivo: PercorsoAttivo = { percorso: 'jpeg', motivo: null, monitor: null };
  /** Frame rate of the current source; the bitrate rule and the sender's frame-rate limit use it. */
  sourceFps = TARGET_FPS;
  /** The session's stream, from start to stop, across operator connections. */
  sessionStream: MediaStream | null = null;
  /** Frame-channel socket, from the first frame until the stop button closes it. */
  frameWs: WebSocket | null = null;
  /** Host frames dropped because another was still decoding. */
  framesDropped = 0;

  private decoding = false;
  /** The canvas's capture track while a host-pipeline session runs: it takes a picture per frame drawn. */
  private tracciaCanvas: CanvasCaptureMediaStreamTrack | null = null;
  /** The canvas route's new picture captured again a few times, as the direct route does. */
  private readonly rifinituraCanvas = new Rifinitura(() => {
    if (this.tracciaCanvas?.readyState === 'live') this.tracciaCanvas.requestFrame();
  });
  /** The generated track of the running host-pipeline session; null on the canvas route. */
  private uscita: UscitaDiretta | null = null;
  private canvas: HTMLCanvasElement | null = null;
  private ctx: CanvasRenderingContext2D | null = null;
  /** Last width applied from an operator request; forgotten when the stream stops. */
  private appliedWidth: number | null = null;

  constructor(
    private readonly deps: DipendenzeSorgente,
    private readonly doc: Document = document,
  ) {}

  private elemento<T extends HTMLElement>(id: string): T {
    const el = this.doc.getElementById(id);
    if (!el) throw new Error(`elemento mancante: #${id}`);
    return el as T;
  }

  // ---- Compatibility choice --------------------------------------------------------------

  /** At load the box shows the stored choice; each change is stored and takes effect at the next start. */
  collegaCompatibilita(): void {
    const box = this.elemento<HTMLInputElement>('compat-capture');
    let salvato: string | null = null;
    try {
      salvato = localStorage.getItem(COMPAT_CAPTURE_KEY);
    } catch {
      /* storage unavailable: native capture */
    }
    box.checked = salvato === '1';
    box.addEventListener('change', () => {
      try {
        localStorage.setItem(COMPAT_CAPTURE_KEY, box.checked ? '1' : '0');
      } catch {
        /* storage unavailable: the choice holds for this page load */
      }
      this.deps.log(
        box.checked
          ? 'dalla prossima sessione: cattura in modalità compatibile'
          : 'dalla prossima sessione: cattura nativa',
      );
    });
  }

  // ---- Choosing the path -----------------------------------------------------------------

  /**
   * Starts the session's source and keeps its stream as the session's stream.
   * Fails only when the host pipeline fails.
   */
  async avviaCattura(): Promise<MediaStream> {
    const compatibile = this.elemento<HTMLInputElement>('compat-capture').checked;
    const nativaDisponibile = typeof navigator.mediaDevices?.getDisplayMedia === 'function';
    if (compatibile || !nativaDisponibile) {
      const motivo = compatibile ? MOTIVO_COMPATIBILE : MOTIVI['non-supportato'];
      this.percorsoAttivo = { percorso: 'jpeg', motivo, monitor: null };
      return this.tieni(await this.avviaPercorsoJpeg());
    }
    try {
      const { stream, monitor } = await this.startNativeCapture();
      this.percorsoAttivo = { percorso: 'nativa', motivo: null, monitor };
      return this.tieni(stream);
    } catch (e) {
      const classe = classificaErroreCattura(e);
      const motivo = MOTIVI[classe];
      this.deps.log(`cattura nativa non riuscita (${classe}):`, errorText(e));
      this.deps.setStatus(`${motivo} — continuo in modalità compatibile`, 'warn');
      this.percorsoAttivo = { percorso: 'jpeg', motivo, monitor: null };
      return this.tieni(await this.avviaPercorsoJpeg());
    }
  }

  private tieni(stream: MediaStream): MediaStream {
    this.sessionStream = stream;
    return stream;
  }

  // ---- Native path -----------------------------------------------------------------------

  /** The web view's screen capture, with the shared monitor confirmed by the host. */
  async startNativeCapture(): Promise<{ stream: MediaStream; monitor: MonitorDescription }> {
    const opzioni: OpzioniSchermo = {
      video: { displaySurface: 'monitor', frameRate: TARGET_FPS },
      audio: false,
      selfBrowserSurface: 'exclude',
      surfaceSwitching: 'exclude',
    };
    this.deps.sceltaSchermo?.(true);
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getDisplayMedia(opzioni);
    } finally {
      this.deps.sceltaSchermo?.(false);
    }
    try {
      return await this.confermaSchermo(stream);
    } catch (e) {
      // Whatever went wrong, no track may keep capturing.
      fermaTracce(stream);
      throw e;
    }
  }

  private async confermaSchermo(stream: MediaStream): Promise<{ stream: MediaStream; monitor: MonitorDescription }> {
    const track = stream.getVideoTracks()[0];
    if (!track) throw new Error(TESTO_NESSUNA_TRACCIA);
    // Read before any constraint: afterwards the reported size is the requested one, not the screen's.
    const settings = track.getSettings();
    if (settings.displaySurface !== undefined && settings.displaySurface !== 'monitor') {
      // A window or a tab: the operator's coordinates are normalised to a screen, not to a window.
      throw erroreSorgenteSbagliata(TESTO_NON_SCHERMO_INTERO);
    }
    const misura = await misuraDalPrimoFrame(track);
    const width = misura?.width ?? settings.width ?? 0;
    const height = misura?.height ?? settings.height ?? 0;

    let risposta = leggiSceltaMonitor(null);
    try {
      risposta = leggiSceltaMonitor(await this.deps.invoke('use_monitor_for_size', { width, height }));
    } catch (e) {
      this.deps.log('use_monitor_for_size:', errorText(e));
    }
    // With a single match the host has already aligned its coordinates to it.
    let monitor = risposta.scelto;
    if (!monitor && risposta.candidati.length > 1) {
      // Identical screens cannot be told apart by size: the user says which one.
      const index = await this.chiediMonitor(risposta.candidati, risposta.tutti);
      if (index !== null) {
        try {
          monitor = leggiMonitor(await this.deps.invoke('use_monitor_at', { index }));
        } catch (e) {
          this.deps.log('use_monitor_at:', errorText(e));
        }
      }
    }
    if (!monitor) throw erroreSorgenteSbagliata(TESTO_SCHERMO_IGNOTO);
    this.deps.log(`schermo condiviso: ${descriviMonitor(monitor)}`);

    track.addEventListener('ended', () => {
      // The user stopped sharing with the web view's own control; the session goes on.
      this.deps.log('condivisione interrotta dall’utente');
      this.deps.setStatus('Condivisione interrotta', 'err');
      this.deps.condivisioneInterrotta?.();
    });
    this.sourceFps = settings.frameRate && settings.frameRate > 0 ? settings.frameRate : TARGET_FPS;
    const live = this.elemento<HTMLVideoElement>('preview-live');
    live.srcObject = stream;
    live.classList.add('shown');
    this.deps.log(`cattura nativa ${width}x${height} @${this.sourceFps}fps`);
    return { stream, monitor };
  }

  /**
   * Asks which of several identical screens was shared. Gives an index into
   * the host's full list, or null for "Annulla", Escape or any other close.
   */
  chiediMonitor(candidati: readonly MonitorDescription[], tutti: readonly MonitorDescription[]): Promise<number | null> {
    const dialog = this.elemento<HTMLDialogElement>('monitor-dialog');
    const scelte = this.elemento('monitor-choices');
    scelte.replaceChildren();
    for (const candidato of candidati) {
      const button = this.doc.createElement('button');
      button.type = 'submit';
      button.value = String(posizioneNellElenco(candidato, tutti));
      button.textContent = descriviMonitor(candidato);
      scelte.append(button);
    }
    return new Promise((resolve, reject) => {
      const chiuso = (): void => {
        const valore = dialog.returnValue;
        resolve(valore === '' ? null : Number(valore));
      };
      // Never an answer left over from an earlier opening.
      dialog.returnValue = '';
      dialog.addEventListener('close', chiuso, { once: true });
      try {
        dialog.showModal();
      } catch (e) {
        dialog.removeEventListener('close', chiuso);
        reject(e instanceof Error ? e : new Error(errorText(e)));
      }
    });
  }

  // ---- Host pipeline ---------------------------------------------------------------------

  /**
   * Switches host sharing on, waits for the first frame and gives the session's
   * stream: the generated track where the browser has one, else the canvas's stream.
   */
  async avviaPercorsoJpeg(): Promise<MediaStream> {
    this.sourceFps = TARGET_FPS;
    await this.deps.invoke('set_sharing_enabled', { enabled: true });
    const api = apiDirette();
    const uscita = api ? new UscitaDiretta(api) : null;
    this.uscita = uscita;
    try {
      this.frameWs = await this.startFrameChannel();
    } catch (e) {
      uscita?.chiudi();
      throw e;
    }
    if (uscita) {
      const stream = new MediaStream([uscita.track]);
      // The live picture is the track itself; the canvas gets the last one at stop.
      this.mostraDal(stream);
      this.canvas?.classList.remove('shown');
      return stream;
    }
    // The first frame has been drawn, so the canvas exists.
    const canvas = this.canvas ?? this.elemento<HTMLCanvasElement>('preview');
    // Rate 0: the canvas is captured each time a frame has been drawn, not on a timer of
    // its own that beats against the host's and skips pictures; the track's rate is the
    // source's. The picture already drawn goes out at once.
    const stream = canvas.captureStream(0);
    this.tracciaCanvas = (stream.getVideoTracks()[0] as CanvasCaptureMediaStreamTrack | undefined) ?? null;
    this.tracciaCanvas?.requestFrame();
    return stream;
  }

  /**
   * Opens the loopback frame channel; gives the socket once the first frame is
   * drawn. The token comes over the host's private command channel and proves
   * to the host that this is the page and not another local program.
   */
  async startFrameChannel(): Promise<WebSocket> {
    const [porta, token] = await Promise.all([this.deps.invoke('frame_port'), this.deps.invoke('frame_token')]);
    const socket = new WebSocket(indirizzoCanaleFrame(porta, token) + (this.uscita ? RICHIESTA_CROMA_420 : ''));
    // The image decoder takes bytes: no round trip through a blob.
    socket.binaryType = this.uscita ? 'arraybuffer' : 'blob';
    return new Promise<WebSocket>((resolve, reject) => {
      let concluso = false;
      const fallisci = (testo: string): void => {
        if (concluso) return;
        concluso = true;
        clearTimeout(timer);
        chiudiSenzaErrori(socket);
        reject(new Error(testo));
      };
      const timer = setTimeout(() => fallisci(TESTO_NESSUN_FRAME), ATTESA_PRIMO_FRAME_MS);
      socket.addEventListener('open', () => this.deps.log('canale frame aperto'));
      socket.addEventListener('message', (ev: MessageEvent) => {
        if (typeof ev.data === 'string') {
          this.onMeta(ev.data);
          return;
        }
        void this.disegnaFrame(ev.data).then((disegnato) => {
          if (!disegnato || concluso) return;
          concluso = true;
          clearTimeout(timer);
          resolve(socket);
        });
      });
      socket.addEventListener('error', () => fallisci(TESTO_CONNESSIONE_FALLITA));
      socket.addEventListener('close', () => {
        this.deps.log('canale frame chiuso');
        // The track keeps sending the last picture for the rest of the session.
        if (concluso && this.frameWs === socket) this.uscita?.ripetiUltimo();
      });
    });
  }

  private onMeta(testo: string): void {
    let m: unknown;
    try {
      m = JSON.parse(testo);
    } catch {
      this.deps.log('metadati frame non validi');
      return;
    }
    if (!isObject(m) || m.type !== 'meta') return;
    this.sourceFps = fpsDaMeta(m.fps);
    const w = dimensione(m.w);
    const h = dimensione(m.h);
    if (w !== null && h !== null) this.ensureCanvas(w, h);
    this.deps.log(`sorgente ${String(m.w)}x${String(m.h)} @${this.sourceFps}fps`);
  }

  /**
   * Decodes one JPEG frame, hands it to the generated track (if any) and draws it.
   * A frame arriving while another is decoding is dropped and counted: neither the
   * track nor the canvas ever falls behind the host. Resolves true when the frame
   * was drawn.
   */
  private async disegnaFrame(data: unknown): Promise<boolean> {
    if (this.decoding) {
      this.framesDropped += 1;
      return false;
    }
    this.decoding = true;
    try {
      const uscita = this.uscita;
      if (uscita) {
        const bytes = data instanceof Blob ? await data.arrayBuffer() : (data as ArrayBuffer);
        if (uscita.ripetiSeUguale(bytes)) return true;
        const frame = await uscita.decodifica(bytes);
        try {
          this.ensureCanvas(frame.displayWidth, frame.displayHeight);
          if (uscita.track.readyState === 'ended') {
            // The session has stopped and the socket is closing: only the canvas shows it.
            if (!this.ctx) throw new Error('contesto 2D non disponibile');
            this.ctx.drawImage(frame, 0, 0);
          } else {
            uscita.consegna(frame);
          }
        } finally {
          frame.close();
        }
        return true;
      }
      const blob = data instanceof Blob ? data : new Blob([data as ArrayBuffer]);
      const bitmap = await createImageBitmap(blob);
      try {
        this.ensureCanvas(bitmap.width, bitmap.height);
        if (!this.ctx) throw new Error('contesto 2D non disponibile');
        this.ctx.drawImage(bitmap, 0, 0);
        if (this.tracciaCanvas?.readyState === 'live') {
          this.tracciaCanvas.requestFrame();
          this.rifinituraCanvas.nuovo();
        }
      } finally {
        bitmap.close();
      }
      return true;
    } catch (e) {
      this.deps.log('decode frame fallito:', errorText(e));
      return false;
    } finally {
      this.decoding = false;
    }
  }

  /** Sizes the canvas (made once per page load) to w × h and re-tunes the sender's cap on a change. */
  ensureCanvas(w: number, h: number): void {
    if (!this.canvas) {
      const canvas = this.elemento<HTMLCanvasElement>('preview');
      this.ctx = canvas.getContext('2d', { alpha: false, desynchronized: true });
      canvas.classList.add('shown');
      this.canvas = canvas;
    }
    if (this.canvas.width === w && this.canvas.height === h) return;
    this.canvas.width = w;
    this.canvas.height = h;
    this.deps.log(`canvas -> ${w}x${h}`);
    // The host may send less than was asked (a small screen): the cap follows the real frames.
    void this.deps.applySenderBitrate(bitrateFor(w, h, this.sourceFps));
  }

  // ---- Operator requests -----------------------------------------------------------------

  /** The operator's `cfg` message: a width for the path that is really active. */
  async applyCaptureConfig(msg: Record<string, unknown>): Promise<void> {
    const width = larghezzaRichiesta(msg);
    // The operator repeats `cfg` at every resize of its window.
    if (width === this.appliedWidth) return;
    this.appliedWidth = width;
    // The active path, not the checkbox: after a fallback there is no native track to act on.
    if (this.percorsoAttivo.percorso === 'nativa') {
      await this.applyNativeResolution(width);
      return;
    }
    try {
      await this.deps.invoke('set_capture_width', { width });
      this.deps.log(width === 0 ? 'risoluzione: nativa del client' : `risoluzione: adattata a ${width}px`);
    } catch (e) {
      this.deps.log('set_capture_width:', errorText(e));
    }
  }

  /** Limits the native track's width (0 lifts the limit) and re-tunes the cap for the new size. */
  async applyNativeResolution(width: number): Promise<void> {
    const track = this.sessionStream?.getVideoTracks()[0];
    if (!track || typeof track.applyConstraints !== 'function') return;
    try {
      // Replaces earlier constraints: with width 0 an earlier limit is lifted.
      await track.applyConstraints(
        width === 0 ? { frameRate: TARGET_FPS } : { width: { max: width }, frameRate: TARGET_FPS },
      );
      const s = track.getSettings();
      this.deps.log(`risoluzione nativa -> ${s.width ?? 0}x${s.height ?? 0}`);
      await this.deps.applySenderBitrate(bitrateFor(s.width ?? 1280, s.height ?? 720, this.sourceFps));
    } catch (e) {
      this.deps.log('applyConstraints non applicato (non fatale):', errorText(e));
    }
  }

  // ---- Stop ------------------------------------------------------------------------------

  /** Ends the session's stream; the canvas keeps its last picture. */
  stopSessionStream(): void {
    if (this.sessionStream) fermaTracce(this.sessionStream);
    this.sessionStream = null;
    this.tracciaCanvas = null;
    this.rifinituraCanvas.ferma();
    const live = this.elemento<HTMLVideoElement>('preview-live');
    live.srcObject = null;
    live.classList.remove('shown');
    this.appliedWidth = null;
    this.uscita?.chiudi();
    this.ultimoNelCanvas();
  }

  /** The direct route's last frame into the canvas, which shows it from now on. */
  private ultimoNelCanvas(): void {
    const frame = this.uscita?.prendiUltimo();
    if (!frame) return;
    try {
      this.ensureCanvas(frame.displayWidth, frame.displayHeight);
      this.ctx?.drawImage(frame, 0, 0);
      this.canvas?.classList.add('shown');
    } catch {
      /* the canvas keeps the picture it had */
    } finally {
      frame.close();
    }
  }

  private mostraDal(stream: MediaStream): void {
    const live = this.elemento<HTMLVideoElement>('preview-live');
    live.srcObject = stream;
    live.classList.add('shown');
  }

  /** Closes the frame-channel socket, if any (the stop button). */
  chiudiCanaleFrame(): void {
    const socket = this.frameWs;
    this.frameWs = null;
    if (socket) chiudiSenzaErrori(socket);
  }
}

function chiudiSenzaErrori(socket: WebSocket): void {
  try {
    socket.close();
  } catch {
    /* already closing */
  }
}
