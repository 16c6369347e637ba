import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT } from '../../harness/paths';
import { crop, drawnButton, encodePng, enlarge, grabScreen, pixel, readLine, type Picture } from '../../harness/pictures';
import { until } from '../../harness/processes';

// The host's control bar as the user sees it on the X screen under Wine: found
// by its colour on the monitor's top edge (Wine's window names are not the
// host's to choose), its message and button read with OCR.

export interface BarForm {
  message: string;
  button: string;
  /** The bar's background, as the host paints it. */
  colour: [number, number, number];
}
export const VIEWING: BarForm = { message: "L'operatore vede il tuo schermo", button: 'Termina sessione', colour: [0x1b, 0x4f, 0x9c] };
export const CONTROL: BarForm = { message: "L'operatore sta usando mouse e tastiera", button: 'Togli il controllo', colour: [0xb3, 0x26, 0x1e] };

/** X coordinates of a monitor. */
export interface Area {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The bar's pictures and what OCR read in them (git-ignored). */
export const BAR_ARTIFACTS = join(ROOT, 'e2e', 'artifacts', 'barra-wine-sessione');
/** Scale 1 text is small: OCR reads it enlarged. */
const OCR_SCALE = 3;
/** Deeper than the bar at scale 1. */
const BAND = 120;

const near = (p: number[], q: number[]) => p.every((v, i) => Math.abs(v - q[i]) <= 8);
/** OCR slips on spaces, apostrophes and case do not count. */
const folded = (s: string) => s.toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');

/** Where a bar in either form stands at the middle of the monitor's top edge (X coordinates), or undefined. */
export function findBar(display: string, m: Area): (Area & { form: BarForm; picture: Picture }) | undefined {
  const band = grabScreen(display, m.x, m.y, m.w, BAND);
  const mid = Math.floor(m.w / 2);
  const form = [VIEWING, CONTROL].find((f) => near(pixel(band, mid, 0), f.colour));
  if (!form) return undefined;
  const on = (x: number, y: number) => near(pixel(band, x, y), form.colour);
  let left = mid;
  let right = mid;
  while (left > 0 && on(left - 1, 0)) left--;
  while (right + 1 < band.width && on(right + 1, 0)) right++;
  let bottom = 0;
  while (bottom + 1 < band.height && on(left, bottom + 1)) bottom++;
  const w = right - left + 1;
  const h = bottom + 1;
  return { x: m.x + left, y: m.y, w, h, form, picture: crop(band, left, 0, w, h) };
}

/**
 * Waits until the monitor's top edge shows the bar in `form` with both its
 * texts read back by OCR; keeps the bar and its two parts as `name`*.png and
 * what OCR read as `name`.txt. Answers where the bar stands.
 */
export async function readBar(display: string, m: Area, name: string, form: BarForm): Promise<Area & { message: string; label: string }> {
  mkdirSync(BAR_ARTIFACTS, { recursive: true });
  let last: (Area & { message: string; label: string; colour: string }) | undefined;
  return await until(
    () => {
      const bar = findBar(display, m);
      if (!bar) return undefined;
      const { picture, form: shown, ...at } = bar;
      const button = drawnButton(picture);
      if (!button) return undefined;
      const parts: [string, Picture][] = [
        ['', picture],
        ['-messaggio', enlarge(crop(picture, 0, 0, button.left, picture.height), OCR_SCALE)],
        ['-pulsante', enlarge(crop(picture, button.left, button.top, button.right - button.left + 1, button.bottom - button.top + 1), OCR_SCALE)],
      ];
      for (const [suffix, p] of parts) writeFileSync(join(BAR_ARTIFACTS, `${name}${suffix}.png`), encodePng(p));
      const message = readLine(join(BAR_ARTIFACTS, `${name}-messaggio.png`)) ?? '';
      const label = readLine(join(BAR_ARTIFACTS, `${name}-pulsante.png`)) ?? '';
      writeFileSync(join(BAR_ARTIFACTS, `${name}.txt`), `messaggio: ${message}\npulsante: ${label}\n`);
      last = { ...at, message, label, colour: shown === VIEWING ? 'blu' : 'rossa' };
      const ok = shown === form && folded(message).includes(folded(form.message)) && folded(label).includes(folded(form.button));
      return ok ? { ...at, message, label } : undefined;
    },
    `bar reading "${form.message}" / "${form.button}"`,
    20_000,
  ).catch(() => {
    throw new Error(`bar ${name}: ${last ? JSON.stringify(last) : 'none on the top edge'}`);
  });
}
