import { spawnSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Operator } from '../harness/operator';
import { sleep, until } from '../harness/processes';
import { CONNECTED, credentials, logText, setConsent, waitLog, waitStatus } from '../harness/session';
import { Signaling } from '../harness/signaling';
import { XorgDummy } from '../harness/xorg';
import { CONTROL, findBar, readBar, VIEWING, type BarForm } from './harness/control-bar';
import { PipeBridge } from './harness/pipe-bridge';
import { WineHost } from './harness/wine-host';
import { WinePrefix } from './harness/wine';
import { WinProbe } from './harness/win-probe';

// The Windows host with release settings under Wine, with the real page in
// Chromium on Linux (through the pipe bridge), on a headless Xorg with two
// monitors: the primary 1920x1080 at (0,0) and a 1280x1024 one at x = -1280
// (Windows coordinates; X puts the left monitor at 0 and the primary at 1280).
// One Wine prefix, one operator; the steps run in order and each leaves the
// session as the next one expects. Wine's own limits (not the host's):
// SendInput reaches only Wine's windows, so a Windows probe window sees the
// input; with the host's low-level mouse hook Wine does not move the X
// pointer, so clicks are checked where they land; X's line ends become CRLF in
// Wine's clipboard (one-line texts here); Wine takes its keyboard layout from X
// when it starts. To add a check, add a step where the session is in the state
// it needs (helpers below: startSession, clickAt, typeInto, expectDesktopInVideo,
// expectBar for the host's bar read from the X screen with OCR).

const PRIMARY = { x: 0, y: 0, w: 1920, h: 1080 };
const LEFT = { x: -1280, y: 0, w: 1280, h: 1024 };
/** X puts the left monitor at 0: a Windows x plus this is the X x. */
const X_OFFSET = 1280;
const DESKTOP = '#d02040';

type Monitor = typeof PRIMARY;

/** Normalised operator coordinates of a Windows screen pixel on the shared monitor (its centre). */
const at = (m: Monitor, px: number, py: number) => ({ x: (px - m.x + 0.5) / m.w, y: (py - m.y + 0.5) / m.h });

interface Ctx {
  xorg: XorgDummy;
  signaling: Signaling;
  wine: WinePrefix;
  bridge: PipeBridge;
  operator: Operator;
  host: WineHost;
  /** A probe window on the primary monitor, and one on the left monitor. */
  probe: WinProbe;
  leftProbe: WinProbe;
  room: string;
  pin: string;
}
const c = {} as Ctx;
// VELTRA_WINE_DIR: a folder with a prefix made earlier (scripts/lib/wine.sh's
// layout: prefix/ and home/), which saves making one; else a new one.
const ownDir = !process.env.VELTRA_WINE_DIR;
const dir = process.env.VELTRA_WINE_DIR || mkdtempSync(join(tmpdir(), 'veltra-wine-session-'));
/** What the download folder held before the session. */
let filesBefore: string[] = [];
const sha256 = (b: Buffer) => createHash('sha256').update(b).digest('hex');

const xenv = () => ({ ...process.env, DISPLAY: c.xorg.display });
const downloads = () => join(c.wine.downloads(), 'Veltra');
/** What the download folder holds besides the session receipts and their journals. */
const filesInDownloads = () =>
  existsSync(downloads()) ? readdirSync(downloads()).filter((n) => !/^\.?riepilogo-/.test(n)).sort() : [];
const receipts = () =>
  existsSync(downloads()) ? readdirSync(downloads()).filter((n) => /^riepilogo-.*\.txt$/.test(n)) : [];
/** SHA-256 of the file received whole, for the receipt's check. */
let receivedDigest = '';
/** `xclip -o` gives the text; `xclip -i` leaves a process that owns the selection (its output not waited for). */
const xclip = (args: string[], input?: string) =>
  spawnSync('xclip', ['-selection', 'clipboard', ...args], {
    env: xenv(),
    input,
    encoding: 'utf8',
    timeout: 5000,
    stdio: ['pipe', input === undefined ? 'pipe' : 'ignore', 'ignore'],
  });

