// Code and PIN stay readable on small, scaled or zoomed screens: every digit inside the viewport,
// inside its field and under no button. The built page runs in a headless browser with the host,
// the screen capture and the signaling server stood in for, just far enough to register.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { PAGE_DIST, PAGE_URL, serveBuiltPage } from './harness/built-page';
import { CHROMIUM } from './harness/paths';


/** Runs before the page's script: a host, a screen capture and a signaling server that registers at once. */
function standIns(): void {
  (window as any).veltraHost = {
    invoke: async (command: string) => {
      const screen = { x: 0, y: 0, width: 1920, height: 1080, name: 'Schermo', primary: true, matched: true };
      return command === 'use_monitor_for_size' ? { scelto: screen, candidati: [], tutti: [screen] } : null;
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
      setTimeout(() => {
        this.readyState = 1;
        this.dispatchEvent(new Event('open'));
      }, 0);
    }
    send(text: string): void {
      if (JSON.parse(text).t !== 'hello') return;
      setTimeout(() => {
        const data = JSON.stringify({ t: 'welcome', iceServers: [], peerPresent: false });
        this.dispatchEvent(new MessageEvent('message', { data }));
      }, 0);
    }
    close(): void {}
  }
  (window as any).WebSocket = Signaling;
}

interface Digit {
  ch: string;
  rect: { left: number; top: number; right: number; bottom: number };
  atCentre: string;
}

/** Every drawn character of a field's twin, where it is, and which element is on top at its centre. */
function digitsOf(page: Page, id: string): Promise<{ field: DOMRect; buttons: DOMRect[]; digits: Digit[]; viewport: [number, number] }> {
  return page.evaluate((fieldId) => {
    const input = document.getElementById(fieldId) as HTMLInputElement;
    input.scrollIntoView({ block: 'nearest' });
    const twin = input.parentElement!.querySelector('.cifre')!;
    const text = twin.firstChild as Text;
    const digits = [];
    for (let i = 0; i < text.length; i++) {
      const ch = text.data[i];
      if (ch === ' ') continue;
      const range = document.createRange();
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      const r = range.getBoundingClientRect();
      const top = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      digits.push({ ch, rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, atCentre: top?.id || top?.tagName || '' });
    }
    const clip = twin.getBoundingClientRect();
    const field = input.getBoundingClientRect();
    return {
      // What the twin lets show: its own box within the field.
      field: {
        left: Math.max(clip.left, field.left),
        top: Math.max(clip.top, field.top),
        right: Math.min(clip.right, field.right),
        bottom: Math.min(clip.bottom, field.bottom),
      } as DOMRect,
      buttons: [...input.closest('.field')!.querySelectorAll('button')].map((b) => b.getBoundingClientRect().toJSON() as DOMRect),
      digits,
      viewport: [window.innerWidth, window.innerHeight] as [number, number],
    };
  }, id);
}

const overlaps = (a: Digit['rect'], b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

let browser: Browser;
beforeAll(async () => {
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, chromiumSandbox: false });
});
afterAll(async () => {
  await browser?.close();
});

describe('credentials on small, scaled and zoomed screens', () => {
  // Inner sizes in CSS pixels: the window of 520 × 690 at 100 %, zoomed to 200 % (also at the
  // window's minimum size), and on 1366 × 768 at 125 % and 150 % with a task bar, where the
  // window is no taller than the work area.
  const cases = [
    { what: '100 %', width: 520, height: 690, scale: 1 },
    { what: 'zoom 200 %', width: 260, height: 345, scale: 2 },
    { what: 'zoom 200 %, smallest window', width: 230, height: 300, scale: 2 },
    { what: '1366x768 at 125 %', width: 520, height: 540, scale: 1.25 },
    { what: '1366x768 at 150 %', width: 520, height: 445, scale: 1.5 },
  ];
  test.each(cases)('$what: every digit of code and PIN is visible', async ({ width, height, scale }) => {
    expect(existsSync(join(PAGE_DIST, 'index.html')), `built page in ${PAGE_DIST}`).toBe(true);
    const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale });
    try {
      await context.addInitScript(standIns);
      await serveBuiltPage(context);
      const page = await context.newPage();
      await page.goto(PAGE_URL);
      await page.click('#start');
      await page.waitForFunction(() => document.getElementById('credenziali-nota')?.textContent === "Comunica questi due numeri all'operatore");
      await page.click('#toggle-pin');
      for (const id of ['room', 'pin']) {
        const value = await page.inputValue(`#${id}`);
        expect(value).toMatch(/^\d{6}$/);
        const { field, buttons, digits, viewport } = await digitsOf(page, id);
        expect(digits.map((d) => d.ch).join('')).toBe(value);
        for (const d of digits) {
          const where = `${id} digit ${d.ch} at ${JSON.stringify(d.rect)}`;
          expect(d.rect.left, where).toBeGreaterThanOrEqual(0);
          expect(d.rect.top, where).toBeGreaterThanOrEqual(0);
          expect(d.rect.right, where).toBeLessThanOrEqual(viewport[0]);
          expect(d.rect.bottom, where).toBeLessThanOrEqual(viewport[1]);
          expect(d.rect.left, where).toBeGreaterThanOrEqual(field.left - 0.5);
          expect(d.rect.right, where).toBeLessThanOrEqual(field.right + 0.5);
          expect(buttons.some((b) => overlaps(d.rect, b)), where).toBe(false);
          // The field itself is what shows there: no button, notice or dialog on top.
          expect(d.atCentre, where).toBe(id);
        }
      }
    } finally {
      await context.close();
    }
  });
});
