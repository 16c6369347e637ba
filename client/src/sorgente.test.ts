import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { SCHERMO_PRINCIPALE, FakeHost, FakeScreenCapture, FakeStream, FakeTrack, FakeWebSocket, loadPage, logLines, settle, status } from './fakes/page';
import { FakeDecoder, FakeFrame, FakeGenerator } from './fakes/fotogrammi';
import { RIFINITURA_FRAME, RIFINITURA_MS } from './fotogrammi';
import { invoke } from './host';
import { misuraDalPrimoFrame, SorgenteVideo } from './sorgente';
import { log, setStatus } from './ui';

const UNO = { ...SCHERMO_PRINCIPALE, matched: true };
const SINISTRO = { x: -1920, y: 0, width: 1920, height: 1080, name: 'DELL P2419H', primary: false, matched: false };
const DESTRO = { x: 0, y: 0, width: 1920, height: 1080, name: '', primary: true, matched: false };

let host: FakeHost;
let capture: FakeScreenCapture;
let caps: number[];
let sorgente: SorgenteVideo;
let disegnati: number;

/** createImageBitmap under the test's control: each call waits until `decodifica` resolves it. */
let decodifiche: { resolve: (size: { width: number; height: number }) => void; reject: (e: Error) => void }[];

function nuovaSorgente(): SorgenteVideo {
  return new SorgenteVideo({
    invoke,
    log,
    setStatus,
    applySenderBitrate: async (cap) => void caps.push(cap),
  });
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  FakeWebSocket.instances = [];
  vi.stubGlobal('WebSocket', FakeWebSocket);
  localStorage.clear();
  loadPage();
  host = new FakeHost().install();
  host.answers = {
    use_monitor_for_size: { scelto: UNO, candidati: [], tutti: [SCHERMO_PRINCIPALE] },
    frame_port: 9911,
    frame_token: 'ab+/ cd',
  };
  capture = new FakeScreenCapture().install();
  caps = [];
  disegnati = 0;
  decodifiche = [];
  vi.stubGlobal('createImageBitmap', (blob: Blob) => {
    expect(blob).toBeInstanceOf(Blob);
    return new Promise((resolve, reject) => {
      decodifiche.push({ resolve: (size) => resolve({ ...size, close: () => undefined }), reject });
    });
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () => ({ drawImage: () => void (disegnati += 1) }) as unknown as CanvasRenderingContext2D,
  );
  vi.spyOn(HTMLCanvasElement.prototype, 'captureStream').mockImplementation(function (this: HTMLCanvasElement, fps?: number) {
    return Object.assign(new FakeStream([new TracciaCanvas({ width: this.width, height: this.height })]), { fps });
  });
  sorgente = nuovaSorgente();
  sorgente.collegaCompatibilita();
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const compat = () => document.getElementById('compat-capture') as HTMLInputElement;

/** A canvas capture track: counts the pictures asked of it. */
class TracciaCanvas extends FakeTrack {
  richieste = 0;
  get readyState(): MediaStreamTrackState {
    return this.stopped ? 'ended' : 'live';
  }
  requestFrame(): void {
    this.richieste += 1;
  }
}
const tracciaDi = (stream: MediaStream) => stream.getVideoTracks()[0] as unknown as TracciaCanvas;

/** Sends one binary frame on the frame channel. */
function frame(ws: FakeWebSocket): void {
  ws.dispatchEvent(new MessageEvent('message', { data: new Blob([new Uint8Array([0xff, 0xd8, 0xff])]) }));
}

/** Drives the host pipeline to its first frame; gives the socket. */
async function primoFrame(w = 1280, h = 720): Promise<FakeWebSocket> {
  await vi.waitFor(() => expect(FakeWebSocket.instances).toHaveLength(1));
  const ws = FakeWebSocket.latest();
  ws.open();
  ws.receive(JSON.stringify({ type: 'meta', w, h, fps: 12 }));
  frame(ws);
  decodifiche.shift()?.resolve({ width: w, height: h });
  return ws;
}

describe('choosing the path', () => {
  test('compatibility mode: no picker, host pipeline with its reason and the token URL-encoded', async () => {
    compat().checked = true;
    const avvio = sorgente.avviaCattura();
    const ws = await primoFrame();
    const stream = await avvio;

    expect(capture.calls).toBe(0);
    expect(sorgente.percorsoAttivo).toEqual({ percorso: 'jpeg', motivo: 'modalità compatibile richiesta', monitor: null });
    expect(host.commands().slice(0, 3)).toEqual(['set_sharing_enabled', 'frame_port', 'frame_token']);
    expect(host.calls[0]).toEqual(['set_sharing_enabled', { enabled: true }]);
    expect(ws.url).toBe('ws://127.0.0.1:9911/?t=ab%2B%2F%20cd');
    expect(stream).toBe(sorgente.sessionStream);
    // Captured per frame drawn, not on a timer; the picture already drawn goes out at once.
    expect((stream as FakeStream & { fps: number }).fps).toBe(0);
    expect(tracciaDi(stream).richieste).toBe(1);
    expect(sorgente.frameWs).toBe(ws as unknown as WebSocket);
    expect(disegnati).toBe(1);
    expect(document.getElementById('preview')?.classList.contains('shown')).toBe(true);
    expect(logLines().reverse()).toEqual(['canale frame aperto', 'canvas -> 1280x720', 'sorgente 1280x720 @12fps']);
  });

  test('without getDisplayMedia the host pipeline runs with the "non disponibile" reason', async () => {
    Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: {} });
    const avvio = sorgente.avviaCattura();
    await primoFrame();
    await avvio;
    expect(sorgente.percorsoAttivo.motivo).toBe('cattura nativa non disponibile su questo sistema');
  });

  test('native capture: exact options, monitor confirmed by size, live preview', async () => {
    const stream = await sorgente.avviaCattura();
    expect(capture.options).toEqual({
      video: { displaySurface: 'monitor', frameRate: 12 },
      audio: false,
      selfBrowserSurface: 'exclude',
      surfaceSwitching: 'exclude',
    });
    expect(host.calls).toEqual([['use_monitor_for_size', { width: 1920, height: 1080 }]]);
    expect(sorgente.percorsoAttivo).toEqual({ percorso: 'nativa', motivo: null, monitor: UNO });
    expect(sorgente.sessionStream).toBe(stream);
    const live = document.getElementById('preview-live') as HTMLVideoElement;
    expect(live.srcObject).toBe(stream);
    expect(live.classList.contains('shown')).toBe(true);
    expect(logLines().reverse()).toEqual(['schermo condiviso: Schermo 1 — 1920x1080 (principale)', 'cattura nativa 1920x1080 @12fps']);

    // The user ends sharing with the browser's own control: reported, nothing else changes.
    capture.streams[0].tracks[0].end();
    expect(status()).toEqual({ text: 'Condivisione interrotta', kind: 'err' });
    expect(logLines()[0]).toBe('condivisione interrotta dall’utente');
    expect(sorgente.sessionStream).toBe(stream);

    sorgente.stopSessionStream();
    expect(capture.streams[0].tracks[0].stopped).toBe(true);
    expect(live.srcObject).toBeNull();
    expect(live.classList.contains('shown')).toBe(false);
  });

  test('picker cancelled: fallback with the neutral text, the host pipeline starts', async () => {
    capture.next = async () => {
      throw new DOMException('Permission denied', 'NotAllowedError');
    };
    const avvio = sorgente.avviaCattura();
    await primoFrame();
    await avvio;
    expect(status()).toEqual({ text: 'selezione dello schermo non completata — continuo in modalità compatibile', kind: 'warn' });
    expect(logLines()).toContain('cattura nativa non riuscita (annullato): Permission denied');
    expect(sorgente.percorsoAttivo).toEqual({ percorso: 'jpeg', motivo: 'selezione dello schermo non completata', monitor: null });
  });

  test.each([
    ['a window', { width: 800, height: 600, displaySurface: 'window' }, 'Devi condividere lo schermo intero'],
    ['a screen that matches no monitor', { width: 1707, height: 960, displaySurface: 'monitor' }, 'Non riesco a capire quale schermo'],
  ])('%s: tracks stopped, wrong-source fallback', async (_caso, settings, inizioLog) => {
    const track = new FakeTrack(settings);
    capture.next = async () => new FakeStream([track]);
    host.answers.use_monitor_for_size = { scelto: null, candidati: [], tutti: [SCHERMO_PRINCIPALE] };
    const avvio = sorgente.avviaCattura();
    await primoFrame();
    await avvio;
    expect(track.stopped).toBe(true);
    expect(status().text).toBe('condivisa una sorgente che il controllo remoto non raggiunge — continuo in modalità compatibile');
    expect(logLines().some((l) => l.startsWith(`cattura nativa non riuscita (sorgente-sbagliata): ${inizioLog}`))).toBe(true);
  });

  test('no video track and a host error on the size query', async () => {
    capture.next = async () => new FakeStream([]);
    const avvio = sorgente.avviaCattura();
    await primoFrame();
    await avvio;
    expect(logLines()).toContain('cattura nativa non riuscita (altro): La cattura nativa non ha prodotto tracce video');

    capture.next = async () => new FakeStream([new FakeTrack()]);
    host.failures.use_monitor_for_size = 'enumerazione fallita';
    FakeWebSocket.instances = [];
    const secondo = nuovaSorgente().avviaCattura();
    await primoFrame();
    await secondo;
    expect(logLines()).toContain('use_monitor_for_size: enumerazione fallita');
  });
});

