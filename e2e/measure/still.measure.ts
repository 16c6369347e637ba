// What streaming a still screen to an operator costs: the CPU share of the host
// process, of the host with its browser and of the X server, on a 1920×1080 Xvfb
// where nothing moves, on both capture paths at 1280 wide, and on the host
// pipeline with every period's picture sent (VELTRA_CAPTURE_REFRESH_MS=0, as a
// moving screen would cost). The harness is detached while it samples.
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, test } from 'vitest';
import { browserProcessKind, cpuByLabel, cpuMs, cpuShares, loadAverage, processTree, sleep } from '../harness/processes';
import { startConnectedSession } from '../harness/session';
import { startStillScreen, type ClockScreen } from '../harness/clock-screen';

const SECONDS = 20;
let x: ClockScreen;

beforeAll(async () => {
  x = await startStillScreen();
});
afterAll(async () => {
  await x?.stop();
});

/** The X server of the display: the process whose command line names it. */
function xServerPid(display: string): number {
  const found = processTree(1);
  for (const pid of found) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (cmd[0].endsWith('Xvfb') && cmd[1] === display) return pid;
    } catch {
      // gone meanwhile
    }
  }
  throw new Error(`no Xvfb for ${display}`);
}

async function measure(what: string, compat: boolean, env: Record<string, string> = {}): Promise<void> {
  const { host, operator } = await startConnectedSession(x.display, { compat, env });
  try {
    await operator.send('input', { k: 'cfg', mode: 'fit', w: 1280 });
    await host.detach();
    // Past the first pictures and their settling.
    await sleep(4000);
    const xPid = xServerPid(x.display);
    const load = loadAverage();
    const sentBefore = host.proc.stdout.length;
    const h0 = cpuMs([host.proc.pid]);
    const t0 = cpuMs(processTree(host.proc.pid));
    const x0 = cpuMs([xPid]);
    const byKind = () => cpuByLabel(processTree(host.proc.pid), (pid) => (pid === host.proc.pid ? 'host' : browserProcessKind(pid)));
    const k0 = byKind();
    const start = Date.now();
    await sleep(SECONDS * 1000);
    const ms = Date.now() - start;
    const share = (a: number, b: number) => (((b - a) / ms) * 100).toFixed(2);
    const rates = host.proc.stdout.slice(sentBefore).filter((l) => /^\[capture\] [0-9.]+ fps/.test(l));
    console.log(
      `${what.padEnd(34)} host ${share(h0, cpuMs([host.proc.pid]))} %, host with its browser ${share(t0, cpuMs(processTree(host.proc.pid)))} %, ` +
        `X server ${share(x0, cpuMs([xPid]))} % of one core over ${SECONDS} s (by process, %: ${cpuShares(k0, byKind(), ms)}); ` +
        `rate lines: ${rates.join(' | ') || 'none'}; load ${load}`,
    );
  } finally {
    await operator.stop();
    await host.stop();
  }
}

test('a still screen streamed to an operator', async () => {
  await measure('native path', false);
  await measure('host pipeline', true);
  await measure('host pipeline, every picture sent', true, { VELTRA_CAPTURE_REFRESH_MS: '0' });
});
