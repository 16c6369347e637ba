// The host's bar while the operator sees the screen the host captures: its
// viewing form and the page's line after "Annulla" in the screen picker and in
// compatibility mode, its control form while control is granted, each read
// back from the screen's pixels with OCR; its button, pressed with the user's
// own pointer, ends the session. The native path leaves the bar to the browser.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Host } from './harness/host';
import { Operator } from './harness/operator';
import { ROOT, X_LOCAL_INPUT } from './harness/paths';
import { crop, drawnButton, encodePng, grabScreen, pixel, readLine, type Picture } from './harness/pictures';
import { sleep, until } from './harness/processes';
import { CONNECTED, credentials, logText, setConsent, startConnectedSession, startHostForSession, waitLog, waitStatus } from './harness/session';
import { Signaling } from './harness/signaling';
import { XServer } from './harness/xserver';

const VIEWING = { message: "L'operatore vede il tuo schermo", button: 'Termina sessione' };
const CONTROL = { message: "L'operatore sta usando mouse e tastiera", button: 'Togli il controllo' };
const PAGE_LINE = "L'operatore vede il tuo schermo";
const WAITING = 'In attesa dell’operatore…';
/** The bar's pictures and what OCR read in them (git-ignored). */
const ARTIFACTS = join(ROOT, 'e2e', 'artifacts', 'barra-visione');

let x: XServer;
let signaling: Signaling;

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  x = await XServer.start('1920x1080x24');
  signaling = await Signaling.start();
});
afterAll(async () => {
  await signaling?.stop();
  await x?.stop();
});

const env = () => ({ ...process.env, DISPLAY: x.display });
const xdotool = (args: string[]) => spawnSync('xdotool', args, { env: env(), encoding: 'utf8' }).stdout.trim();
/** The host's bar while it is on screen: its window id, or "". */
const bar = () => xdotool(['search', '--onlyvisible', '--classname', 'veltra-barra']);

/** OCR slips on spaces, apostrophes and case do not count. */
const folded = (s: string) => s.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');

interface BarRead {
  x: number;
  y: number;
  w: number;
  h: number;
  /** The button as drawn, in the bar's pixels. */
  button: { left: number; top: number; right: number; bottom: number };
  message: string;
  label: string;
}

/**
 * Grabs the shown bar from the screen, keeps the picture and its two parts as
 * `name`*.png, reads both parts with OCR and keeps what it read as `name`.txt.
 * Waits until both texts read as `expected` (the bar may still be drawing its
 * new form).
 */
async function readBar(name: string, expected: { message: string; button: string }): Promise<BarRead> {
  const id = await until(() => bar() || undefined, `bar shown (${name})`, 20_000);
  let last: BarRead | undefined;
  await until(
    () => {
      const g = /Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+)/s.exec(xdotool(['getwindowgeometry', id]));
      if (!g) return undefined;
      const [bx, by, bw, bh] = g.slice(1).map(Number);
      const picture = grabScreen(x.display, bx, by, bw, bh);
      const button = drawnButton(picture);
      if (!button) return undefined;
      const parts: [string, Picture][] = [
        ['', picture],
        ['-messaggio', crop(picture, 0, 0, button.left, picture.height)],
        ['-pulsante', crop(picture, button.left, button.top, button.right - button.left + 1, button.bottom - button.top + 1)],
      ];
      for (const [suffix, p] of parts) writeFileSync(join(ARTIFACTS, `${name}${suffix}.png`), encodePng(p));
      const message = readLine(join(ARTIFACTS, `${name}-messaggio.png`)) ?? '';
      const label = readLine(join(ARTIFACTS, `${name}-pulsante.png`)) ?? '';
      writeFileSync(join(ARTIFACTS, `${name}.txt`), `messaggio: ${message}\npulsante: ${label}\n`);
      last = { x: bx, y: by, w: bw, h: bh, button, message, label };
      return folded(message).includes(folded(expected.message)) && folded(label).includes(folded(expected.button)) ? last : undefined;
    },
    `bar reading "${expected.message}" / "${expected.button}"`,
    20_000,
  ).catch(() => {
    throw new Error(`bar ${name}: OCR read ${JSON.stringify(last)}`);
  });
  return last!;
}

/** The page's line, as the user sees it. */
async function pageLine(page: Page): Promise<string | null> {
  return (await page.isVisible('#operatore-vede')) ? await page.textContent('#operatore-vede') : null;
}

