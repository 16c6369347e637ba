import { spawnSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Operator } from './harness/operator';
import { sleep, until } from './harness/processes';
import { CONNECTED, logText, startConnectedSession, startHostForSession, waitLog, waitStatus } from './harness/session';
import { Signaling } from './harness/signaling';
import { XServer } from './harness/xserver';

let x: XServer;
let signaling: Signaling;

beforeAll(async () => {
  x = await XServer.start('1920x1080x24');
  // A coloured desktop, so the video can be checked pixel by pixel.
  spawnSync('xsetroot', ['-solid', '#d02040'], { env: { ...process.env, DISPLAY: x.display } });
  signaling = await Signaling.start();
});
afterAll(async () => {
  await signaling?.stop();
  await x?.stop();
});

/**
 * Waits until the operator's video shows the desktop colour in its top-left area,
 * each channel within `tolerance`.
 */
async function expectDesktopInVideo(operator: Operator, tolerance = 40, colour = [0xd0, 0x20, 0x40]): Promise<void> {
  await until(async () => ((await operator.videoSize()).w > 0 ? true : undefined), 'operator video', 20_000);
  let last: number[] = [];
  await until(
    async () => {
      last = await operator.videoPixel(0.05, 0.05);
      return last.slice(0, 3).every((v, i) => Math.abs(v - colour[i]) < tolerance) ? true : undefined;
    },
    'desktop colour in the video',
    20_000,
  ).catch(() => {
    throw new Error(`video pixel ${JSON.stringify(last)} is not the desktop colour`);
  });
}