describe('identical screens', () => {
  beforeEach(() => {
    host.answers.use_monitor_for_size = {
      scelto: null,
      candidati: [
        { ...SINISTRO, matched: true },
        { ...DESTRO, matched: true },
      ],
      tutti: [{ ...DESTRO }, { ...SINISTRO }],
    };
  });

  const dialog = () => document.getElementById('monitor-dialog') as HTMLDialogElement;
  const scelte = () => [...document.querySelectorAll<HTMLButtonElement>('#monitor-choices button')];

  test('the dialog lists both; a choice names its index in the full list', async () => {
    host.answers.use_monitor_at = { ...SINISTRO, matched: true };
    const avvio = sorgente.avviaCattura();
    await vi.waitFor(() => expect(dialog().open).toBe(true));
    expect(scelte().map((b) => [b.value, b.textContent])).toEqual([
      ['1', 'DELL P2419H — 1920x1080'],
      ['0', 'Schermo senza nome — 1920x1080 (principale)'],
    ]);
    scelte()[0].click();
    await avvio;
    expect(host.calls.at(-1)).toEqual(['use_monitor_at', { index: 1 }]);
    expect(sorgente.percorsoAttivo).toEqual({ percorso: 'nativa', motivo: null, monitor: { ...SINISTRO, matched: true } });

    // A later opening starts empty: neither old buttons nor the old answer remain.
    const altra = nuovaSorgente();
    const seconda = altra.chiediMonitor([{ ...DESTRO, matched: true }], [DESTRO]);
    expect(scelte().map((b) => b.value)).toEqual(['0']);
    dialog().close();
    expect(await seconda).toBeNull();
  });

  test('"Annulla" gives the wrong-source fallback', async () => {
    const avvio = sorgente.avviaCattura();
    await vi.waitFor(() => expect(dialog().open).toBe(true));
    document.querySelector<HTMLButtonElement>('#monitor-dialog button.ghost')?.click();
    await primoFrame();
    await avvio;
    expect(host.commands()).not.toContain('use_monitor_at');
    expect(status().text).toBe('condivisa una sorgente che il controllo remoto non raggiunge — continuo in modalità compatibile');
    expect(capture.streams[0].tracks[0].stopped).toBe(true);
  });

  test('a refused pick is logged and counts as no monitor', async () => {
    host.failures.use_monitor_at = 'indice monitor 1 fuori dall\'elenco';
    const avvio = sorgente.avviaCattura();
    await vi.waitFor(() => expect(dialog().open).toBe(true));
    scelte()[0].click();
    await primoFrame();
    await avvio;
    expect(logLines()).toContain("use_monitor_at: indice monitor 1 fuori dall'elenco");
    expect(sorgente.percorsoAttivo.motivo).toBe('condivisa una sorgente che il controllo remoto non raggiunge');
  });
});