/** The user's own pointer (a device of its own, not the host's) clicks the bar's button. */
function clickButton(r: BarRead): void {
  const click = ['move', `${r.x + Math.floor((r.button.left + r.button.right) / 2)}`, `${r.y + Math.floor((r.button.top + r.button.bottom) / 2)}`, 'click', '1'];
  expect(spawnSync(X_LOCAL_INPUT, click, { env: env() }).status).toBe(0);
}

describe('the bar while the operator sees the host pipeline', () => {
  test('compatibility mode: viewing form and page line; control form while control is granted; its button ends the session', async () => {
    const { host, operator } = await startConnectedSession(x.display, { compat: true });
    try {
      const page = host.page!;
      await until(async () => ((await pageLine(page)) === PAGE_LINE ? true : undefined), 'page line shown');
      await host.proc.waitForLine((l) => l === "[sessione] l'operatore vede lo schermo catturato dall'host");
      await readBar('visione-compatibile', VIEWING);
      // The page's line as the user sees it, from its pixels.
      await page.locator('#operatore-vede').screenshot({ path: join(ARTIFACTS, 'pagina-riga.png') });
      const lineRead = readLine(join(ARTIFACTS, 'pagina-riga.png')) ?? '';
      writeFileSync(join(ARTIFACTS, 'pagina-riga.txt'), `${lineRead}\n`);
      expect(folded(lineRead)).toContain(folded(PAGE_LINE));

      await setConsent(page, true);
      await readBar('controllo', CONTROL);
      await setConsent(page, false);
      const viewing = await readBar('visione-dopo-controllo', VIEWING);
      // Control off again: the page's line never left.
      expect(await pageLine(page)).toBe(PAGE_LINE);

      clickButton(viewing);
      await host.proc.waitForLine((l) => l === '[sessione] sessione terminata dalla barra');
      // The page did what its stop button does.
      await waitStatus(page, 'Sessione terminata');
      await waitLog(page, 'sessione terminata dalla barra dell’host');
      expect(await page.isEnabled('#start')).toBe(true);
      expect(await page.isDisabled('#stop')).toBe(true);
      await until(() => (bar() === '' ? true : undefined), 'bar hidden after its button');
      expect(await pageLine(page)).toBeNull();
      await host.proc.waitForLine((l) => l === '[capture] condivisione sospesa');
    } finally {
      await operator.stop();
      await host.stop();
    }
  });

  test('"Annulla" in the picker: viewing form and page line until the operator leaves', async () => {
    const host = await startHostForSession({ display: x.display, picker: true });
    let operator: Operator | undefined;
    try {
      const page = host.page!;
      await page.click('#start');
      // Escape in the picker, as "Annulla" would.
      await until(
        async () => {
          spawnSync('xdotool', ['mousemove', '960', '540'], { env: env() });
          spawnSync('xdotool', ['key', 'Escape'], { env: env() });
          await sleep(300);
          return (await logText(page)).includes('cattura nativa non riuscita') || undefined;
        },
        'picker dismissed',
        20_000,
      );
      await waitStatus(page, WAITING, undefined, 30_000);
      expect(bar()).toBe('');
      const { room, pin } = await credentials(page);
      operator = await Operator.start();
      await operator.join(room, pin);
      await waitStatus(page, CONNECTED, 'ok');
      await until(async () => ((await pageLine(page)) === PAGE_LINE ? true : undefined), 'page line shown');
      await readBar('visione-annulla', VIEWING);

      await operator.leave();
      await waitStatus(page, WAITING);
      await until(() => (bar() === '' ? true : undefined), 'bar hidden when the operator left');
      expect(await pageLine(page)).toBeNull();
      await host.proc.waitForLine((l) => l === "[sessione] l'operatore non vede piu' lo schermo catturato");
    } finally {
      await operator?.stop();
      await host.stop();
    }
  });

  test('native path: the page line, and no bar of the host until control is granted', async () => {
    const { host, operator } = await startConnectedSession(x.display);
    try {
      const page = host.page!;
      await until(async () => ((await pageLine(page)) === PAGE_LINE ? true : undefined), 'page line shown');
      await sleep(1000);
      expect(bar()).toBe('');
      expect([...host.proc.stdout, ...host.proc.stderr].some((l) => l.startsWith('[sessione]'))).toBe(false);
    } finally {
      await operator.stop();
      await host.stop();
    }
  });
});
