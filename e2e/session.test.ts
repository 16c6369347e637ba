import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Operator } from './harness/operator';
import { CONNECTED, credentials, startHostForSession, status, waitStatus } from './harness/session';
import { Signaling } from './harness/signaling';
import { XServer } from './harness/xserver';

let x: XServer;
let signaling: Signaling;

beforeAll(async () => {
  x = await XServer.start();
  signaling = await Signaling.start();
});
afterAll(async () => {
  await signaling?.stop();
  await x?.stop();
});

describe('session with an operator', () => {
  test('status follows start, operator joining, leaving, rejoining and stop', async () => {
    const host = await startHostForSession({ display: x.display });
    const operator = await Operator.start();
    try {
      const page = host.page!;
      await waitStatus(page, 'Pronto. Premi "Avvia sessione".', 'warn');
      const shown = await credentials(page);
      expect(shown.room).toMatch(/^\d{6}$/);
      expect(shown.pin).toMatch(/^\d{6}$/);

      await page.click('#start');
      await waitStatus(page, 'In attesa dell’operatore…', 'warn');
      const { room, pin } = await credentials(page);
      expect(room).not.toBe(shown.room); // a start always makes new credentials
      expect(await page.isDisabled('#start')).toBe(true);
      expect(await page.isEnabled('#stop')).toBe(true);

      await operator.join(room, pin);
      // "Sessione attiva" (connection up) and "Operatore connesso" (input channel
      // open) follow each other closely, in either order.
      await waitStatus(page, CONNECTED, 'ok');
      expect(await page.evaluate(() => document.body.classList.contains('session-active'))).toBe(true);
      await operator.waitState('input', 'aperto');

      await operator.leave();
      await waitStatus(page, 'In attesa dell’operatore…', 'warn');
      expect(await page.evaluate(() => document.body.classList.contains('session-active'))).toBe(false);

      // The same code and PIN let the operator back in.
      await operator.join(room, pin);
      await waitStatus(page, CONNECTED, 'ok');

      await page.click('#stop');
      await waitStatus(page, 'Sessione terminata', 'warn');
      expect(await page.isEnabled('#start')).toBe(true);
      expect(await page.isDisabled('#stop')).toBe(true);
      await host.proc.waitForLine((l) => l === '[input] controllo remoto disabilitato');
      await host.proc.waitForLine((l) => l === '[capture] condivisione sospesa');
    } finally {
      await operator.stop();
      await host.stop();
    }
  });

  test('a wrong PIN is refused and the client keeps waiting', async () => {
    const host = await startHostForSession({ display: x.display });
    const operator = await Operator.start();
    try {
      const page = host.page!;
      await page.click('#start');
      await waitStatus(page, 'In attesa dell’operatore…');
      const { room, pin } = await credentials(page);
      const wrong = pin === '000000' ? '000001' : '000000';
      await operator.join(room, wrong);
      await operator.page.waitForFunction(() => (window as any).veltraConsole.session.state.errore !== '');
      expect((await status(page)).text).toBe('In attesa dell’operatore…');
    } finally {
      await operator.stop();
      await host.stop();
    }
  });

  test('an unreachable signaling server ends with "Signaling disconnesso"', async () => {
    await signaling.stop();
    const host = await startHostForSession({ display: x.display });
    try {
      await host.page!.click('#start');
      await waitStatus(host.page!, 'Signaling disconnesso', 'err');
    } finally {
      await host.stop();
      signaling = await Signaling.start();
    }
  });
});
