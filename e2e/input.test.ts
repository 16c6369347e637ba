import { spawnSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Operator } from './harness/operator';
import { X_LOCAL_INPUT } from './harness/paths';
import { InputProbe } from './harness/probe';
import { sleep, until } from './harness/processes';
import { logText, setConsent, startConnectedSession, waitLog, waitStatus } from './harness/session';
import { Signaling } from './harness/signaling';
import { XServer } from './harness/xserver';
import type { Host } from './harness/host';

const SCREEN = { w: 1920, h: 1080 };

let x: XServer;
let signaling: Signaling;
let host: Host;
let operator: Operator;
let probe: InputProbe;

function pointer(): { x: number; y: number } {
  const out = spawnSync('xdotool', ['getmouselocation'], { env: { ...process.env, DISPLAY: x.display }, encoding: 'utf8' }).stdout;
  const m = /x:(\d+) y:(\d+)/.exec(out);
  return { x: Number(m?.[1]), y: Number(m?.[2]) };
}

function xdotool(args: string[]): string {
  return spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: x.display }, encoding: 'utf8' }).stdout.trim();
}

/** The host's control bar while it is on screen: its window id, or "". */
const bar = () => xdotool(['search', '--onlyvisible', '--classname', 'veltra-barra']);

/** Normalised coordinates of a screen pixel (the centre of the pixel). */
const at = (px: number, py: number) => ({ x: (px + 0.5) / SCREEN.w, y: (py + 0.5) / SCREEN.h });

beforeAll(async () => {
  x = await XServer.start(`${SCREEN.w}x${SCREEN.h}x24`);
  signaling = await Signaling.start();
  // The client window sits in the middle of the screen; the probe window in the top-left corner.
  probe = await InputProbe.start(x.display, 0, 0, 600, 180);
  ({ host, operator } = await startConnectedSession(x.display));
});

afterAll(async () => {
  await operator?.stop();
  await host?.stop();
  await probe?.stop();
  await signaling?.stop();
  await x?.stop();
});

describe('remote input through the whole system', () => {
  test('without consent nothing moves or clicks', async () => {
    const before = pointer();
    await operator.send('input', { k: 'm', ...at(100, 100) });
    await operator.send('input', { k: 'd', b: 'l', ...at(100, 100) });
    await operator.send('input', { k: 'u', b: 'l' });
    await sleep(700);
    expect(pointer()).toEqual(before);
    expect(probe.lines()).toEqual([]);
  });

  test('with consent a click lands on the aimed pixel, the wheel scrolls and text arrives', async () => {
    const page = host.page!;
    await setConsent(page, true);
    await host.proc.waitForLine((l) => l === '[input] controllo remoto ABILITATO');

    await operator.send('input', { k: 'm', ...at(301, 120) });
    await until(() => (pointer().x === 301 && pointer().y === 120) || undefined, 'pointer at 301,120');
    await operator.send('input', { k: 'd', b: 'l', ...at(301, 120) });
    await operator.send('input', { k: 'u', b: 'l', x: null, y: null });
    await probe.waitFor('press 1 301 120');
    await probe.waitFor('release 1 301 120');

    await operator.send('input', { k: 'w', dx: 0, dy: 2 });
    await probe.waitFor((l) => l.startsWith('press 5 '));

    await operator.send('input', { k: 'txt', s: 'Ciao, è perché già così!' });
    await until(() => (probe.typed() === 'Ciao, è perché già così!' ? true : undefined), `typed text (got "${probe.typed()}")`);

    await operator.send('input', { k: 'key', key: 'KeyA', down: true });
    await operator.send('input', { k: 'key', key: 'KeyA', down: false });
    await until(() => (probe.typed().endsWith('a') ? true : undefined), 'key a');
  });

  test('an unknown event kind is refused by the host and logged by the page', async () => {
    await operator.send('input', { k: 'fly', x: 1 });
    await waitLog(host.page!, 'inject_input:');
  });

  test('unticking the consent releases a held Shift', async () => {
    const page = host.page!;
    await operator.send('input', { k: 'key', key: 'ShiftLeft', down: true });
    await probe.waitFor('down ffe1');
    await setConsent(page, false);
    await probe.waitFor('up ffe1');
    // And control stays off: a click no longer arrives.
    const presses = probe.lines().filter((l) => l.startsWith('press')).length;
    await operator.send('input', { k: 'd', b: 'l', ...at(50, 50) });
    await operator.send('input', { k: 'u', b: 'l' });
    await sleep(500);
    expect(probe.lines().filter((l) => l.startsWith('press')).length).toBe(presses);
  });

  test('the operator leaving revokes consent', async () => {
    const page = host.page!;
    await setConsent(page, true);
    await operator.leave();
    await waitStatus(page, 'In attesa dell’operatore…');
    expect(await page.isChecked('#allowControl')).toBe(false);
    await host.proc.waitForLine((l) => l === '[input] controllo remoto disabilitato');
  });

  test('the host\'s bar shows while control is granted, and a click of the user on it unticks the box', async () => {
    const page = host.page!;
    await setConsent(page, true);
    const id = await until(() => bar() || undefined, 'bar shown');
    expect(await page.isVisible('#controllo-attivo')).toBe(true);
    await setConsent(page, false);
    await until(() => (bar() === '' ? true : undefined), 'bar hidden');
    expect(await page.isVisible('#controllo-attivo')).toBe(false);

    await setConsent(page, true);
    await until(() => bar() || undefined, 'bar shown again');
    const geometry = xdotool(['getwindowgeometry', id]);
    const [, bx, by, bw, bh] = (/Position: (\d+),(\d+).*Geometry: (\d+)x(\d+)/s.exec(geometry) ?? []).map(Number);
    // The user's own mouse (a device of its own) on the button, 30 px before the bar's right end.
    const revoked = async () => (await logText(page)).split('controllo remoto revocato').length;
    const before = await revoked();
    const click = ['move', `${bx + bw - 30}`, `${by + Math.floor(bh / 2)}`, 'click', '1'];
    expect(spawnSync(X_LOCAL_INPUT, click, { env: { ...process.env, DISPLAY: x.display } }).status).toBe(0);
    await host.proc.waitForLine((l) => l === '[input] controllo remoto tolto dalla barra');
    await until(async () => ((await page.isChecked('#allowControl')) ? undefined : true), 'box unticked');
    await until(async () => ((await revoked()) > before ? true : undefined), 'revocation logged');
    await until(() => (bar() === '' ? true : undefined), 'bar hidden after its button');
    expect(await page.isVisible('#controllo-attivo')).toBe(false);
  });
});
