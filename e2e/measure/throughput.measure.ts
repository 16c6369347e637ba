// File transfer throughput over loopback WebRTC, 100 MB each way, next to the
// raw data-channel rate between two browsers measured in the same run.
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { CHROMIUM, SIGNALING_ORIGIN } from '../harness/paths';
import { browserProcessKind, cpuByLabel, cpuMs, cpuShares, processTree, until } from '../harness/processes';
import { setConsent, startConnectedSession, waitLog } from '../harness/session';
import { Signaling } from '../harness/signaling';
import { XServer } from '../harness/xserver';

const SIZE = 100 * 1000 * 1000;
const MB = 1024 * 1024;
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

/**
 * CPU seconds used so far by the processes this run started (browsers, host, servers), not by
 * this test process itself. On a shared machine the rates follow the other work; the CPU each
 * transfer costs does much less.
 */
function cpuSeconds(): number {
  const started = processTree(process.pid);
  started.delete(process.pid);
  return cpuMs(started) / 1000;
}

/** CPU (ms) of the processes this run started, by side (the host and its browser, or the rest) and process type. */
function cpuBySide(host: number): Map<string, number> {
  const hostTree = processTree(host);
  const started = processTree(process.pid);
  started.delete(process.pid);
  for (const pid of hostTree) started.add(pid);
  return cpuByLabel(started, (pid) =>
    pid === host ? 'host' : `${hostTree.has(pid) ? 'host browser' : 'other'} ${browserProcessKind(pid)}`,
  );
}

const loadavg = (): string => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

/** Raw rate: 16 KiB messages between two separate headless browsers, same pause rule as the page. */
async function rawRate(): Promise<{ rate: number; cpu: number }> {
  const dirs = [mkdtempSync(join(tmpdir(), 'raw-a-')), mkdtempSync(join(tmpdir(), 'raw-b-'))];
  const contexts = await Promise.all(
    dirs.map((d) =>
      chromium.launchPersistentContext(d, { executablePath: CHROMIUM, headless: true, chromiumSandbox: false, args: ['--allow-loopback-in-peer-connection'] }),
    ),
  );
  try {
    const [a, b] = await Promise.all(
      contexts.map(async (c) => {
        await c.grantPermissions(['camera', 'microphone'], { origin: SIGNALING_ORIGIN });
        const p = c.pages()[0] ?? (await c.newPage());
        await p.goto(`${SIGNALING_ORIGIN}/`);
        return p;
      }),
    );
    const setup = `window.pc = new RTCPeerConnection(); window.cands = []; pc.onicecandidate = (e) => e.candidate && cands.push(e.candidate.toJSON());`;
    await a.evaluate(setup);
    await b.evaluate(setup);
    const offer = await a.evaluate(async () => {
      const w = window as any;
      w.dc = w.pc.createDataChannel('raw', { ordered: true });
      w.dc.bufferedAmountLowThreshold = 262144;
      await w.pc.setLocalDescription(await w.pc.createOffer());
      await new Promise((r) => setTimeout(r, 500));
      return w.pc.localDescription.toJSON();
    });
    const answer = await b.evaluate(async (o) => {
      const w = window as any;
      w.got = 0;
      // Seconds from the first message to the last, measured by the receiver.
      w.done = new Promise((resolve) => {
        w.pc.ondatachannel = (e: RTCDataChannelEvent) => {
          e.channel.binaryType = 'arraybuffer';
          e.channel.onmessage = (m: MessageEvent) => {
            if (w.got === 0) w.first = performance.now();
            w.got += (m.data as ArrayBuffer).byteLength;
            if (w.got >= w.expected) resolve((performance.now() - w.first) / 1000);
          };
        };
      });
      await w.pc.setRemoteDescription(o);
      await w.pc.setLocalDescription(await w.pc.createAnswer());
      await new Promise((r) => setTimeout(r, 500));
      return w.pc.localDescription.toJSON();
    }, offer);
    const [ca, cb] = await Promise.all([a.evaluate(() => (window as any).cands), b.evaluate(() => (window as any).cands)]);
    await a.evaluate(async ([ans, cs]) => {
      const w = window as any;
      await w.pc.setRemoteDescription(ans);
      for (const c of cs as RTCIceCandidateInit[]) await w.pc.addIceCandidate(c);
      await new Promise((r) => (w.dc.readyState === 'open' ? r(null) : (w.dc.onopen = r)));
    }, [answer, cb] as const);
    await b.evaluate(async (cs) => {
      for (const c of cs as RTCIceCandidateInit[]) await (window as any).pc.addIceCandidate(c);
    }, ca);
    await b.evaluate((n) => ((window as any).expected = n), SIZE);
    const cpu0 = cpuSeconds();
    await a.evaluate(async (n) => {
      const w = window as any;
      const piece = new Uint8Array(16384);
      crypto.getRandomValues(piece);
      for (let sent = 0; sent < n; sent += piece.length) {
        if (w.dc.bufferedAmount >= 1048576) await new Promise((r) => w.dc.addEventListener('bufferedamountlow', r, { once: true }));
        w.dc.send(piece.subarray(0, Math.min(piece.length, n - sent)));
      }
    }, SIZE);
    const elapsed = (await b.evaluate(() => (window as any).done)) as number;
    return { rate: SIZE / MB / elapsed, cpu: cpuSeconds() - cpu0 };
  } finally {
    await Promise.all(contexts.map((c) => c.close()));
    for (const d of dirs) rmSync(d, { recursive: true, force: true });
  }
}

