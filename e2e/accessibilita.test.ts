// The assistance page passes axe-core's WCAG 2.2 A and AA rules in every state the user meets:
// ready, waiting for the operator, an operator whose connection does not start, connected, control
// granted, the operator asking for a file, the receipt, an error. The diagnostics panel is open
// throughout. The built page runs in a headless Chromium, laid out and painted (so
// colour contrast is measured on what is drawn), with the host, the screen capture, the signaling
// server and the peer connection stood in for and driven by the test.
import { createRequire } from 'node:module';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { PAGE_DIST, PAGE_URL, serveBuiltPage } from './harness/built-page';
import { CHROMIUM } from './harness/paths';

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
