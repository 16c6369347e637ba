// Where the host pipeline's time goes on the page: frame arrival, decode, the
// copy of the decoded planes (generated-track route) or the draw into the preview
// canvas (canvas route), the age of the picture when decoded and when it
// leaves the session's track, what the video sender makes of the track's frames,
// and the CPU of each process of the host's browser. 1920×1080 Xvfb. The probe
// wraps the page's own calls and reads the clock stamp of each picture on the
// page's thread, so its figures run a little high; stream.measure.ts gives the
// operator's view without it.
import { afterAll, beforeAll, test } from 'vitest';
import type { Page } from 'playwright-core';
import { startClockScreen, type ClockScreen } from '../harness/clock-screen';
import { browserProcessKind, cpuByLabel, cpuShares, processTree, sleep } from '../harness/processes';
import { CONNECTED, credentials, startHostForSession, waitStatus } from '../harness/session';
import { Operator } from '../harness/operator';

const SECONDS = 12;
let stage: ClockScreen;

beforeAll(async () => {
  stage = await startClockScreen();
});
afterAll(async () => {
  await stage?.stop();
});

function cpuByKind(host: number): Map<string, number> {
  return cpuByLabel(processTree(host), (pid) => (pid === host ? 'host' : browserProcessKind(pid)));
}

/** Installed in the host page before the session starts. */
function installProbe(): void {
  const w = window as any;
  const rec = { arrivals: [] as number[], bytes: [] as number[], decode: [] as number[], draw: [] as number[], ageDecoded: [] as number[], ageTrack: [] as number[], trackFrames: 0, on: false };
  w.__probe = rec;
  const PC = w.RTCPeerConnection;
  w.RTCPeerConnection = function (...a: any[]) {
    const pc = new PC(...a);
    w.__pc = pc;
    return pc;
  };
  w.RTCPeerConnection.prototype = PC.prototype;
  const probe = new OffscreenCanvas(384, 48);
  const g = probe.getContext('2d', { willReadFrequently: true })!;
  const stampAge = (src: CanvasImageSource, width: number): number => {
    const scale = width / 1920;
    g.drawImage(src, 0, 0, Math.ceil(384 * scale), Math.ceil(48 * scale), 0, 0, 384, 48);
    const row = g.getImageData(0, 24, 384, 1).data;
    let stamp = 0;
    for (let bit = 0; bit < 24; bit++) stamp = stamp * 2 + (row[(bit * 16 + 8) * 4] > 127 ? 1 : 0);
    return (Date.now() % 2 ** 24 - stamp + 2 ** 24) % 2 ** 24;
  };
  const add = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (this: WebSocket, type: string, fn: any, opts?: any) {
    if (type !== 'message') return add.call(this, type, fn, opts);
    return add.call(this, type, (ev: any) => {
      if (rec.on && typeof ev.data !== 'string') {
        rec.arrivals.push(performance.now());
        rec.bytes.push(ev.data.size ?? ev.data.byteLength);
      }
      return fn.call(this, ev);
    }, opts);
  } as any;
  const cib = w.createImageBitmap.bind(w);
  w.createImageBitmap = async (...a: any[]) => {
    const t0 = performance.now();
    const b = await cib(...a);
    if (rec.on) {
      rec.decode.push(performance.now() - t0);
      rec.ageDecoded.push(stampAge(b, b.width));
    }
    return b;
  };
  const dec = w.ImageDecoder?.prototype.decode;
  if (dec) {
    w.ImageDecoder.prototype.decode = async function (this: unknown, ...a: any[]) {
      const t0 = performance.now();
      const r = await dec.apply(this, a);
      if (rec.on) {
        rec.decode.push(performance.now() - t0);
        rec.ageDecoded.push(stampAge(r.image, r.image.displayWidth));
      }
      return r;
    };
  }
  const copy = VideoFrame.prototype.copyTo;
  (rec as any).copy = [];
  VideoFrame.prototype.copyTo = async function (this: VideoFrame, ...a: any[]) {
    const t0 = performance.now();
    const r = await (copy as any).apply(this, a);
    if (rec.on) (rec as any).copy.push(performance.now() - t0);
    return r;
  } as any;
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (this: CanvasRenderingContext2D, ...a: any[]) {
    const t0 = performance.now();
    const r = (draw as any).apply(this, a);
    if (rec.on && this.canvas.id === 'preview') rec.draw.push(performance.now() - t0);
    return r;
  } as any;
  // The session's track: a copy read frame by frame tells how old each picture is when it leaves.
  const watch = (stream: MediaStream) => {
    const t = stream.getVideoTracks()[0].clone();
    const reader = new (w.MediaStreamTrackProcessor)({ track: t }).readable.getReader();
    const c = new OffscreenCanvas(1, 1);
    const cg = c.getContext('2d')!;
    void (async () => {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) return;
        if (rec.on) {
          rec.trackFrames++;
          c.width = value.displayWidth;
          c.height = Math.min(64, value.displayHeight);
          cg.drawImage(value, 0, 0);
          rec.ageTrack.push(stampAge(c, value.displayWidth));
        }
        value.close();
      }
    })();
  };
  const cap = HTMLCanvasElement.prototype.captureStream;
  HTMLCanvasElement.prototype.captureStream = function (this: HTMLCanvasElement, ...a: any[]) {
    const s = (cap as any).apply(this, a);
    watch(s);
    return s;
  } as any;
  const G = w.MediaStreamTrackGenerator;
  if (G) {
    w.MediaStreamTrackGenerator = function (o: any) {
      const gen = new G(o);
      setTimeout(() => watch(new MediaStream([gen])), 0);
      return gen;
    };
  }
}

