// The page's command call carrying one Base64 batch of a received file, by batch size: the
// time the call takes on the page's script thread (per MiB of data) and the rate with eight
// calls in flight. The host answers each with an error (no file is open), after decoding it.
import { afterAll, beforeAll, test } from 'vitest';
import { startHostForSession } from '../harness/session';
import { XServer } from '../harness/xserver';
import { readFileSync } from 'node:fs';

let x: XServer;
beforeAll(async () => {
  x = await XServer.start();
});
afterAll(async () => {
  await x?.stop();
});

test('file_pezzo calls by batch size', async () => {
  const host = await startHostForSession({ display: x.display });
  try {
    const page = host.page!;
    const r = await page.evaluate(async () => {
      const w = window as any;
      const bytes = new Uint8Array(1048576);
      for (let i = 0; i < bytes.length; i += 65536) crypto.getRandomValues(bytes.subarray(i, i + 65536));
      const sizes = [16384, 32768, 65536, 131072, 262144];
      const sync: Record<number, number[]> = {};
      const pipe: Record<number, number[]> = {};
      for (let round = 0; round < 6; round++) {
        for (const size of sizes) {
          const n = (4 * 1048576) / size;
          const b64 = (bytes.subarray(0, size) as any).toBase64() as string;
          let s = 0;
          const t0 = performance.now();
          const ps: Promise<unknown>[] = [];
          for (let i = 0; i < n; i++) {
            const a = performance.now();
            ps.push(w.veltraHost.invoke('file_pezzo', { b64 }).catch(() => null));
            s += performance.now() - a;
            if (ps.length >= 8) await ps.shift();
          }
          await Promise.all(ps);
          (sync[size] ??= []).push(s / 4);
          (pipe[size] ??= []).push(4 / ((performance.now() - t0) / 1000));
        }
      }
      const med = (v: number[]) => [...v].sort((p, q) => p - q)[Math.floor(v.length / 2)];
      return sizes.map((z) => `${String(z / 1024).padStart(4)} KiB: page thread ${med(sync[z]).toFixed(1)} ms/MiB (all ${sync[z].map((v) => v.toFixed(0)).join(' ')}), 8 in flight ${med(pipe[z]).toFixed(1)} MiB/s`);
    });
    console.log(`load ${readFileSync('/proc/loadavg', 'utf8').trim()}\n  ${r.join('\n  ')}`);
  } finally {
    await host.stop();
  }
});
