/**
 * Test doubles for the page's peers: the host's command call, the signaling
 * WebSocket, screen capture and the peer connection. Each test loads the real
 * document and a fresh copy of the page modules on top of these.
 */
import { vi } from 'vitest';
import pageHtml from '../../index.html?raw';

/** Puts the page's own markup (without its scripts) into the test document. */
export function loadPage(): void {
  const doc = new DOMParser().parseFromString(pageHtml, 'text/html');
  for (const script of doc.querySelectorAll('script')) script.remove();
  document.title = doc.title;
  document.head.innerHTML = doc.head.innerHTML;
  document.body.innerHTML = doc.body.innerHTML;
  document.body.className = '';
  document.documentElement.removeAttribute('style');
}

export type HostCall = [command: string, args: Record<string, unknown>];

/** The host's command call: records every call; answers from `answers`, rejects from `failures`. */
export class FakeHost {
  calls: HostCall[] = [];
  answers: Record<string, unknown> = {};
  failures: Record<string, string> = {};

  install(): this {
    Object.defineProperty(window, 'veltraHost', {
      configurable: true,
      value: {
        invoke: (command: string, args: Record<string, unknown> = {}) => {
          this.calls.push([command, args]);
          if (command in this.failures) return Promise.reject(this.failures[command]);
          return Promise.resolve(this.answers[command] ?? null);
        },
      },
    });
    return this;
  }

  commands(): string[] {
    return this.calls.map(([command]) => command);
  }
}

/** A WebSocket driven by the test: `open`, `receive`, `fail`, `serverClose`. */
export class FakeWebSocket extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static instances: FakeWebSocket[] = [];

  readyState = FakeWebSocket.CONNECTING;
  sent: string[] = [];

  constructor(readonly url: string) {
    super();
    FakeWebSocket.instances.push(this);
  }

  static latest(): FakeWebSocket {
    const ws = FakeWebSocket.instances.at(-1);
    if (!ws) throw new Error('no socket was opened');
    return ws;
  }

  send(data: string): void {
    if (this.readyState !== FakeWebSocket.OPEN) throw new Error('InvalidStateError');
    this.sent.push(data);
  }

  /** The page closed it; the close event follows asynchronously, as in a browser. */
  close(): void {
    if (this.readyState >= FakeWebSocket.CLOSING) return;
    this.readyState = FakeWebSocket.CLOSING;
    setTimeout(() => this.serverClose(), 0);
  }

  messages(): Record<string, unknown>[] {
    return this.sent.map((text) => JSON.parse(text) as Record<string, unknown>);
  }

  open(): void {
    this.readyState = FakeWebSocket.OPEN;
    this.dispatchEvent(new Event('open'));
  }

  receive(message: unknown): void {
    const data = typeof message === 'string' ? message : JSON.stringify(message);
    this.dispatchEvent(new MessageEvent('message', { data }));
  }

  /** A connection that cannot be made: error, then close. */
  fail(): void {
    this.dispatchEvent(new Event('error'));
    this.serverClose();
  }

  serverClose(): void {
    if (this.readyState === FakeWebSocket.CLOSED) return;
    this.readyState = FakeWebSocket.CLOSED;
    this.dispatchEvent(new Event('close'));
  }
}

export class FakeTrack extends EventTarget {
  readonly kind = 'video';
  stopped = false;
  contentHint = '';
  constructor(private readonly settings: MediaTrackSettings = { width: 1920, height: 1080, frameRate: 12, displaySurface: 'monitor' }) {
    super();
  }
  stop(): void {
    this.stopped = true;
  }
  getSettings(): MediaTrackSettings {
    return this.settings;
  }
  async applyConstraints(_constraints?: MediaTrackConstraints): Promise<void> {}
  /** The user stopped sharing with the browser's own control. */
  end(): void {
    this.dispatchEvent(new Event('ended'));
  }
}

/** A stream of fake tracks; a real MediaStream for the DOM (a video element takes it as srcObject). */
export class FakeStream extends MediaStream {
  constructor(readonly tracks: FakeTrack[]) {
    super();
  }
  override getTracks(): MediaStreamTrack[] {
    return this.tracks as unknown as MediaStreamTrack[];
  }
  override getVideoTracks(): MediaStreamTrack[] {
    return this.getTracks().filter((t) => t.kind === 'video');
  }
}

/** Screen capture: each call answers with `next()` (a fresh one-track stream by default). */
export class FakeScreenCapture {
  calls = 0;
  /** The options of the last call. */
  options: unknown = null;
  streams: FakeStream[] = [];
  next: () => Promise<FakeStream> = async () => new FakeStream([new FakeTrack()]);

  install(): this {
    Object.defineProperty(navigator, 'mediaDevices', {
      configurable: true,
      value: {
        getDisplayMedia: async (options: unknown) => {
          this.calls += 1;
          this.options = options;
          const stream = await this.next();
          this.streams.push(stream);
          return stream;
        },
      },
    });
    return this;
  }
}

export class FakeDataChannel extends EventTarget {
  readyState: RTCDataChannelState = 'connecting';
  binaryType = 'blob';
  bufferedAmount = 0;
  bufferedAmountLowThreshold = 0;
  sent: unknown[] = [];
  constructor(readonly label: string) {
    super();
  }
  send(data: unknown): void {
    this.sent.push(data);
  }
  open(): void {
    this.readyState = 'open';
    this.dispatchEvent(new Event('open'));
  }
  close(): void {
    if (this.readyState === 'closed') return;
    this.readyState = 'closed';
    this.dispatchEvent(new Event('close'));
  }
}

