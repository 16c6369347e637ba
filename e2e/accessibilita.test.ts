// The assistance page passes axe-core's WCAG 2.2 A and AA rules in every state the user meets:
// ready, waiting for the operator, an operator whose connection does not start, connected, control
// granted, the operator asking for a file, the receipt, an error. The diagnostics panel is open
// throughout. The built page runs in a headless Chromium, laid out and painted (so
// colour contrast is measured on what is drawn), with the host, the screen capture, the signaling
// server and the peer connection stood in for and driven by the test.
// The operator console passes the same rules in every state the operator meets: the login, the
// entry form, waiting for the customer, connected, control granted, a file request, the customer
// gone, an error; its files are served as they are, with the service's answers, the signaling
// socket and the peer connection stood in for.
import { createRequire } from 'node:module';
import { existsSync, readFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { PAGE_DIST, PAGE_URL, serveBuiltPage } from './harness/built-page';
import { CHROMIUM, ROOT } from './harness/paths';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const WCAG_22_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa'];

/**
 * Runs before the page's script. The stand-ins keep what the test needs on `window.__prova`:
 * the last signaling socket (to make the server speak) and the last peer connection (to connect
 * it and make the operator's channels speak).
 */
function standIns(): void {
  const prova: Record<string, unknown> = {};
  (window as any).__prova = prova;
  (window as any).veltraHost = {
    invoke: async (command: string) => {
      const screen = { x: 0, y: 0, width: 1920, height: 1080, name: 'Schermo', primary: true, matched: true };
      if (command === 'use_monitor_for_size') return { scelto: screen, candidati: [], tutti: [screen] };
      if (command === 'riepilogo_chiudi') {
        return {
          percorso: '/home/anna/Scaricati/Brelvane/riepilogo-2026-12-18-101500-123456.txt',
          testo: 'Riepilogo della sessione di assistenza\nCodice sessione 123456\n\n18/12/2026 10:15:00  L’operatore si è collegato.',
        };
      }
      return null;
    },
  };
  Object.defineProperty(navigator, 'mediaDevices', {
    value: {
      getDisplayMedia: async () => {
        const canvas = document.createElement('canvas');
        canvas.width = 64;
        canvas.height = 36;
        canvas.getContext('2d')!.fillRect(0, 0, 64, 36);
        const stream = canvas.captureStream(12);
        const track = stream.getVideoTracks()[0];
        track.getSettings = () => ({ displaySurface: 'monitor', width: 1920, height: 1080, frameRate: 12 }) as MediaTrackSettings;
        return stream;
      },
    },
  });
  class Signaling extends EventTarget {
    static OPEN = 1;
    readyState = 0;
    constructor(readonly url: string) {
      super();
      prova.ws = this;
      setTimeout(() => {
        this.readyState = 1;
        this.dispatchEvent(new Event('open'));
      }, 0);
    }
    send(text: string): void {
      if (JSON.parse(text).t !== 'hello') return;
      setTimeout(() => this.receive({ t: 'welcome', iceServers: [], peerPresent: false }), 0);
    }
    receive(message: unknown): void {
      this.dispatchEvent(new MessageEvent('message', { data: JSON.stringify(message) }));
    }
    close(): void {
      if (this.readyState === 3) return;
      this.readyState = 3;
      this.dispatchEvent(new Event('close'));
    }
  }
  (window as any).WebSocket = Signaling;
  class Channel extends EventTarget {
    readyState = 'connecting';
    binaryType = 'blob';
    bufferedAmount = 0;
    bufferedAmountLowThreshold = 0;
    constructor(readonly label: string) {
      super();
    }
    send(): void {}
    open(): void {
      this.readyState = 'open';
      this.dispatchEvent(new Event('open'));
    }
    receive(message: unknown): void {
      this.dispatchEvent(new MessageEvent('message', { data: JSON.stringify(message) }));
    }
    close(): void {
      this.readyState = 'closed';
    }
  }
  class Peer extends EventTarget {
    connectionState = 'new';
    iceConnectionState = 'new';
    localDescription: unknown = null;
    remoteDescription: unknown = null;
    channels: Record<string, Channel> = {};
    constructor() {
      super();
      prova.pc = this;
    }
    addTrack(track: unknown) {
      let parameters: Record<string, unknown> = { encodings: [{}] };
      return { track, getParameters: () => parameters, setParameters: async (p: Record<string, unknown>) => void (parameters = p) };
    }
    getTransceivers() {
      return [];
    }
    createDataChannel(label: string) {
      return (this.channels[label] = new Channel(label));
    }
    async createOffer() {
      return { type: 'offer', sdp: 'v=0' };
    }
    async setLocalDescription(d: { type: string; sdp: string }) {
      this.localDescription = { ...d, toJSON: () => d };
    }
    async setRemoteDescription(d: unknown) {
      this.remoteDescription = d;
    }
    async addIceCandidate() {}
    async getStats() {
      return new Map();
    }
    connect(): void {
      this.connectionState = 'connected';
      this.dispatchEvent(new Event('connectionstatechange'));
      for (const c of Object.values(this.channels)) c.open();
    }
    close(): void {
      this.connectionState = 'closed';
    }
  }
  (window as any).RTCPeerConnection = Peer;
}

let browser: Browser;
beforeAll(async () => {
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, chromiumSandbox: false });
});
afterAll(async () => {
  await browser?.close();
});