test('100 MB each way', async () => {
  const load0 = loadavg();
  const { rate: raw, cpu: rawCpu } = await rawRate();
  const { host, operator } = await startConnectedSession(x.display);
  try {
    await setConsent(host.page!, true);

    // Reception: operator → client's Downloads folder.
    const target = join(host.home, 'Downloads', 'Veltra', 'centomega.bin');
    await operator.page.evaluate((n) => {
      const data = new Uint8Array(n);
      for (let i = 0; i < n; i += 65536) crypto.getRandomValues(data.subarray(i, Math.min(n, i + 65536)));
      (window as any).centomega = data;
    }, SIZE);
    const cpu0 = cpuSeconds();
    const sides0 = cpuBySide(host.proc.pid);
    const sending = operator.page.evaluate(() => {
      (window as any).t0 = Date.now();
      return (window as any).veltraConsole.sendFile('centomega.bin', (window as any).centomega).then((r: unknown) => ({ r, t0: (window as any).t0 }));
    });
    // Without the harness on the host's browser while the file arrives (Host.detach): the file is
    // complete once it has its final name and size.
    await host.detach();
    const { t0: sendStart } = (await sending) as { t0: number };
    await until(() => (existsSync(target) && statSync(target).size === SIZE ? true : undefined), 'received file', 300_000);
    const receiveSeconds = (Date.now() - sendStart) / 1000;
    const receiveCpu = cpuSeconds() - cpu0;
    const sides = cpuShares(sides0, cpuBySide(host.proc.pid), receiveSeconds * 1000);
    const page = await host.attach();
    await waitLog(page, `file ricevuto: ${target}`);
    await operator.page.evaluate(() => delete (window as any).centomega);
    if (!existsSync(target) || statSync(target).size !== SIZE) throw new Error('received file incomplete');
    const mib = SIZE / MB;
    console.log(`raw data channel, two browsers, 16 KiB messages: ${raw.toFixed(1)} MiB/s`);
    console.log(`reception 100 MB (operator → Downloads): ${receiveSeconds.toFixed(1)} s, ${(mib / receiveSeconds).toFixed(1)} MiB/s = ${(mib / receiveSeconds / raw).toFixed(2)}× raw`);
    // Both transfers are CPU-bound: at equal CPU the rates would stand in the inverse ratio of these.
    console.log(`CPU for 100 MB: raw ${rawCpu.toFixed(1)} s, reception ${receiveCpu.toFixed(1)} s (raw/reception ${(rawCpu / receiveCpu).toFixed(2)}); load ${load0} → ${loadavg()}`);
    console.log(`  reception, % of one core: ${sides}`);

    // Fetch: the user's file → operator.
    const local = join(host.home, 'uscita.bin');
    writeFileSync(local, randomBytes(SIZE));
    const received = operator.hook<any>('nextReceivedFile', 300_000);
    await operator.hook('askFile');
    await page.waitForSelector('#file-ask:not([hidden])');
    // The picker's own transfer is limited to 50 MB over a remote connection:
    // hand the path to the file input directly, as the picker would.
    const cdp = await page.context().newCDPSession(page);
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#file-input' });
    await cdp.send('DOM.setFileInputFiles', { nodeId, files: [local] });
    await cdp.detach();
    await operator.hook('nextFileOffer', 10_000);
    const f0 = Date.now();
    await operator.hook('acceptFile');
    const outcome = await received;
    const fetchSeconds = (Date.now() - f0) / 1000;
    if (outcome?.esito !== 'ok') throw new Error(`fetch failed: ${JSON.stringify(outcome)}`);

    console.log(`fetch 100 MB (user's file → operator): ${fetchSeconds.toFixed(1)} s, ${(mib / fetchSeconds).toFixed(1)} MiB/s = ${(mib / fetchSeconds / raw).toFixed(2)}× raw`);
  } finally {
    await operator.stop();
    await host.stop();
  }
});
