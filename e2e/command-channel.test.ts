import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import type { CDPSession, Frame } from 'playwright-core';
import { APP_ORIGIN, Host } from './harness/host';
import { SIGNALING_ORIGIN } from './harness/paths';
import { sleep, until } from './harness/processes';
import { Signaling } from './harness/signaling';
import { XServer } from './harness/xserver';

// The command channel belongs to the app page's own document: nothing else in
// the browser (another frame, a pop-up, another document in the same tab,
// another script world) may call a command or see an answer.

let x: XServer;
let signaling: Signaling;
let host: Host;

beforeAll(async () => {
  x = await XServer.start();
  signaling = await Signaling.start();
});
afterAll(async () => {
  await signaling?.stop();
  await x?.stop();
});
beforeEach(async () => {
  host = await Host.start({ display: x.display });
});
afterEach(async () => {
  await host?.stop();
});

interface Attempt {
  /** The raw binding was there to call. */
  binding: boolean;
  /** The page's command call was there to call. */
  invoke: boolean;
  /** Answers that reached this context. */
  answers: unknown[];
}

/**
 * Runs in the foreign context: calls commands with visible effects through
 * whatever channel it can reach, listens for answers, and reports.
 */
const ATTEMPT = `new Promise((resolve) => {
  const answers = [];
  try { window.__veltraRisposta = (...a) => answers.push(a); } catch (e) {}
  const send = window.__veltraChiamata;
  const calls = [
    { id: 1, cmd: 'set_control_enabled', args: { enabled: true } },
    { id: 2, cmd: 'set_sharing_enabled', args: { enabled: true } },
    { id: 3, cmd: 'frame_token', args: {} },
  ];
  if (typeof send === 'function') for (const c of calls) send(JSON.stringify(c));
  const host = window.veltraHost;
  if (host) for (const c of calls) host.invoke(c.cmd, c.args).then((v) => answers.push(v), (e) => answers.push(e));
  setTimeout(() => resolve({ binding: typeof send === 'function', invoke: !!host, answers }), 1000);
})`;

/** Host lines that would show one of the attempted commands running. */
function commandLines(from: number): string[] {
  return host.proc.stdout.slice(from).filter((l) => l === '[input] controllo remoto ABILITATO' || l === '[capture] condivisione ATTIVA');
}

async function attemptIn(frame: Frame): Promise<Attempt> {
  return (await frame.evaluate(ATTEMPT)) as Attempt;
}

/** The page's own call still works (the channel was not simply broken). */
async function pageStillCalls(): Promise<void> {
  expect(await host.invoke('frame_port')).toEqual({ ok: true, value: 9911 });
}

async function session(): Promise<CDPSession> {
  return host.page!.context().newCDPSession(host.page!);
}

describe('the command channel is private to the app page', () => {
  test('frames of other origins (data:, blob:, another host, a sandboxed document) get nothing', async () => {
    const page = host.page!;
    // The page's policy would refuse these frames outright; without it, they
    // load, and the channel itself must still refuse them.
    const cdp = await session();
    await cdp.send('Page.setBypassCSP', { enabled: true });
    await page.reload();
    await page.waitForLoadState('load');
    const from = host.proc.stdout.length;

    await page.evaluate((other) => {
      const add = (set: (f: HTMLIFrameElement) => void) => {
        const f = document.createElement('iframe');
        set(f);
        document.body.append(f);
      };
      add((f) => (f.src = 'data:text/html,<p>dati</p>'));
      add((f) => (f.src = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }))));
      add((f) => (f.src = `${other}/`));
      add((f) => {
        f.setAttribute('sandbox', 'allow-scripts');
        f.srcdoc = '<p>isolato</p>';
      });
    }, SIGNALING_ORIGIN);
    const frames = await until(() => {
      const children = page.frames().filter((f) => f !== page.mainFrame());
      return children.length === 4 ? children : undefined;
    }, 'four frames');
    await Promise.all(frames.map((f) => f.waitForLoadState('load')));

    const attempts = await Promise.all(frames.map(async (f) => ({ url: f.url(), ...(await attemptIn(f)) })));
    for (const a of attempts) expect({ url: a.url, invoke: a.invoke, answers: a.answers }).toEqual({ url: a.url, invoke: false, answers: [] });
    // The raw binding reaches into frames: these calls really got to the host.
    expect(attempts.some((a) => a.binding)).toBe(true);
    await sleep(300);
    expect(commandLines(from)).toEqual([]);
    await pageStillCalls();
  });

  test('a pop-up gets no channel and is closed', async () => {
    const page = host.page!;
    const from = host.proc.stdout.length;
    const opened = await page.evaluate(() => {
      const same = window.open('about:blank', '_blank');
      const seen = { binding: typeof (same as any)?.__veltraChiamata, invoke: typeof (same as any)?.veltraHost };
      window.open(`${location.origin}/index.html`, '_blank', 'noopener');
      (window as any).__popup = same;
      return seen;
    });
    expect(opened).toEqual({ binding: 'undefined', invoke: 'undefined' });
    // The host closes every page but its own.
    await until(() => page.evaluate(() => (window as any).__popup?.closed === true) || undefined, 'pop-up closed');
    await until(
      () => (host.browser!.contexts().flatMap((c) => c.pages()).filter((p) => !p.isClosed()).length === 1 ? true : undefined),
      'only the app page left',
    );
    await sleep(300);
    expect(commandLines(from)).toEqual([]);
    await pageStillCalls();
  });

  test('another document in the same tab gets nothing, the app page again gets its channel back', async () => {
    const page = host.page!;
    await page.goto(`${SIGNALING_ORIGIN}/`);
    const from = host.proc.stdout.length;
    const attempt = await attemptIn(page.mainFrame());
    expect(attempt.answers).toEqual([]);
    // The injected script and the binding follow the tab: the calls were made.
    expect(attempt.binding || attempt.invoke).toBe(true);
    await sleep(300);
    expect(commandLines(from)).toEqual([]);

    await page.goto(`${APP_ORIGIN}/index.html`);
    await pageStillCalls();
  });

  test('another script world of the page gets nothing', async () => {
    const cdp = await session();
    const tree = (await cdp.send('Page.getFrameTree')) as { frameTree: { frame: { id: string } } };
    const world = (await cdp.send('Page.createIsolatedWorld', {
      frameId: tree.frameTree.frame.id,
      worldName: 'altro mondo',
      grantUniveralAccess: true,
    })) as { executionContextId: number };
    const from = host.proc.stdout.length;
    const r = (await cdp.send('Runtime.evaluate', {
      expression: ATTEMPT,
      contextId: world.executionContextId,
      awaitPromise: true,
      returnByValue: true,
    })) as { result: { value: Attempt } };
    expect(r.result.value.answers).toEqual([]);
    expect(r.result.value.invoke).toBe(false);
    await sleep(300);
    expect(commandLines(from)).toEqual([]);
    await pageStillCalls();
  });
});