/** An RTP sender that keeps its parameters; `setParameters` fails with `rejectParameters` when set. */
export class FakeSender {
  parameters: { encodings: Record<string, unknown>[]; degradationPreference?: string } = { encodings: [] };
  rejectParameters: string | null = null;
  constructor(readonly track: unknown) {}
  getParameters(): FakeSender['parameters'] {
    return structuredClone(this.parameters);
  }
  async setParameters(p: FakeSender['parameters']): Promise<void> {
    if (this.rejectParameters) throw new Error(this.rejectParameters);
    this.parameters = structuredClone(p);
  }
}

export class FakeTransceiver {
  codecPreferences: { mimeType: string }[] | null = null;
  constructor(readonly sender: FakeSender) {}
  setCodecPreferences(codecs: { mimeType: string }[]): void {
    this.codecPreferences = codecs;
  }
}

function description(type: RTCSdpType, sdp: string) {
  return { type, sdp, toJSON: () => ({ type, sdp }) };
}

export class FakePeerConnection extends EventTarget {
  static instances: FakePeerConnection[] = [];
  /** When set, setRemoteDescription rejects with this message. */
  static rejectRemote: string | null = null;

  localDescription: ReturnType<typeof description> | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  connectionState: RTCPeerConnectionState = 'new';
  iceConnectionState: RTCIceConnectionState = 'new';
  tracks: unknown[] = [];
  transceivers: FakeTransceiver[] = [];
  channels: FakeDataChannel[] = [];
  /** What getStats answers: a list of reports. */
  stats: Record<string, unknown>[] = [];
  candidates: RTCIceCandidateInit[] = [];
  closed = false;

  constructor(readonly config: RTCConfiguration) {
    super();
    FakePeerConnection.instances.push(this);
  }

  static latest(): FakePeerConnection {
    const pc = FakePeerConnection.instances.at(-1);
    if (!pc) throw new Error('no peer connection was built');
    return pc;
  }

  channel(label: string): FakeDataChannel {
    const ch = this.channels.find((c) => c.label === label);
    if (!ch) throw new Error(`no channel ${label}`);
    return ch;
  }

  addTrack(track: unknown): FakeSender {
    this.tracks.push(track);
    const sender = new FakeSender(track);
    this.transceivers.push(new FakeTransceiver(sender));
    return sender;
  }
  getTransceivers(): FakeTransceiver[] {
    return this.transceivers;
  }
  createDataChannel(label: string): FakeDataChannel {
    const ch = new FakeDataChannel(label);
    this.channels.push(ch);
    return ch;
  }
  async createOffer(): Promise<RTCSessionDescriptionInit> {
    return { type: 'offer', sdp: 'v=0 offerta' };
  }
  async setLocalDescription(d: RTCSessionDescriptionInit): Promise<void> {
    this.localDescription = description(d.type, d.sdp ?? '');
  }
  async setRemoteDescription(d: RTCSessionDescriptionInit): Promise<void> {
    if (FakePeerConnection.rejectRemote) throw new Error(FakePeerConnection.rejectRemote);
    this.remoteDescription = d;
  }
  async addIceCandidate(c: RTCIceCandidateInit): Promise<void> {
    this.candidates.push(c);
  }
  async getStats(): Promise<Map<string, unknown>> {
    return new Map(this.stats.map((r, i) => [String(r.id ?? i), r]));
  }
  /** One local candidate line, or null for the end of gathering. */
  gather(line: string | null): void {
    const candidate = line === null ? null : { candidate: line, toJSON: () => ({ candidate: line, sdpMid: '0', sdpMLineIndex: 0 }) };
    this.dispatchEvent(Object.assign(new Event('icecandidate'), { candidate }));
  }
  setConnectionState(state: RTCPeerConnectionState): void {
    this.connectionState = state;
    this.dispatchEvent(new Event('connectionstatechange'));
  }
  close(): void {
    this.closed = true;
    this.connectionState = 'closed';
  }
}

/** The single 1920 × 1080 screen that the default fake capture shares. */
export const SCHERMO_PRINCIPALE = { x: 0, y: 0, width: 1920, height: 1080, name: 'Schermo 1', primary: true, matched: false };

/** Installs every fake, forgets earlier instances and loads the page's markup. */
export function setUpPage(): { host: FakeHost; capture: FakeScreenCapture } {
  vi.resetModules();
  FakeWebSocket.instances = [];
  FakePeerConnection.instances = [];
  FakePeerConnection.rejectRemote = null;
  vi.stubGlobal('WebSocket', FakeWebSocket);
  vi.stubGlobal('RTCPeerConnection', FakePeerConnection);
  localStorage.clear();
  loadPage();
  const host = new FakeHost().install();
  // The host recognises the shared screen by its size.
  host.answers.use_monitor_for_size = {
    scelto: { ...SCHERMO_PRINCIPALE, matched: true },
    candidati: [],
    tutti: [SCHERMO_PRINCIPALE],
  };
  return { host, capture: new FakeScreenCapture().install() };
}

/** Lets pending promise chains and zero-delay timers run. */
export function settle(ms = 0): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function text(id: string): string {
  return document.getElementById(id)?.textContent ?? '';
}

export function status(): { text: string; kind: string | undefined } {
  const el = document.getElementById('status');
  return { text: el?.textContent ?? '', kind: el?.dataset.s };
}

/** Log lines without their time of day, newest first. */
export function logLines(): string[] {
  return text('log')
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => l.slice(l.indexOf('  ') + 2));
}
