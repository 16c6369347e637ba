import { spawnSync } from 'node:child_process';
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Host } from './harness/host';
import type { Operator } from './harness/operator';
import { X_KEYS_DOWN, X_LOCAL_INPUT } from './harness/paths';
import { InputProbe } from './harness/probe';
import { Proc, sleep, until } from './harness/processes';
import { logText, setConsent, startConnectedSession } from './harness/session';
import { Signaling } from './harness/signaling';
import { XServer } from './harness/xserver';

// The local user comes first: while the person at the machine uses mouse or keyboard (here a
// second input source with a master device of its own), the operator's input waits.

const SCREEN = { w: 1920, h: 1080 };
const PAUSA = "[input] in pausa: l'utente sta usando mouse o tastiera";

let x: XServer;
let signaling: Signaling;
let host: Host;
let operator: Operator;
let probe: InputProbe;

const env = () => ({ ...process.env, DISPLAY: x.display });
function pointer(): { x: number; y: number } {
  const out = spawnSync('xdotool', ['getmouselocation'], { env: env(), encoding: 'utf8' }).stdout;
  const m = /x:(\d+) y:(\d+)/.exec(out);
  return { x: Number(m?.[1]), y: Number(m?.[2]) };
}
const keysDown = () => spawnSync(X_KEYS_DOWN, [], { env: env(), encoding: 'utf8' }).stdout.trim();
const at = (px: number, py: number) => ({ x: (px + 0.5) / SCREEN.w, y: (py + 0.5) / SCREEN.h });
const pointerAt = (px: number, py: number) => until(() => (pointer().x === px && pointer().y === py) || undefined, `pointer at ${px},${py}`);

beforeAll(async () => {
  x = await XServer.start(`${SCREEN.w}x${SCREEN.h}x24`);
  signaling = await Signaling.start();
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

test('local mouse use pauses the operator: held keys and buttons released, moves dropped, then back', async () => {
  const page = host.page!;
  await setConsent(page, true);
  await host.proc.waitForLine((l) => l === '[input] controllo remoto ABILITATO');

  // The operator holds Shift and drags with the left button.
  await operator.send('input', { k: 'key', key: 'ShiftLeft', down: true });
  await operator.send('input', { k: 'm', ...at(200, 100) });
  await operator.send('input', { k: 'd', b: 'l', ...at(200, 100) });
  await operator.send('input', { k: 'm', ...at(260, 120) });
  await probe.waitFor('press 1 200 100');
  await pointerAt(260, 120);
  expect(keysDown()).not.toBe('');

  // The user moves their own mouse for about 3 s (steps closer than the pause's
  // length), long enough for the checks below to run inside the pause on a busy machine.
  const steps = Array.from({ length: 10 }, (_, i) => ['move', `${900 + 10 * i}`, `${700 + 5 * i}`, 'sleep', '300']);
  const user = new Proc(X_LOCAL_INPUT, steps.flat(), { env: env() });
  await host.proc.waitForLine((l) => l.startsWith('[input] in pausa: '));
  // Nothing stays pressed under the user's hands.
  await until(() => (keysDown() === '' ? true : undefined), 'no key held');
  await probe.waitFor((l) => l.startsWith('release 1 '));

  // The operator's moves during the pause are dropped.
  for (const [px, py] of [[300, 140], [320, 150], [340, 160]]) {
    await operator.send('input', { k: 'm', ...at(px, py) });
    await sleep(150);
  }
  await operator.send('input', { k: 'key', key: 'KeyQ', down: true });
  await operator.send('input', { k: 'key', key: 'KeyQ', down: false });
  expect((await user.wait(10_000)).code).toBe(0);
  expect(pointer()).toEqual({ x: 260, y: 120 });
  expect(probe.typed()).toBe('');

  // Once the pause is over the operator's input arrives again, without new consent.
  await sleep(1200);
  await operator.send('input', { k: 'm', ...at(360, 170) });
  await pointerAt(360, 170);
  expect(await page.isChecked('#allowControl')).toBe(true);

  // One pause: one host line, one page log line, one notice to the operator.
  expect(host.proc.stdout.filter((l) => l.startsWith('[input] in pausa: '))).toHaveLength(1);
  expect((await logText(page)).split(PAUSA).length - 1).toBe(1);
  const pauses = await operator.page.evaluate(() => (window as any).veltraConsole.pauses());
  expect(pauses).toHaveLength(1);
  expect(pauses[0].ms).toBeGreaterThan(0);
  expect(pauses[0].ms).toBeLessThanOrEqual(1000);
  expect(await operator.page.textContent('#controllo-pausa')).toContain('il cliente sta usando mouse o tastiera');
});