interface Violazione {
  id: string;
  impact: string | null;
  help: string;
  nodes: string[];
}

/** axe-core's WCAG 2.2 A/AA violations on the page as it is now. */
async function violazioni(page: Page): Promise<Violazione[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: AXE_SOURCE });
  return page.evaluate(async (tags) => {
    const risultato = await (window as any).axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return risultato.violations.map((v: any) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n: any) => `${n.target.join(' ')}: ${n.failureSummary}`),
    }));
  }, WCAG_22_AA);
}

const segnale = (page: Page, message: unknown) => page.evaluate((m) => (window as any).__prova.ws.receive(m), message);

/** Each state, reached from the previous one. */
const stati: { stato: string; porta: (page: Page) => Promise<void> }[] = [
  {
    stato: 'start',
    porta: async (page) => {
      await page.waitForFunction(() => document.getElementById('status')?.textContent === 'Pronto. Premi "Avvia sessione".');
      await page.click('.diag summary');
    },
  },
  {
    stato: 'waiting',
    porta: async (page) => {
      await page.click('#start');
      await page.waitForFunction(() => document.getElementById('credenziali-nota')?.textContent === "Comunica questi due numeri all'operatore");
      await page.click('#toggle-pin');
    },
  },
  {
    stato: 'no connection 30 s after the join',
    porta: async (page) => {
      await segnale(page, { t: 'peer-joined', operatorName: 'Mario Rossi', helpdeskName: 'Assistenza Rossi Srl' });
      await page.waitForFunction(() => (window as any).__prova.pc?.channels.file);
      await page.clock.fastForward(30_000);
      await page.waitForFunction(() => !document.getElementById('aiuto-connessione')?.hidden);
    },
  },
  {
    stato: 'connected',
    porta: async (page) => {
      await page.evaluate(() => (window as any).__prova.pc.connect());
      await page.waitForFunction(() => document.getElementById('status')?.textContent === 'Operatore connesso');
    },
  },
  {
    stato: 'control granted',
    porta: async (page) => {
      await page.check('#allowControl');
      await page.waitForFunction(() => !document.getElementById('controllo-attivo')?.hidden);
    },
  },
  {
    stato: 'file request',
    porta: async (page) => {
      await page.evaluate(() => (window as any).__prova.pc.channels.file.receive({ k: 'pick' }));
      await page.waitForFunction(() => !document.getElementById('file-ask')?.hidden);
    },
  },
  {
    stato: 'receipt',
    porta: async (page) => {
      await segnale(page, { t: 'peer-left' });
      await page.waitForFunction(() => !document.getElementById('riepilogo-salvato')?.hidden);
      await page.click('#riepilogo summary');
    },
  },
  {
    stato: 'error',
    porta: async (page) => {
      await page.evaluate(() => (window as any).__prova.ws.close());
      await page.waitForFunction(() => document.getElementById('status')?.textContent === 'Signaling disconnesso');
    },
  },
];

describe('accessibility (axe-core, WCAG 2.2 AA)', () => {
  test('no violation in any state of a session', { timeout: 60_000 }, async () => {
    expect(existsSync(join(PAGE_DIST, 'index.html')), `built page in ${PAGE_DIST}`).toBe(true);
    const context = await browser.newContext({ viewport: { width: 520, height: 690 }, locale: 'it-IT' });
    try {
      await context.addInitScript(standIns);
      await context.clock.install();
      await serveBuiltPage(context);
      const page = await context.newPage();
      await page.goto(PAGE_URL);
      const trovate: Record<string, Violazione[]> = {};
      for (const { stato, porta } of stati) {
        await porta(page);
        // Transitions (the session frame's 0.2 s) end before colours are measured.
        await page.waitForTimeout(300);
        trovate[stato] = await violazioni(page);
      }
      expect(trovate).toEqual(Object.fromEntries(stati.map(({ stato }) => [stato, []])));
    } finally {
      await context.close();
    }
  });
});