/** The X server's windows with a title, for failure messages. */
const xWindows = () =>
  spawnSync('xwininfo', ['-root', '-tree'], { env: xenv(), encoding: 'utf8' })
    .stdout.split('\n')
    .filter((l) => /0x[0-9a-f]+ "/.test(l))
    .join('\n');

/** Chromium's name for the screen to share without a person at the picker. */
function shareScreen(name: 'Screen 1' | 'Screen 2'): void {
  c.bridge.extraArgs = ['--allow-loopback-in-peer-connection', `--auto-select-desktop-capture-source=${name}`];
}

/** Probe windows: one in the primary monitor's top-left corner, one in the left monitor's. */
async function startProbes(): Promise<void> {
  // Not under the X pointer: a Wine window appearing there counts as the local user.
  spawnSync('xdotool', ['mousemove', String(X_OFFSET + 1900), '1070'], { env: xenv() });
  for (let attempt = 1; ; attempt++) {
    let probe: WinProbe | undefined;
    try {
      probe = await WinProbe.start(c.wine, PRIMARY.x, PRIMARY.y, 600, 180, X_OFFSET);
      c.leftProbe = await WinProbe.start(c.wine, LEFT.x, LEFT.y, 600, 150, X_OFFSET);
      c.probe = probe;
      return;
    } catch (e) {
      // Now and then a program Wine starts never runs (not a line of output in 30 s),
      // while one started under a fresh wineserver does. Nothing else runs in the
      // prefix yet.
      await probe?.stop();
      if (attempt === 2) throw e;
      console.log(`probe windows started again under a fresh wineserver: ${(e as Error).message.split('\n')[0]}`);
      c.wine.stop();
      c.wine.boot();
    }
  }
}

/** Starts a session on the page and lets the operator join with the code and PIN it shows. */
async function startSession(): Promise<void> {
  const page = c.host.page!;
  await page.click('#start');
  await waitStatus(page, 'In attesa dell’operatore…', undefined, 30_000);
  ({ room: c.room, pin: c.pin } = await credentials(page));
  await c.operator.join(c.room, c.pin);
  await waitStatus(page, CONNECTED, 'ok', 30_000);
  await c.operator.waitState('input', 'aperto');
  await c.operator.waitState('file', 'aperto');
}

async function stopSession(): Promise<void> {
  await c.host.page!.click('#stop');
  await waitStatus(c.host.page!, 'Sessione terminata');
}

/** Waits until the operator's video shows the desktop colour near the bottom-right corner. */
async function expectDesktopInVideo(): Promise<void> {
  await until(async () => ((await c.operator.videoSize()).w > 0 ? true : undefined), 'operator video', 20_000);
  let last: number[] = [];
  await until(
    async () => {
      last = await c.operator.videoPixel(0.95, 0.95);
      const [r, g, b] = last;
      return Math.abs(r - 0xd0) < 40 && Math.abs(g - 0x20) < 40 && Math.abs(b - 0x40) < 40 ? true : undefined;
    },
    'desktop colour in the video',
    20_000,
  ).catch(() => {
    throw new Error(`video pixel ${JSON.stringify(last)} is not the desktop colour`);
  });
}

/** The operator clicks a Windows screen pixel of the shared monitor; the probe there reports exactly it. */
async function clickAt(m: Monitor, probe: WinProbe, px: number, py: number): Promise<void> {
  await c.operator.send('input', { k: 'm', ...at(m, px, py) });
  await c.operator.send('input', { k: 'd', b: 'l', ...at(m, px, py) });
  await c.operator.send('input', { k: 'u', b: 'l', x: null, y: null });
  await probe.waitFor(`press l ${px} ${py}`);
  await probe.waitFor(`release l ${px} ${py}`);
}

/** Text typed by the operator arrives in the probe exactly (it has the focus from a click). */
async function typeInto(probe: WinProbe, text: string): Promise<void> {
  const before = probe.typed();
  await c.operator.send('input', { k: 'txt', s: text });
  await until(() => (probe.typed() === before + text ? true : undefined), `typed "${text}"`, 10_000).catch(() => {
    throw new Error(`typed "${probe.typed().slice(before.length)}" instead of "${text}"; probe:\n${probe.lines().join('\n')}`);
  });
}

/** The X screen's primary monitor: the host's bar stands centred on its top edge. */
const PRIMARY_X = { ...PRIMARY, x: PRIMARY.x + X_OFFSET };

/** The host's bar in `form` on the primary monitor, read from the X screen with OCR (pictures kept as `name`). */
async function expectBar(name: string, form: BarForm): Promise<void> {
  const bar = await readBar(c.xorg.display, PRIMARY_X, name, form);
  expect(Math.abs(bar.x + bar.w / 2 - (PRIMARY_X.x + PRIMARY_X.w / 2))).toBeLessThanOrEqual(1);
}

async function expectNoBar(): Promise<void> {
  await until(() => (findBar(c.xorg.display, PRIMARY_X) ? undefined : true), 'bar hidden');
}

async function startHost(): Promise<void> {
  c.host = await WineHost.start(c.wine, c.bridge);
}

beforeAll(async () => {
  c.xorg = await XorgDummy.start(process.env.VELTRA_XORG_DISPLAY || undefined);
  await c.xorg.monitorLeftOfPrimary();
  spawnSync('xsetroot', ['-solid', DESKTOP], { env: xenv() });
  c.signaling = await Signaling.start();
  c.wine = new WinePrefix(dir, c.xorg.display);
  c.wine.boot();
  // A prefix used before may hold files of an earlier run.
  rmSync(downloads(), { recursive: true, force: true });
  filesBefore = filesInDownloads();
  await startProbes();
  c.bridge = await PipeBridge.start(c.xorg.display);
  shareScreen('Screen 1');
  c.operator = await Operator.start();
  await startHost();
}, 180_000);

afterAll(async () => {
  await c.operator?.stop();
  await c.host?.stop();
  await c.probe?.stop();
  await c.leftProbe?.stop();
  c.wine?.stop();
  await c.bridge?.stop();
  await c.signaling?.stop();
  await c.xorg?.stop();
  if (ownDir) rmSync(dir, { recursive: true, force: true });
});

describe('the Windows host under Wine with the real page', () => {
  test('a session starts with a code and a PIN and the operator joins with them', async () => {
    // The browser got the DevTools pipe as two handles, as Edge or Chrome would.
    expect(c.bridge.latest!.hostArgs).toEqual(expect.arrayContaining(['--remote-debugging-pipe']));
    await startSession();
    expect(c.room).toMatch(/^\d{6}$/);
    expect(c.pin).toMatch(/^\d{6}$/);
  });

  test('native capture: the operator sees the primary monitor, which is the coordinate space', async () => {
    await waitLog(c.host.page!, 'cattura nativa 1920x1080 @');
    await c.host.waitForLine('[input] spazio coordinate: 1920x1080 @ (0,0)');
    await expectDesktopInVideo();
  });

  test('input: clicks land on the exact pixel, accented text arrives, held keys are released on revocation', async () => {
    const page = c.host.page!;
    await setConsent(page, true);
    await c.host.waitForLine('[input] controllo remoto ABILITATO');
    await expectBar('controllo', CONTROL);
    await clickAt(PRIMARY, c.probe, 301, 120);
    await clickAt(PRIMARY, c.probe, 0, 0);
    await typeInto(c.probe, 'Ciao, è perché già così! €');

    await c.operator.send('input', { k: 'key', key: 'ShiftLeft', down: true });
    await c.probe.waitFor('down 0x10');
    const from = c.probe.lines().length;
    await setConsent(page, false);
    await c.probe.waitFor((l) => l === 'up 0x10' && c.probe.since(from).includes(l));
    // The native path: no bar once control is off.
    await expectNoBar();
    // Control stays off: a click no longer arrives.
    await c.operator.send('input', { k: 'd', b: 'l', ...at(PRIMARY, 50, 50) });
    await c.operator.send('input', { k: 'u', b: 'l' });
    await sleep(500);
    expect(c.probe.since(from).filter((l) => l.startsWith('press'))).toEqual([]);
  });

  test('clipboard both ways', async () => {
    await setConsent(c.host.page!, true);
    await c.operator.hook('sendClip', 'testo dall’operatore €');
    await waitLog(c.host.page!, "appunti ricevuti dall'operatore (22 caratteri)");
    await until(() => (xclip(['-o']).stdout === 'testo dall’operatore €' ? true : undefined), 'X clipboard written');

    xclip(['-i'], 'dal cliente è 😀');
    expect(await c.operator.hook<any>('clipGet', 5_000)).toEqual({ s: 'dal cliente è 😀', tronc: false });
  });

  test('files: refused without consent, byte-identical with it, a stopped one leaves nothing', async () => {
    await setConsent(c.host.page!, false);
    expect(await c.operator.sendFile('rifiutato.txt', Buffer.from('ciao'))).toMatchObject({ esito: 'no' });
    expect(filesInDownloads()).toEqual(filesBefore);

    await setConsent(c.host.page!, true);
    const bytes = randomBytes(300 * 1024 + 5);
    expect((await c.operator.sendFile('rapporto è.bin', bytes)).esito).toBe('ok');
    const path = join(downloads(), 'rapporto è.bin');
    await until(() => (existsSync(path) && readFileSync(path).length === bytes.length ? true : undefined), 'received file');
    await waitLog(c.host.page!, 'file ricevuto: ');
    expect(sha256(readFileSync(path))).toBe(sha256(bytes));
    // Over the Windows host's byte connection, not the Base64 commands.
    expect(await logText(c.host.page!)).not.toContain('canale dei byte non disponibile');
    receivedDigest = sha256(bytes);

    const sending = c.operator.page.evaluate(() => {
      const data = new Uint8Array(24 * 1024 * 1024);
      for (let at = 0; at < data.length; at += 65536) crypto.getRandomValues(data.subarray(at, at + 65536));
      return (window as any).veltraConsole.sendFile('interrotto.dat', data);
    });
    await until(() => (filesInDownloads().some((n) => n.includes('interrotto.dat')) ? true : undefined), 'partial file', 30_000);
    await c.operator.hook('cancelSend');
    expect((await sending).esito).toBe('stop');
    await waitLog(c.host.page!, 'ricezione file interrotta: ');
    const expected = [...filesBefore, 'rapporto è.bin'].sort().join('/');
    await until(() => (filesInDownloads().join('/') === expected ? true : undefined), 'partial file removed');
  });

  test("the local user's mouse pauses the operator: what the operator holds is released, its input dropped", async () => {
    const page = c.host.page!;
    const from = c.probe.lines().length;
    await c.operator.send('input', { k: 'key', key: 'ShiftLeft', down: true });
    await c.operator.send('input', { k: 'm', ...at(PRIMARY, 200, 100) });
    await c.operator.send('input', { k: 'd', b: 'l', ...at(PRIMARY, 200, 100) });
    await c.probe.waitFor((l) => l === 'press l 200 100' && c.probe.since(from).includes(l));

    // The person at the machine moves the mouse over a Wine window (input Wine
    // did not inject) for about 3 s, steps closer than the pause's length.
    const user = (async () => {
      for (let i = 0; i < 15; i++) {
        spawnSync('xdotool', ['mousemove', String(X_OFFSET + 400 + 10 * i), String(60 + 5 * i)], { env: xenv() });
        await sleep(200);
      }
    })();
    await c.host.waitForLine((l) => l.startsWith('[input] in pausa: '));
    await until(() => (c.probe.since(from).includes('up 0x10') ? true : undefined), 'Shift released');
    // Released where the pointer is now: the local user moved it.
    await until(() => (c.probe.since(from).some((l) => l.startsWith('release l ')) ? true : undefined), 'button released');
    // The operator's input during the pause is dropped; the page and the operator hear of the pause once.
    const during = c.probe.lines().length;
    await c.operator.send('input', { k: 'm', ...at(PRIMARY, 250, 120) });
    await c.operator.send('input', { k: 'd', b: 'l', ...at(PRIMARY, 250, 120) });
    await c.operator.send('input', { k: 'u', b: 'l' });
    await c.operator.send('input', { k: 'txt', s: 'q' });
    await waitLog(page, "[input] in pausa: l'utente sta usando mouse o tastiera");
    await until(async () => ((await c.operator.page.evaluate(() => (window as any).veltraConsole.pauses())).length > 0 ? true : undefined), 'operator told');
    await user;
    expect(c.probe.since(during).filter((l) => l.startsWith('press') || l.startsWith('char'))).toEqual([]);
    expect(await page.isChecked('#allowControl')).toBe(true);

    // After the pause the operator's input arrives again without new consent.
    await sleep(1200);
    await clickAt(PRIMARY, c.probe, 333, 133);
  });

  test('stopping the session leaves its receipt beside the received files: the code and digest, no PIN, no clipboard text', async () => {
    expect(receipts()).toEqual([]);
    await stopSession();
    await waitLog(c.host.page!, 'riepilogo della sessione salvato: ');
    await until(() => (receipts().length === 1 ? true : undefined), 'receipt file');
    const [name] = receipts();
    expect(name).toMatch(new RegExp(`^riepilogo-\\d{4}-\\d{2}-\\d{2}-\\d{6}-${c.room}\\.txt$`));
    const text = readFileSync(join(downloads(), name), 'utf8');
    expect(text).toContain(`Codice sessione: ${c.room}`);
    expect(text).toContain('rapporto è.bin');
    expect(text).toContain(receivedDigest);
    expect(text).toContain("L'operatore ha avuto il controllo del mouse e della tastiera");
    expect(text).not.toContain(c.pin);
    for (const clip of ['testo dall’operatore', 'dal cliente']) expect(text).not.toContain(clip);
    // The journal is gone once the receipt is in place.
    expect(readdirSync(downloads()).filter((n) => n.startsWith('.riepilogo-'))).toEqual([]);
  });

  test('the host pipeline (JPEG frames of the GDI capture) streams the screen, and again after a stop', async () => {
    const page = c.host.page!;
    await page.click('summary');
    await page.click('#compat-capture');
    const opened = async () => (await logText(page)).split('canale frame aperto').length - 1;
    for (let round = 1; round <= 2; round++) {
      await startSession();
      expect(await opened()).toBe(round);
      await c.host.waitForLine((l) => l === '[capture] condivisione ATTIVA');
      await expectDesktopInVideo();
      await expectBar(`visione-${round}`, VIEWING);
      await stopSession();
      await expectNoBar();
    }
    expect(await logText(page)).not.toContain('Impossibile connettersi al backend di cattura');
  });

  test('closing the window ends the host with status 0 and its browser with it', async () => {
    const browser = c.bridge.latest!;
    const windows = xWindows();
    c.host.closeWindow();
    // On a loaded machine Chromium sometimes lets a close pass (the Linux
    // shell test sees it too): a person clicks again.
    if (!(await c.host.proc.wait(5_000).catch(() => undefined))) {
      try {
        c.host.closeWindow();
      } catch {
        /* closed meanwhile */
      }
    }
    const status = await c.host.exit().catch((e: Error) => {
      throw new Error(`${e.message}\nX windows before the close:\n${windows}`);
    });
    expect(status).toBe(0);
    expect((await browser.exited).code).toBe(0);
  });

  test('a host started again on Wine restarted after `setxkbmap it` streams the monitor at x = -1280', async () => {
    // Wine takes the layout from X when it starts.
    await c.probe.stop();
    await c.leftProbe.stop();
    c.wine.stop();
    expect(spawnSync('setxkbmap', ['it'], { env: xenv() }).status).toBe(0);
    c.wine.boot();
    await startProbes();
    await startHost();
    // The host pipeline, on the monitor the page's own command picks by its
    // size. (Not the native path: with two X monitors of different sizes,
    // Linux Chromium's first track settings may give the other monitor's size.)
    const page = c.host.page!;
    await page.click('summary');
    await page.click('#compat-capture');
    await startSession();
    await c.host.waitForLine((l) => l === '[capture] condivisione ATTIVA');
    const chosen = await page.evaluate(() =>
      (window as unknown as { veltraHost: { invoke(c: string, a: unknown): Promise<unknown> } }).veltraHost.invoke(
        'use_monitor_for_size',
        { width: 1280, height: 1024 },
      ),
    );
    expect(chosen).toMatchObject({ scelto: { x: -1280, y: 0, width: 1280, height: 1024 } });
    await c.host.waitForLine('[input] spazio coordinate: 1280x1024 @ (-1280,0)');
    await expectDesktopInVideo();
  });

  test('clicks land on the exact pixels of the monitor at x = -1280', async () => {
    await setConsent(c.host.page!, true);
    await clickAt(LEFT, c.leftProbe, -1280 + 301, 120);
    await clickAt(LEFT, c.leftProbe, -1280, 0);
    await clickAt(LEFT, c.leftProbe, -1280 + 599, 149);
  });

  test('Italian layout: accented and AltGr characters arrive exactly', async () => {
    // Text (typed as characters, whatever the layout).
    await typeInto(c.leftProbe, 'è@#ò€[]');
    await typeInto(c.leftProbe, 'perché {x} ~ | \\ ù§°ç àì');
    // Keys the operator presses go through the Italian layout: Shift+3 is "£".
    // (Not AltGr+E: Wine 8 adds no Control to an injected right Alt, as Windows
    // does for a layout with AltGr, so it types "e".)
    const keys = async (...codes: [string, boolean][]) => {
      for (const [key, down] of codes) await c.operator.send('input', { k: 'key', key, down });
    };
    const before = c.leftProbe.typed();
    await keys(['ShiftLeft', true], ['Digit3', true], ['Digit3', false], ['ShiftLeft', false]);
    await keys(['KeyQ', true], ['KeyQ', false]);
    await until(() => (c.leftProbe.typed() === `${before}£q` ? true : undefined), 'keys typed').catch(() => {
      throw new Error(`keys typed "${c.leftProbe.typed().slice(before.length)}" instead of "£q"`);
    });
  });

  test('a killed browser ends the host with status 1 and a [shell] line', async () => {
    c.bridge.latest!.child.kill('SIGKILL');
    expect(await c.host.exit()).toBe(1);
    expect(c.host.proc.stderr).toContain("[shell] il browser e' terminato inaspettatamente: codice 1, con la finestra ancora aperta");
  });
});