describe('frame channel', () => {
  beforeEach(() => {
    compat().checked = true;
  });

  test('no frame within 8 s fails the start and closes the socket', async () => {
    vi.useFakeTimers();
    const avvio = sorgente.avviaCattura();
    const esito = avvio.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(0);
    const ws = FakeWebSocket.latest();
    ws.open();
    await vi.advanceTimersByTimeAsync(7999);
    expect(ws.readyState).toBe(FakeWebSocket.OPEN);
    await vi.advanceTimersByTimeAsync(1);
    expect(await esito).toBe('Nessun frame ricevuto entro 8s dal backend di cattura');
    expect(ws.readyState).not.toBe(FakeWebSocket.OPEN);
    expect(sorgente.frameWs).toBeNull();
  });

  test('an error before the first frame: "Impossibile connettersi al backend di cattura"', async () => {
    const avvio = sorgente.avviaCattura().catch((e: Error) => e.message);
    await vi.waitFor(() => expect(FakeWebSocket.instances).toHaveLength(1));
    FakeWebSocket.latest().fail();
    expect(await avvio).toBe('Impossibile connettersi al backend di cattura');
  });

  test('frames arriving while one decodes are dropped and counted; meta fps 0 means 12', async () => {
    const avvio = sorgente.avviaCattura();
    await vi.waitFor(() => expect(FakeWebSocket.instances).toHaveLength(1));
    const ws = FakeWebSocket.latest();
    ws.receive(JSON.stringify({ type: 'meta', w: 1024, h: 768, fps: 0 }));
    ws.receive('non json');
    ws.receive(JSON.stringify({ type: 'altro', w: 1 }));
    frame(ws);
    frame(ws);
    frame(ws);
    expect(decodifiche).toHaveLength(1);
    expect(sorgente.framesDropped).toBe(2);
    decodifiche.shift()?.resolve({ width: 1024, height: 768 });
    const traccia = tracciaDi(await avvio);
    expect(sorgente.sourceFps).toBe(12);
    expect(logLines()).toContain('sorgente 1024x768 @12fps');
    expect(logLines()).toContain('metadati frame non validi');

    // One decode at a time, also after a failure; a new frame size re-tunes the cap.
    frame(ws);
    decodifiche.shift()?.reject(new Error('dati JPEG corrotti'));
    await settle();
    expect(logLines()[0]).toBe('decode frame fallito: dati JPEG corrotti');
    frame(ws);
    decodifiche.shift()?.resolve({ width: 800, height: 600 });
    await settle();
    expect(logLines()[0]).toBe('canvas -> 800x600');
    expect(caps).toEqual([2_500_000, 2_500_000]);
    expect(disegnati).toBe(2);
    expect(sorgente.framesDropped).toBe(2);
    // One picture at the start and one per frame drawn: none for a dropped or failed frame.
    expect(traccia.richieste).toBe(2);
    // After stop the canvas still shows the frames, but the ended track is asked for nothing.
    sorgente.stopSessionStream();
    frame(ws);
    decodifiche.shift()?.resolve({ width: 800, height: 600 });
    await settle();
    expect(disegnati).toBe(3);
    expect(traccia.richieste).toBe(2);

    ws.serverClose();
    expect(logLines()[0]).toBe('canale frame chiuso');
  });
});

