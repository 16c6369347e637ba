// Latency of remote input over the whole path: the operator's console sends a
// move on the `input` data channel (loopback WebRTC), the page hands it to the
// host, the injection worker moves the X pointer, and an X client sees the
// move. Both ends read the same wall clock.
import { afterAll, beforeAll, test } from 'vitest';
import type { Host } from '../harness/host';
import type { Operator } from '../harness/operator';
import { InputProbe } from '../harness/probe';
import { sleep } from '../harness/processes';
import { setConsent, startConnectedSession } from '../harness/session';
import { Signaling } from '../harness/signaling';
import { XServer } from '../harness/xserver';

const MOVES = 400;
let x: XServer;
let signaling: Signaling;
let probe: InputProbe;
let host: Host;
let operator: Operator;

beforeAll(async () => {
  x = await XServer.start('1920x1080x24');
  signaling = await Signaling.start();
  probe = await InputProbe.start(x.display, 0, 0, 600, 180);
  ({ host, operator } = await startConnectedSession(x.display));
  await setConsent(host.page!, true);
});
afterAll(async () => {
  await operator?.stop();
  await host?.stop();
  await probe?.stop();
  await signaling?.stop();
  await x?.stop();
});

test('operator move → X pointer moved', async () => {
  // Each move goes to its own pixel of the probe window, 20 ms apart.
  const sent = (await operator.page.evaluate(async (n) => {
    const times: number[] = [];
    for (let i = 0; i < n; i++) {
      const px = 10 + (i % 500);
      const py = 20 + Math.floor(i / 500) * 10;
      times.push(Date.now());
      (window as any).veltraConsole.sendInput({ k: 'm', x: (px + 0.5) / 1920, y: (py + 0.5) / 1080 });
      await new Promise((r) => setTimeout(r, 20));
    }
    return times;
  }, MOVES)) as number[];
  await sleep(500);
  const seen = new Map<string, number>();
  for (const m of probe.moves()) if (!seen.has(`${m.x},${m.y}`)) seen.set(`${m.x},${m.y}`, m.ms);
  const latencies: number[] = [];
  sent.forEach((t, i) => {
    const key = `${10 + (i % 500)},${20 + Math.floor(i / 500) * 10}`;
    const arrived = seen.get(key);
    if (arrived !== undefined) latencies.push(arrived - t);
  });
  latencies.sort((a, b) => a - b);
  const at = (p: number) => latencies[Math.min(latencies.length - 1, Math.floor(p * latencies.length))];
  console.log(
    `operator move → X pointer moved (loopback WebRTC, page, host, XTEST): ${latencies.length}/${MOVES} moves seen; ` +
      `p50 ${at(0.5).toFixed(1)} ms, p99 ${at(0.99).toFixed(1)} ms, max ${latencies[latencies.length - 1].toFixed(1)} ms`,
  );
});
