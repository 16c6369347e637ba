import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { startHostForSession, logText, screenSource, waitLog, waitStatus } from './harness/session';
import { XorgDummy } from './harness/xorg';
import type { Host } from './harness/host';

// Two real monitors of the same size: the shared screen's size names two of
// them, so the page asks the user which one it was.
let xorg: XorgDummy;

beforeAll(async () => {
  xorg = await XorgDummy.start();
  xorg.twoMonitors();
});
afterAll(async () => {
  await xorg?.stop();
});

async function startSharing(screen: 'Screen 1' | 'Screen 2'): Promise<Host> {
  const host = await startHostForSession({
    display: xorg.display,
    browserArgs: [`--auto-select-desktop-capture-source=${screenSource(screen)}`],
  });
  await host.page!.click('#start');
  await host.page!.waitForSelector('#monitor-dialog[open]');
  return host;
}

describe('twin monitors', () => {
  test('the dialog lists both screens and the choice becomes the coordinate space', async () => {
    const host = await startSharing('Screen 2');
    try {
      const page = host.page!;
      const choices = await page.$$eval('#monitor-choices button', (bs) => bs.map((b) => [b.textContent, (b as HTMLButtonElement).value]));
      expect(choices).toHaveLength(2);
      expect(choices.map((c) => c[1])).toEqual(['0', '1']);
      expect(choices[0][0]).toMatch(/ — 1920x1080 \(principale\)$/);
      expect(choices[1][0]).toMatch(/ — 1920x1080$/);
      await page.click('#monitor-choices button[value="1"]');
      await host.proc.waitForLine((l) => l === '[input] spazio coordinate: 1920x1080 @ (1920,0)');
      await waitLog(page, 'schermo condiviso: ');
      expect(await logText(page)).not.toContain('continuo in modalità compatibile');
    } finally {
      await host.stop();
    }
  });

  test('"Annulla" falls back to the host pipeline with the wrong-source reason', async () => {
    const host = await startSharing('Screen 1');
    try {
      const page = host.page!;
      await page.click('#monitor-dialog button.ghost');
      await waitStatus(
        page,
        ['condivisa una sorgente che il controllo remoto non raggiunge — continuo in modalità compatibile', 'Signaling disconnesso'],
        undefined,
        20_000,
      );
      await waitLog(page, 'cattura nativa non riuscita (sorgente-sbagliata)');
      await waitLog(page, 'canale frame aperto');
    } finally {
      await host.stop();
    }
  });
});

// Screens of different sizes: the shared screen's size names one of them, and
// the operator's coordinates follow it without asking.
describe('monitors of different sizes', () => {
  test('sharing the smaller screen makes it the coordinate space', async () => {
    xorg.twoMonitors('1280x1024');
    const host = await startHostForSession({
      display: xorg.display,
      browserArgs: [`--auto-select-desktop-capture-source=${screenSource('Screen 2')}`],
    });
    try {
      const page = host.page!;
      await page.click('#start');
      await waitLog(page, 'schermo condiviso: ');
      const spazi = host.proc.stdout.filter((l) => l.startsWith('[input] spazio coordinate: '));
      expect(spazi.at(-1)).toBe('[input] spazio coordinate: 1280x1024 @ (1920,0)');
      expect(await logText(page)).not.toContain('continuo in modalità compatibile');
    } finally {
      await host.stop();
    }
  });
});