describe('frame channel, direct route (generated track)', () => {
  let disegnatiFrame: FakeFrame[];

  /** A real stream around fake tracks: the video element takes it as its source. */
  class StreamDiretta extends FakeStream {
    constructor(tracks: FakeTrack[]) {
      super(tracks);
    }
  }

  beforeEach(() => {
    FakeDecoder.reset();
    FakeGenerator.instances = [];
    disegnatiFrame = [];
    vi.stubGlobal('MediaStreamTrackGenerator', FakeGenerator);
    vi.stubGlobal('VideoFrame', FakeFrame);
    vi.stubGlobal('ImageDecoder', FakeDecoder);
    vi.stubGlobal('MediaStream', StreamDiretta);
    vi.mocked(HTMLCanvasElement.prototype.getContext).mockImplementation(
      () => ({ drawImage: (f: FakeFrame) => void disegnatiFrame.push(f) }) as unknown as CanvasRenderingContext2D,
    );
  });

  // Each picture differs from the one before, as on a screen that moves.
  let picture = 0;
  const jpeg = (ws: FakeWebSocket): void =>
    void ws.dispatchEvent(new MessageEvent('message', { data: new Uint8Array([0xff, 0xd8, 0xff, ++picture & 0xff]).buffer }));

  /** Starts in compatibility mode up to the first frame; gives the socket, the stream and the track. */
  async function avviaDiretta() {
    compat().checked = true;
    const avvio = sorgente.avviaCattura();
    await vi.waitFor(() => expect(FakeWebSocket.instances).toHaveLength(1));
    const ws = FakeWebSocket.latest();
    ws.open();
    ws.receive(JSON.stringify({ type: 'meta', w: 1280, h: 720, fps: 12 }));
    jpeg(ws);
    jpeg(ws);
    FakeDecoder.pending.shift()?.resolve({ width: 1280, height: 720 });
    const stream = (await avvio) as unknown as StreamDiretta;
    return { ws, stream, generata: FakeGenerator.instances[FakeGenerator.instances.length - 1] };
  }

  test('each picture goes to the generated track, shown live; the same texts, drops and sizes; the canvas keeps the last', async () => {
    const { ws, stream, generata } = await avviaDiretta();
    expect((ws as unknown as WebSocket).binaryType).toBe('arraybuffer');
    // Pictures in the layout the track's encoder takes.
    expect(ws.url).toBe('ws://127.0.0.1:9911/?t=ab%2B%2F%20cd&croma=420');
    expect(sorgente.framesDropped).toBe(1);
    expect(stream.getVideoTracks()).toEqual([generata]);
    expect(sorgente.sessionStream).toBe(stream);
    expect(HTMLCanvasElement.prototype.captureStream).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(generata.scritti).toHaveLength(1));
    // A copy of an I420 frame made from the decoded picture.
    expect((generata.scritti[0].sorgente as FakeFrame).init).toMatchObject({ format: 'I420', codedWidth: 1280, codedHeight: 720 });
    const live = document.getElementById('preview-live') as HTMLVideoElement;
    const canvas = document.getElementById('preview') as HTMLCanvasElement;
    expect(live.srcObject).toBe(stream);
    expect(live.classList.contains('shown')).toBe(true);
    expect(canvas.classList.contains('shown')).toBe(false);
    expect(disegnatiFrame).toEqual([]);
    expect(logLines().reverse()).toEqual(['canale frame aperto', 'canvas -> 1280x720', 'sorgente 1280x720 @12fps']);

    // A bad frame is logged and the next one of another size re-tunes the cap.
    jpeg(ws);
    FakeDecoder.pending.shift()?.reject(new Error('dati JPEG corrotti'));
    await settle();
    expect(logLines()[0]).toBe('decode frame fallito: dati JPEG corrotti');
    jpeg(ws);
    FakeDecoder.pending.shift()?.resolve({ width: 1920, height: 1080 });
    await vi.waitFor(() => expect(generata.scritti).toHaveLength(2));
    expect(logLines()[0]).toBe('canvas -> 1920x1080');
    expect(caps).toEqual([2_764_800, 6_000_000]);

    // At stop the track ends and the canvas shows the last picture sent; later frames reach only the canvas.
    sorgente.stopSessionStream();
    expect(generata.stopped).toBe(true);
    expect(live.classList.contains('shown')).toBe(false);
    expect(canvas.classList.contains('shown')).toBe(true);
    expect(disegnatiFrame).toHaveLength(1);
    expect(disegnatiFrame[0].timestamp).toBe(generata.scritti[1].timestamp);
    expect(disegnatiFrame[0].closed).toBe(true);
    jpeg(ws);
    FakeDecoder.pending.shift()?.resolve({ width: 1920, height: 1080 });
    await vi.waitFor(() => expect(disegnatiFrame).toHaveLength(2));
    expect(generata.scritti).toHaveLength(2);
  });

  test('the frame channel closing mid-session: the last picture is sent again; the stop button repeats nothing', async () => {
    const { ws, generata } = await avviaDiretta();
    // The new picture is fed again a few times, then the closed channel's repetition goes on.
    await new Promise((r) => setTimeout(r, (RIFINITURA_FRAME + 4) * RIFINITURA_MS));
    expect(generata.scritti).toHaveLength(1 + RIFINITURA_FRAME);
    vi.useFakeTimers();
    ws.serverClose();
    expect(logLines()[0]).toBe('canale frame chiuso');
    await vi.advanceTimersByTimeAsync(2000);
    expect(generata.scritti).toHaveLength(3 + RIFINITURA_FRAME);
    expect(generata.scritti.at(-1)!.timestamp).toBeGreaterThan(generata.scritti.at(-2)!.timestamp);
    sorgente.stopSessionStream();
    await vi.advanceTimersByTimeAsync(2000);
    expect(generata.scritti).toHaveLength(3 + RIFINITURA_FRAME);

    // A later session closed by the stop button: the closing socket starts no repetition.
    const seconda = await avviaDirettaDiNuovo();
    sorgente.chiudiCanaleFrame();
    await vi.advanceTimersByTimeAsync(2000);
    expect(seconda.scritti).toHaveLength(1);
  });

  async function avviaDirettaDiNuovo() {
    FakeWebSocket.instances = [];
    vi.useRealTimers();
    const { generata } = await avviaDiretta();
    await vi.waitFor(() => expect(generata.scritti).toHaveLength(1));
    vi.useFakeTimers();
    return generata;
  }

  test('a start that fails before the first frame ends the generated track', async () => {
    compat().checked = true;
    const avvio = sorgente.avviaCattura().catch((e: Error) => e.message);
    await vi.waitFor(() => expect(FakeWebSocket.instances).toHaveLength(1));
    FakeWebSocket.latest().fail();
    expect(await avvio).toBe('Impossibile connettersi al backend di cattura');
    expect(FakeGenerator.instances[0].stopped).toBe(true);
  });
});