describe('screen to operator', () => {
  test('native path: the operator sees the screen, width requests reach the track, a rejoin needs no new pick', async () => {
    const { host, operator, room, pin } = await startConnectedSession(x.display);
    try {
      const page = host.page!;
      await waitLog(page, 'schermo condiviso: ');
      await waitLog(page, 'cattura nativa 1920x1080 @');
      await host.proc.waitForLine((l) => l === '[input] spazio coordinate: 1920x1080 @ (0,0)');
      await expectDesktopInVideo(operator);

      await operator.send('input', { k: 'cfg', mode: 'fit', w: 1000 });
      await operator.send('input', { k: 'cfg', mode: 'fit', w: 1000 });
      await waitLog(page, 'risoluzione nativa -> 1000x');
      await operator.send('input', { k: 'cfg', mode: 'fit', w: 1000 });
      const log = await logText(page);
      expect(log.split('risoluzione nativa -> 1000x').length - 1).toBe(1);

      // Telemetry: the first sample has no rate yet, the next one has.
      const first = operator.hook<any>('diagnostica.nextStats', 10_000);
      await operator.hook('diagnostica.setDiag', true);
      const s1 = await first;
      expect(s1).toMatchObject({ k: 'stats', sent: null, percorso: 'nativa', motivoPercorso: null });
      const s2 = await operator.hook<any>('diagnostica.nextStats', 10_000);
      expect(typeof s2.sent).toBe('number');

      await operator.leave();
      await waitStatus(page, 'In attesa dell’operatore…');
      await operator.join(room, pin);
      await waitStatus(page, CONNECTED, 'ok');
      await expectDesktopInVideo(operator);
      expect((await logText(page)).split('schermo condiviso: ').length - 1).toBe(1);
    } finally {
      await operator.stop();
      await host.stop();
    }
  });

  test('compatibility mode: the host pipeline streams the screen, no picker, widths reach the host', async () => {
    const { host, operator } = await startConnectedSession(x.display, { compat: true });
    try {
      const page = host.page!;
      await waitLog(page, 'canale frame aperto');
      await waitLog(page, 'sorgente 1280x720 @12fps');
      expect(await logText(page)).not.toContain('cattura nativa');
      await host.proc.waitForLine((l) => l === '[capture] WebView autorizzata');
      await host.proc.waitForLine((l) => l === '[capture] condivisione ATTIVA');
      // The host's pictures keep their colours: full-range JPEG values reach the encoder in the
      // video range it assumes (read as video range as they are, this red arrives as 237,42,56).
      await expectDesktopInVideo(operator, 12);

      await operator.send('input', { k: 'cfg', mode: 'fit', w: 1024 });
      await host.proc.waitForLine((l) => l === '[capture] risoluzione: adattata a 1024px');
      await waitLog(page, 'sorgente 1024x576 @12fps');
      await operator.send('input', { k: 'cfg', mode: 'native', w: 1024 });
      await host.proc.waitForLine((l) => l === '[capture] risoluzione: nativa del client');
      await waitLog(page, 'sorgente 1920x1080 @12fps');

      const stats = operator.hook<any>('diagnostica.nextStats', 10_000);
      await operator.hook('diagnostica.setDiag', true);
      expect(await stats).toMatchObject({ percorso: 'jpeg', motivoPercorso: 'modalità compatibile richiesta', monitor: null });

      await page.click('#stop');
      await waitStatus(page, 'Sessione terminata');
      await host.proc.waitForLine((l) => l === '[capture] condivisione sospesa');
    } finally {
      await operator.stop();
      await host.stop();
    }
  });

  test('compatibility mode: a still screen is not sent again until the refresh; a change reaches the operator', async () => {
    // A refresh far longer than the test: whatever reaches the operator came because the screen changed.
    const { host, operator } = await startConnectedSession(x.display, { compat: true, env: { VELTRA_CAPTURE_REFRESH_MS: '60000' } });
    const setRoot = (colour: string) => spawnSync('xsetroot', ['-solid', colour], { env: { ...process.env, DISPLAY: x.display } });
    try {
      await host.proc.waitForLine((l) => l === '[capture] uno schermo fermo si invia di nuovo ogni 60000 ms');
      await expectDesktopInVideo(operator, 12);
      // The host's rate line comes with a picture once 5 s have passed since the last line.
      // After 6 still seconds a change brings one; 6 still seconds later another change
      // brings the next, whose rate counts only what went out between the two (12.0 when
      // every period's picture is sent).
      const rateLines = () => host.proc.stdout.filter((l) => /^\[capture\] [0-9.]+ fps, /.test(l));
      const changeTo = async (root: string, colour: number[]): Promise<string> => {
        await sleep(6000);
        const seen = rateLines().length;
        setRoot(root);
        await expectDesktopInVideo(operator, 12, colour);
        return until(() => rateLines()[seen], 'the rate line of the change', 10_000);
      };
      await changeTo('#2040d0', [0x20, 0x40, 0xd0]);
      const line = await changeTo('#d02040', [0xd0, 0x20, 0x40]);
      // The change to blue, its settling picture and the change back to red.
      expect(Number(line.split(' ')[1])).toBeLessThan(1);
    } finally {
      setRoot('#d02040');
      await operator.stop();
      await host.stop();
    }
  });

  test('compatibility mode starts again after every stop', async () => {
    const host = await startHostForSession({ display: x.display });
    try {
      const page = host.page!;
      await page.click('summary');
      await page.click('#compat-capture');
      const opened = async () => (await logText(page)).split('canale frame aperto').length - 1;
      for (let round = 1; round <= 3; round++) {
        await page.click('#start');
        await waitStatus(page, 'In attesa dell’operatore…', undefined, 30_000);
        expect(await opened()).toBe(round);
        await page.click('#stop');
        await waitStatus(page, 'Sessione terminata');
      }
      // Each stop closed the channel with a Close, which the host answered.
      await until(
        async () =>
          host.proc.stdout.filter((l) => l === '[capture] sessione chiusa: chiusa dal consumatore').length === 3 ||
          undefined,
        'three answered closes',
      );
      expect(host.proc.stderr).not.toContain('[capture] secondo consumatore rifiutato');
      expect(await logText(page)).not.toContain('Impossibile connettersi al backend di cattura');
    } finally {
      await host.stop();
    }
  });

  test('a cancelled picker falls back to the host pipeline', async () => {
    const host = await startHostForSession({ display: x.display, picker: true });
    try {
      const page = host.page!;
      await page.click('#start');
      // The picker opens inside the client window; Escape dismisses it, as a person would.
      const env = { ...process.env, DISPLAY: x.display };
      await until(async () => {
        spawnSync('xdotool', ['mousemove', '960', '540'], { env });
        spawnSync('xdotool', ['key', 'Escape'], { env });
        await sleep(300);
        return (await logText(page)).includes('cattura nativa non riuscita') || undefined;
      }, 'picker dismissed', 20_000);
      await waitStatus(page, ['selezione dello schermo non completata — continuo in modalità compatibile', 'In attesa dell’operatore…'], undefined, 30_000);
      await waitLog(page, 'cattura nativa non riuscita (annullato)');
      await waitLog(page, 'canale frame aperto');
      await waitStatus(page, 'In attesa dell’operatore…');
    } finally {
      await host.stop();
    }
  });
});