// ---------------------------------------------------------------------------------------------
// The operator console
// ---------------------------------------------------------------------------------------------

const CONSOLE_DIR = join(ROOT, 'tools', 'console');
const CONSOLE_ORIGIN = 'http://console.test';

/** The console's files as the service serves them, and the service's login answers (accounts on). */
async function serveConsole(context: BrowserContext): Promise<void> {
  const types: Record<string, string> = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };
  let dentro = false;
  await context.route(`${CONSOLE_ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    const json = (body: unknown) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
    if (path === '/api/sessione') return json(dentro ? { accesso: 'accounts', utente: 'mrossi', nome: 'Mario Rossi' } : { accesso: 'accounts' });
    if (path === '/api/accesso') return (dentro = true), json({ utente: 'mrossi', nome: 'Mario Rossi' });
    if (path === '/api/uscita') return (dentro = false), json({});
    const file = join(CONSOLE_DIR, path === '/' ? 'index.html' : path);
    if (!file.startsWith(CONSOLE_DIR) || !existsSync(file)) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ status: 200, contentType: types[extname(file)] ?? 'application/octet-stream', body: readFileSync(file) });
  });
}

/**
 * Runs before the console's script: a signaling socket and a peer connection the test drives
 * through `window.__console` (`ws`, the last socket; `pc`, the last peer; `allHello`, the answer
 * to the next "hello").
 */
function consoleStandIns(): void {
  const prova: Record<string, any> = { allHello: { t: 'welcome', iceServers: [], peerPresent: false } };
  (window as any).__console = prova;
  /** Fires both the listeners and the `on…` handler, as the browser does. */
  const emit = (target: any, event: Event) => {
    target.dispatchEvent(event);
    target[`on${event.type}`]?.(event);
  };
  class Signaling extends EventTarget {
    static OPEN = 1;
    readyState = 0;
    constructor(readonly url: string) {
      super();
      prova.ws = this;
      setTimeout(() => {
        this.readyState = 1;
        emit(this, new Event('open'));
      }, 0);
    }
    send(text: string): void {
      if (JSON.parse(text).t === 'hello') setTimeout(() => this.receive(prova.allHello), 0);
    }
    receive(message: unknown): void {
      emit(this, new MessageEvent('message', { data: JSON.stringify(message) }));
    }
    close(): void {
      if (this.readyState === 3) return;
      this.readyState = 3;
      emit(this, new Event('close'));
    }
  }
  (window as any).WebSocket = Signaling;
  class Channel extends EventTarget {
    readyState = 'open';
    binaryType = 'blob';
    bufferedAmount = 0;
    bufferedAmountLowThreshold = 0;
    constructor(readonly label: string) {
      super();
    }
    send(): void {}
    receive(message: unknown): void {
      emit(this, new MessageEvent('message', { data: JSON.stringify(message) }));
    }
    close(): void {
      this.readyState = 'closed';
    }
  }
  class Peer extends EventTarget {
    connectionState = 'new';
    iceConnectionState = 'new';
    localDescription: any = null;
    remoteDescription: unknown = null;
    channels: Record<string, Channel> = {};
    constructor() {
      super();
      prova.pc = this;
    }
    async setRemoteDescription(d: unknown) {
      this.remoteDescription = d;
    }
    async createAnswer() {
      return { type: 'answer', sdp: 'v=0' };
    }
    async setLocalDescription(d: { type: string; sdp: string }) {
      this.localDescription = { ...d, toJSON: () => d };
    }
    async addIceCandidate() {}
    /** The customer's picture, its two channels, and the connection up. */
    connect(): void {
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 360;
      const g = canvas.getContext('2d')!;
      g.fillStyle = '#336699';
      g.fillRect(0, 0, 640, 360);
      const stream = canvas.captureStream(5);
      emit(this, Object.assign(new Event('track'), { track: stream.getVideoTracks()[0], streams: [stream] }));
      for (const label of ['input', 'file']) {
        const channel = (this.channels[label] = new Channel(label));
        emit(this, Object.assign(new Event('datachannel'), { channel }));
        emit(channel, new Event('open'));
      }
      this.iceConnectionState = 'connected';
      emit(this, new Event('iceconnectionstatechange'));
      this.connectionState = 'connected';
      emit(this, new Event('connectionstatechange'));
    }
    close(): void {
      this.connectionState = 'closed';
    }
  }
  (window as any).RTCPeerConnection = Peer;
}

const testoDi = (page: Page, id: string, testo: string) =>
  page.waitForFunction(([i, t]) => document.getElementById(i)?.textContent === t, [id, testo] as const);
const dalCliente = (page: Page, message: unknown) => page.evaluate((m) => (window as any).__console.ws.receive(m), message);

/** Each state of the console, reached from the previous one. */
const statiConsole: { stato: string; porta: (page: Page) => Promise<void> }[] = [
  {
    stato: 'login',
    porta: async (page) => {
      await page.waitForSelector('#accesso:not([hidden])');
    },
  },
  {
    stato: 'entry',
    porta: async (page) => {
      await page.fill('#utente', 'mrossi');
      await page.fill('#password', 'una password');
      await page.click('#accedi-button');
      await page.waitForSelector('#area-sessione:not([hidden])');
    },
  },
  {
    stato: 'waiting',
    porta: async (page) => {
      await page.fill('#room', '123456');
      await page.fill('#pin', '654321');
      await page.click('#join-button');
      await testoDi(page, 'state-signaling', 'collegato, in attesa del cliente');
    },
  },
  {
    stato: 'connected',
    porta: async (page) => {
      await dalCliente(page, { t: 'peer-joined' });
      await dalCliente(page, { t: 'sdp', sdp: { type: 'offer', sdp: 'v=0' } });
      await page.waitForFunction(() => (window as any).__console.pc?.localDescription);
      await page.evaluate(() => (window as any).__console.pc.connect());
      await testoDi(page, 'state-pc', 'collegata');
      await page.waitForFunction(() => (document.getElementById('remote') as HTMLVideoElement).videoWidth > 0);
    },
  },
  {
    stato: 'control granted',
    porta: async (page) => {
      await page.evaluate(() => (window as any).__console.pc.channels.input.receive({ k: 'consenso', concesso: true }));
      await testoDi(page, 'controllo-consenso', 'Controllo concesso dal cliente');
      // The customer's user touches the mouse now and then: each pause is a line of the log,
      // which by now holds more than it shows and scrolls.
      for (let i = 0; i < 6; i++) await page.evaluate(() => (window as any).__console.pc.channels.input.receive({ k: 'pausa', ms: 1500 }));
      await page.waitForFunction(() => {
        const log = document.getElementById('log')!;
        return log.scrollHeight > log.clientHeight;
      });
    },
  },
  {
    stato: 'file request',
    porta: async (page) => {
      await page.click('#file-chiedi');
      await page.evaluate(() => (window as any).__console.pc.channels.file.receive({ k: 'off', nome: 'foto.jpg', byte: 71_683 }));
      await page.waitForSelector('#file-offerta:not([hidden])');
    },
  },
  {
    stato: 'customer gone',
    porta: async (page) => {
      await dalCliente(page, { t: 'peer-left' });
      await testoDi(page, 'state-pc', 'nessuna');
      await page.waitForFunction(() => document.getElementById('log')!.textContent!.includes('il cliente è uscito dalla sessione'));
    },
  },
  {
    stato: 'error',
    porta: async (page) => {
      await page.evaluate(() => ((window as any).__console.allHello = { t: 'error', code: 'BAD_PIN', message: 'PIN errato' }));
      await page.click('#join-button');
      await page.waitForSelector('#errore-dettagli:not([hidden])');
      await page.click('#errore-dettagli summary');
    },
  },
];

describe('operator console accessibility (axe-core, WCAG 2.2 AA)', () => {
  test('no violation in any state the operator meets', { timeout: 60_000 }, async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 760 }, locale: 'it-IT' });
    try {
      await context.addInitScript(consoleStandIns);
      await serveConsole(context);
      const page = await context.newPage();
      await page.goto(`${CONSOLE_ORIGIN}/`);
      const trovate: Record<string, Violazione[]> = {};
      for (const { stato, porta } of statiConsole) {
        await porta(page);
        trovate[stato] = await violazioni(page);
      }
      expect(trovate).toEqual(Object.fromEntries(statiConsole.map(({ stato }) => [stato, []])));
      // The operator reads the error in Italian; the service's code waits in the details.
      expect(await page.textContent('#avviso-errore')).toBe('Il PIN non è corretto. Chiedi di nuovo il PIN al cliente, correggilo e premi «Entra».');
      expect(await page.textContent('#errore-codice')).toBe('BAD_PIN: PIN errato');
      // Times in the log on the 24-hour clock, whatever the browser's language.
      expect(await page.textContent('#log')).toMatch(/^\d\d:\d\d:\d\d {2}/);
    } finally {
      await context.close();
    }
  });
});
