// Frames per second and frame age seen by the operator on each capture path,
// with the host's CPU share while it streams (host pipeline). 1920×1080 Xvfb.
import { afterAll, beforeAll, test } from 'vitest';
import type { Operator } from '../harness/operator';
import { startClockScreen, type ClockScreen } from '../harness/clock-screen';
import { cpuMs, processTree, sleep } from '../harness/processes';
import { startConnectedSession } from '../harness/session';

const SECONDS = 15;
let stage: ClockScreen;

beforeAll(async () => {
  stage = await startClockScreen();
});
afterAll(async () => {
  await stage?.stop();
});

/** CPU time (ms) used so far by a process, or by it and its descendants. */
function cpuOf(root: number, tree: boolean): number {
  return cpuMs(tree ? processTree(root) : [root]);
}

/** Samples the operator's video for `seconds`: frames shown and the age of each. */
function sampleVideo(operator: Operator, seconds: number): Promise<{ frames: number; ages: number[]; size: string }> {
  return operator.page.evaluate(
    (s) =>
      new Promise((resolve) => {
        const v = (window as any).veltraConsole.video as HTMLVideoElement;
        const c = document.createElement('canvas');
        const g = c.getContext('2d', { willReadFrequently: true })!;
        const ages: number[] = [];
        let frames = 0;
        const end = performance.now() + s * 1000;
        const onFrame = () => {
          frames++;
          const scale = v.videoWidth / 1920;
          c.width = Math.ceil(24 * 16 * scale);
          c.height = Math.ceil(48 * scale);
          g.drawImage(v, 0, 0, c.width, c.height, 0, 0, c.width, c.height);
          const row = g.getImageData(0, Math.floor(c.height / 2), c.width, 1).data;
          let stamp = 0;
          for (let bit = 0; bit < 24; bit++) {
            const px = Math.floor((bit * 16 + 8) * scale);
            stamp = stamp * 2 + (row[px * 4] > 127 ? 1 : 0);
          }
          const now = Date.now() % 2 ** 24;
          ages.push((now - stamp + 2 ** 24) % 2 ** 24);
          if (performance.now() < end) v.requestVideoFrameCallback(onFrame);
          else resolve({ frames, ages, size: `${v.videoWidth}x${v.videoHeight}` });
        };
        v.requestVideoFrameCallback(onFrame);
      }),
    seconds,
  ) as Promise<{ frames: number; ages: number[]; size: string }>;
}

const pct = (a: number[], p: number) => [...a].sort((m, n) => m - n)[Math.min(a.length - 1, Math.floor((p / 100) * a.length))];

async function measure(path: 'nativa' | 'jpeg', width: number): Promise<void> {
  const { host, operator } = await startConnectedSession(stage.display, { compat: path === 'jpeg' });
  try {
    await operator.send('input', { k: 'cfg', mode: width === 0 ? 'native' : 'fit', w: width });
    // A DevTools client on the host's browser would follow the frame channel's every picture
    // (Host.detach): the samples are taken without it, as the user's page runs.
    await host.detach();
    await sleep(3000);
    const host0 = cpuOf(host.proc.pid, false);
    const tree0 = cpuOf(host.proc.pid, true);
    const t0 = Date.now();
    const r = await sampleVideo(operator, SECONDS);
    const elapsed = Date.now() - t0;
    const hostShare = (cpuOf(host.proc.pid, false) - host0) / elapsed;
    const treeShare = (cpuOf(host.proc.pid, true) - tree0) / elapsed;
    const ages = r.ages.filter((a) => a < 10_000);
    console.log(
      `${path.padEnd(6)} request ${width === 0 ? 'native' : width} -> video ${r.size}: ${(r.frames / SECONDS).toFixed(1)} fps at the operator; ` +
        `frame age p50 ${pct(ages, 50)} ms, p90 ${pct(ages, 90)} ms (${ages.length} frames); ` +
        `CPU: host process ${(hostShare * 100).toFixed(1)} %, host with its browser ${(treeShare * 100).toFixed(0)} % of one core`,
    );
  } finally {
    await operator.stop();
    await host.stop();
  }
}

test('frame rate, frame age and CPU on both capture paths', async () => {
  await measure('nativa', 1280);
  await measure('nativa', 0);
  await measure('jpeg', 1280);
  await measure('jpeg', 0);
});