const pct = (a: number[], p: number) =>
  a.length === 0 ? NaN : [...a].sort((m, n) => m - n)[Math.min(a.length - 1, Math.floor((p / 100) * a.length))];
const f1 = (n: number) => (Number.isFinite(n) ? n.toFixed(1) : '-');

async function stages(width: number): Promise<void> {
  const host = await startHostForSession({ display: stage.display });
  const page = host.page!;
  let operator: Operator | undefined;
  try {
    await page.evaluate(installProbe);
    await page.click('summary');
    await page.click('#compat-capture');
    await page.click('#start');
    await waitStatus(page, 'In attesa dell’operatore…', undefined, 30_000);
    const { room, pin } = await credentials(page);
    operator = await Operator.start();
    await operator.join(room, pin);
    await waitStatus(page, CONNECTED, 'ok');
    await operator.waitState('input', 'aperto');
    await operator.send('input', { k: 'cfg', mode: width === 0 ? 'native' : 'fit', w: width });
    await sleep(3000);
    const c0 = cpuByKind(host.proc.pid);
    const t0 = Date.now();
    const senderStats = (on: Page) =>
      on.evaluate(async () => {
        const pc = (window as any).__pc as RTCPeerConnection | undefined;
        const out: Record<string, unknown> = {};
        if (!pc) return out;
        (await pc.getStats()).forEach((s: any) => {
          if (s.type === 'outbound-rtp' && s.kind === 'video')
            Object.assign(out, { framesSent: s.framesSent, framesEncoded: s.framesEncoded, limit: s.qualityLimitationReason, durations: s.qualityLimitationDurations, encodeMs: s.totalEncodeTime * 1000, bytes: s.bytesSent, keys: s.keyFramesEncoded, target: s.targetBitrate, qp: s.qpSum });
          if (s.type === 'media-source' && s.kind === 'video') Object.assign(out, { sourceFrames: s.frames, sourceFps: s.framesPerSecond });
        });
        return out;
      });
    const s0 = await senderStats(page);
    await page.evaluate(() => ((window as any).__probe.on = true));
    // Without the harness on the host's browser while the probe records (Host.detach): a
    // DevTools client would follow the frame channel's every picture.
    await host.detach();
    await sleep(SECONDS * 1000);
    const again = await host.attach();
    const r = await again.evaluate(() => {
      const p = (window as any).__probe;
      p.on = false;
      return p;
    });
    const elapsed = Date.now() - t0;
    const s1: any = await senderStats(again);
    const a0: any = s0;
    console.log(
      `  sender: source ${f1(((s1.sourceFrames ?? 0) - (a0.sourceFrames ?? 0)) / SECONDS)} frames/s, encoded ${f1((s1.framesEncoded - a0.framesEncoded) / SECONDS)}/s, sent ${f1((s1.framesSent - a0.framesSent) / SECONDS)}/s, ` +
        `encode ${f1((s1.encodeMs - a0.encodeMs) / Math.max(1, s1.framesEncoded - a0.framesEncoded))} ms each, ${f1((s1.bytes - a0.bytes) / Math.max(1, s1.framesSent - a0.framesSent) / 1024)} KiB each, keys ${s1.keys - a0.keys}, target ${s1.target}, qp ${f1((s1.qp - a0.qp) / Math.max(1, s1.framesEncoded - a0.framesEncoded))}, limit ${s1.limit} ${JSON.stringify(s1.durations)}`,
    );
    const c1 = cpuByKind(host.proc.pid);
    const gaps = r.arrivals.slice(1).map((t: number, i: number) => t - r.arrivals[i]);
    const kb = r.bytes.reduce((a: number, b: number) => a + b, 0) / Math.max(1, r.bytes.length) / 1024;
    console.log(
      `jpeg request ${width === 0 ? 'native' : width}: arrivals ${f1(r.arrivals.length / SECONDS)}/s (${f1(kb)} KiB each, gap p50 ${f1(pct(gaps, 50))} p90 ${f1(pct(gaps, 90))} max ${f1(Math.max(...gaps))} ms); ` +
        `decoded ${f1(r.decode.length / SECONDS)}/s, decode p50 ${f1(pct(r.decode, 50))} p90 ${f1(pct(r.decode, 90))} ms; ` +
        `copy of the planes p50 ${f1(pct(r.copy, 50))} p90 ${f1(pct(r.copy, 90))} ms; draw p50 ${f1(pct(r.draw, 50))} p90 ${f1(pct(r.draw, 90))} ms; age when decoded p50 ${pct(r.ageDecoded, 50)} p90 ${pct(r.ageDecoded, 90)} ms; ` +
        `track ${f1(r.trackFrames / SECONDS)} frames/s, age leaving the track p50 ${pct(r.ageTrack, 50)} p90 ${pct(r.ageTrack, 90)} ms`,
    );
    console.log(`  CPU % of one core: ${cpuShares(c0, c1, elapsed)}`);
  } finally {
    await operator?.stop();
    await host.stop();
  }
}

test('where the host pipeline spends its time', async () => {
  await stages(1280);
  await stages(0);
});