describe('operator capture requests', () => {
  class TrackVincolata extends FakeTrack {
    vincoli: MediaTrackConstraints[] = [];
    larghezza = 1920;
    override async applyConstraints(c: MediaTrackConstraints): Promise<void> {
      this.vincoli.push(c);
      const max = (c.width as ConstrainULongRange | undefined)?.max;
      this.larghezza = max ?? 1920;
    }
    override getSettings(): MediaTrackSettings {
      return { width: this.larghezza, height: Math.round((this.larghezza * 9) / 16), frameRate: 12, displaySurface: 'monitor' };
    }
  }

  test('native path: the track is constrained; the same width twice acts once; after stop it acts again', async () => {
    const track = new TrackVincolata();
    capture.next = async () => new FakeStream([track]);
    await sorgente.avviaCattura();
    await sorgente.applyCaptureConfig({ k: 'cfg', mode: 'fit', w: 1279.6 });
    await sorgente.applyCaptureConfig({ k: 'cfg', mode: 'fit', w: 1280 });
    expect(track.vincoli).toEqual([{ width: { max: 1280 }, frameRate: 12 }]);
    expect(logLines()[0]).toBe('risoluzione nativa -> 1280x720');
    expect(caps).toEqual([2_764_800]);

    await sorgente.applyCaptureConfig({ k: 'cfg', mode: 'native', w: 1280 });
    expect(track.vincoli.at(-1)).toEqual({ frameRate: 12 });
    expect(host.commands()).not.toContain('set_capture_width');

    sorgente.stopSessionStream();
    capture.next = async () => new FakeStream([track]);
    await sorgente.avviaCattura();
    await sorgente.applyCaptureConfig({ k: 'cfg', mode: 'native' });
    expect(track.vincoli).toHaveLength(3);
  });

  test('host pipeline: set_capture_width with 1280 for 0 or junk, 0 for native, errors logged', async () => {
    compat().checked = true;
    const avvio = sorgente.avviaCattura();
    await primoFrame();
    await avvio;
    await sorgente.applyCaptureConfig({ k: 'cfg', w: 0 });
    await sorgente.applyCaptureConfig({ k: 'cfg', w: 'abc' });
    await sorgente.applyCaptureConfig({ k: 'cfg', mode: 'native', w: 1500 });
    host.failures.set_capture_width = 'argomento non valido';
    await sorgente.applyCaptureConfig({ k: 'cfg', w: '1024' });
    expect(host.calls.filter(([c]) => c === 'set_capture_width')).toEqual([
      ['set_capture_width', { width: 1280 }],
      ['set_capture_width', { width: 0 }],
      ['set_capture_width', { width: 1024 }],
    ]);
    expect(logLines().slice(0, 3)).toEqual([
      'set_capture_width: argomento non valido',
      'risoluzione: nativa del client',
      'risoluzione: adattata a 1280px',
    ]);
  });
});

