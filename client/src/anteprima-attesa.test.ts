import { beforeEach, describe, expect, test, vi } from 'vitest';
import { AnteprimaInAttesa, FPS_ATTESA, LARGHEZZA_ATTESA, PERIODO_ATTESA_MS } from './anteprima-attesa';

/** A track whose copies are read through the fake processor below. */
class Traccia {
  readyState: 'live' | 'ended' = 'live';
  vincoli: MediaTrackConstraints[] = [];
  copie: Traccia[] = [];
  constructor(private constraints: MediaTrackConstraints = { frameRate: 12 }) {}
  getConstraints(): MediaTrackConstraints {
    return this.constraints;
  }
  async applyConstraints(c: MediaTrackConstraints): Promise<void> {
    this.vincoli.push(c);
    this.constraints = c;
  }
  clone(): Traccia {
    const copia = new Traccia();
    this.copie.push(copia);
    return copia;
  }
  stop(): void {
    this.readyState = 'ended';
  }
}

class Frame {
  closed = false;
  constructor(
    readonly displayWidth: number,
    readonly displayHeight: number,
  ) {}
  close(): void {
    this.closed = true;
  }
}

/** The frames of each copy, written by the test. */
let scrittori: Map<Traccia, WritableStreamDefaultWriter<Frame>>;
class Processore {
  readonly readable: ReadableStream<Frame>;
  constructor({ track }: { track: Traccia }) {
    const { readable, writable } = new TransformStream<Frame, Frame>();
    this.readable = readable;
    scrittori.set(track, writable.getWriter());
  }
}

let video: HTMLVideoElement;
let canvas: HTMLCanvasElement;
let disegni: number[][];
let ora: number;

function anteprima(g: object = { MediaStreamTrackProcessor: Processore }): AnteprimaInAttesa {
  return new AnteprimaInAttesa({ video, canvas }, g, () => ora);
}

/** A real MediaStream for the video element, holding the fake track. */
class Flusso extends MediaStream {
  constructor(private readonly traccia: Traccia) {
    super();
  }
  override getVideoTracks(): MediaStreamTrack[] {
    return [this.traccia as unknown as MediaStreamTrack];
  }
}

function flusso(track: Traccia): MediaStream {
  const stream = new Flusso(track);
  video.srcObject = stream;
  video.classList.add('shown');
  return stream;
}

async function arriva(track: Traccia, w: number, h: number, ms: number): Promise<Frame> {
  ora = ms;
  const frame = new Frame(w, h);
  await scrittori.get(track.copie.at(-1)!)!.write(frame);
  await vi.waitFor(() => expect(frame.closed).toBe(true));
  return frame;
}

beforeEach(() => {
  scrittori = new Map();
  disegni = [];
  ora = 0;
  document.body.innerHTML = '<canvas id="preview" class="preview"></canvas><video id="preview-live" class="preview"></video>';
  canvas = document.getElementById('preview') as HTMLCanvasElement;
  video = document.getElementById('preview-live') as HTMLVideoElement;
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
    () => ({ drawImage: (_f: unknown, ...a: number[]) => void disegni.push(a) }) as unknown as CanvasRenderingContext2D,
  );
});

describe('AnteprimaInAttesa', () => {
  test('native capture: slowed and narrowed while waiting, a picture a second in the canvas, all back when an operator arrives', async () => {
    const track = new Traccia({ frameRate: 12, width: { max: 1280 } });
    const stream = flusso(track);
    const a = anteprima();
    await a.attendi(stream, true);
    expect(track.vincoli).toEqual([{ width: { max: LARGHEZZA_ATTESA }, frameRate: FPS_ATTESA }]);
    expect(video.srcObject).toBeNull();
    expect(video.classList.contains('shown')).toBe(false);
    expect(canvas.classList.contains('shown')).toBe(true);

    await arriva(track, 1920, 1080, 0);
    await arriva(track, 1920, 1080, PERIODO_ATTESA_MS - 1); // too soon: not drawn
    await arriva(track, 320, 200, PERIODO_ATTESA_MS);
    expect(disegni).toEqual([
      [0, 0, LARGHEZZA_ATTESA, 360],
      [0, 0, 320, 200],
    ]);
    expect([canvas.width, canvas.height]).toEqual([320, 200]);

    await a.riprendi();
    expect(track.vincoli.at(-1)).toEqual({ frameRate: 12, width: { max: 1280 } });
    expect(video.srcObject).toBe(stream);
    expect(video.classList.contains('shown')).toBe(true);
    expect(canvas.classList.contains('shown')).toBe(false);
    expect([canvas.width, canvas.height]).toEqual([300, 150]);
    expect(track.copie[0].readyState).toBe('ended');
    expect(a.attiva).toBe(false);

    // The operator left: waiting again, on a fresh copy.
    await a.attendi(stream, true);
    expect(track.copie).toHaveLength(2);
    expect(a.attiva).toBe(true);
  });

  test('host pipeline: the rate is the host’s; the stop leaves the canvas as it was, without the video back', async () => {
    const track = new Traccia();
    const stream = flusso(track);
    canvas.width = 1280;
    canvas.height = 720;
    const a = anteprima();
    await a.attendi(stream, false);
    expect(track.vincoli).toEqual([]);
    await arriva(track, 1280, 720, 5);
    expect(disegni).toEqual([[0, 0, LARGHEZZA_ATTESA, 360]]);

    a.ferma();
    expect([canvas.width, canvas.height, canvas.classList.contains('shown')]).toEqual([1280, 720, false]);
    expect(video.srcObject).toBeNull();
    expect(track.copie[0].readyState).toBe('ended');
    // Nothing left to resume.
    await a.riprendi();
    expect(video.srcObject).toBeNull();
  });

  test.each([
    ['no frame reader in the browser', {}, true],
    ['the preview is not the stream (canvas route)', { MediaStreamTrackProcessor: Processore }, false],
  ])('nothing changes: %s', async (_caso, g, mostrato) => {
    const track = new Traccia();
    const stream = flusso(track);
    if (!mostrato) video.srcObject = null;
    const a = anteprima(g);
    await a.attendi(stream, true);
    expect(a.attiva).toBe(false);
    expect(track.vincoli).toEqual([]);
    expect(track.copie).toEqual([]);
  });

  test('a stop while the capture is being slowed drops the wait', async () => {
    const track = new Traccia();
    const stream = flusso(track);
    const a = anteprima();
    const attesa = a.attendi(stream, true);
    a.ferma();
    await attesa;
    expect(a.attiva).toBe(false);
    expect(track.copie).toEqual([]);
    expect(video.srcObject).toBe(stream);
  });
});
