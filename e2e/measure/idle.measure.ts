// What a session costs while it waits for an operator (code and PIN shown,
// nobody joined): the CPU share of the host process and of each kind of its
// browser's processes, on both capture paths, next to the same browser on an
// empty page (the floor of an idle Chromium under Xvfb) and the page before the
// start. A still 1920×1080 Xvfb, as a desktop nobody touches; the harness is
// detached from the browser while it samples.
import { afterAll, beforeAll, test } from 'vitest';
import type { Host } from '../harness/host';
import { browserProcessKind, cpuByLabel, loadAverage, processTree, sleep } from '../harness/processes';
import { startHostForSession, waitStatus } from '../harness/session';
import { startStillScreen, type ClockScreen } from '../harness/clock-screen';

const SECONDS = 20;
let x: ClockScreen;

beforeAll(async () => {
  x = await startStillScreen();
});
afterAll(async () => {
  await x?.stop();
});

function cpuByKind(host: number): Map<string, number> {
  return cpuByLabel(processTree(host), (pid) => (pid === host ? 'host' : browserProcessKind(pid)));
}

/** Samples the host and its browser for SECONDS with the harness detached; prints the shares. */
async function sample(host: Host, what: string): Promise<void> {
  await host.detach();
  await sleep(3000);
  const load = loadAverage();
  const c0 = cpuByKind(host.proc.pid);
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  const c1 = cpuByKind(host.proc.pid);
  const elapsed = Date.now() - t0;
  const shares = [...c1.keys()]
    .map((k) => [k, ((c1.get(k) ?? 0) - (c0.get(k) ?? 0)) / elapsed] as const)
    .sort((a, b) => b[1] - a[1]);
  const total = shares.reduce((s, [, v]) => s + v, 0);
  const parts = shares.filter(([, v]) => v > 0).map(([k, v]) => `${k} ${(v * 100).toFixed(2)}`);
  console.log(
    `${what.padEnd(34)} host + browser ${(total * 100).toFixed(2)} % of one core (${parts.join(', ') || 'nothing'}); load ${load}`,
  );
}

async function waiting(path: 'nativa' | 'jpeg'): Promise<void> {
  const host = await startHostForSession({ display: x.display });
  try {
    const page = host.page!;
    if (path === 'jpeg') {
      await page.click('summary');
      await page.click('#compat-capture');
    }
    await page.click('#start');
    await waitStatus(page, 'In attesa dell’operatore…', undefined, 30_000);
    await sample(host, `in attesa, ${path === 'jpeg' ? 'modalità compatibile' : 'cattura nativa'}`);
  } finally {
    await host.stop();
  }
}

test('a session waiting for an operator', async () => {
  {
    const host = await startHostForSession({ display: x.display });
    try {
      await sample(host, 'pronto (prima dell’avvio)');
      await (await host.attach()).goto('about:blank');
      await sample(host, 'pagina vuota (about:blank)');
    } finally {
      await host.stop();
    }
  }
  await waiting('nativa');
  await waiting('jpeg');
});