describe('compatibility choice', () => {
  test('stored as "1"/"0" under its own key; any other stored value means native capture', () => {
    compat().click();
    expect(localStorage.getItem('veltra.compatCapture')).toBe('1');
    expect(logLines()[0]).toBe('dalla prossima sessione: cattura in modalità compatibile');
    compat().click();
    expect(localStorage.getItem('veltra.compatCapture')).toBe('0');
    expect(logLines()[0]).toBe('dalla prossima sessione: cattura nativa');

    for (const [salvato, spuntata] of [['1', true], ['0', false], ['true', false]] as const) {
      loadPage();
      localStorage.setItem('veltra.compatCapture', salvato);
      nuovaSorgente().collegaCompatibilita();
      expect([salvato, compat().checked]).toEqual([salvato, spuntata]);
    }
  });
});

describe("the shared screen's size from its first frame", () => {
  /** A track whose copies feed a stream of frames of the given size (or never, with null). */
  function tracciaConFrame(misura: { width: number; height: number } | null) {
    const copie: { fermata: boolean }[] = [];
    let annullati = 0;
    class Processore {
      readable: ReadableStream<unknown>;
      constructor() {
        this.readable = new ReadableStream({
          start(c) {
            if (misura) c.enqueue({ displayWidth: misura.width, displayHeight: misura.height, close: () => undefined });
          },
          cancel() {
            annullati++;
          },
        });
      }
    }
    vi.stubGlobal('MediaStreamTrackProcessor', Processore);
    const track = {
      clone() {
        const copia = { fermata: false, stop: () => void (copia.fermata = true) };
        copie.push(copia);
        return copia;
      },
    } as unknown as MediaStreamTrack;
    return { track, copie, annullati: () => annullati };
  }

  afterEach(() => vi.unstubAllGlobals());

  test.each([
    ['a frame arrives: its size', { width: 1280, height: 1024 }, 1000, { width: 1280, height: 1024 }],
    ['no frame in time: nothing measured', null, 20, null],
  ])('%s; the copy read is stopped, the shared track is not', async (_, frame, attesa, atteso) => {
    const t = tracciaConFrame(frame);
    expect(await misuraDalPrimoFrame(t.track, attesa)).toEqual(atteso);
    expect(t.copie).toEqual([{ fermata: true, stop: expect.any(Function) }]);
    expect(t.annullati()).toBe(1);
  });

  test('without frame access nothing is measured and the track is not copied', async () => {
    const track = { clone: vi.fn() } as unknown as MediaStreamTrack;
    expect(await misuraDalPrimoFrame(track)).toBeNull();
    expect(track.clone).not.toHaveBeenCalled();
  });
});
