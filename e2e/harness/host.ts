import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { freePort, processTree, Proc, sleep, until } from './processes';
import { HOST_BIN, X_CLOSE_WINDOW } from './paths';
import { spawnSync } from 'node:child_process';

export const APP_ORIGIN = 'http://veltra.localhost';

export interface HostOptions {
  display: string;
  /** Open the test build's DevTools port so the test can drive the page. */
  devtools?: boolean;
  /** Extra browser flags (test builds only). */
  browserArgs?: string[];
  /** Reuse a home folder (browser profile, Downloads) instead of a fresh one. */
  home?: string;
  env?: Record<string, string>;
  /** Another build's host (default: the one of VELTRA_BUILD_DIR). */
  binary?: string;
}

/** The real host (test build) with its Chromium window. */
export class Host {
  browser: Browser | undefined;
  page: Page | undefined;

  private constructor(
    readonly proc: Proc,
    readonly home: string,
    private readonly ownsHome: boolean,
    readonly display: string,
  ) {}

  static async start(o: HostOptions): Promise<Host> {
    const home = o.home ?? mkdtempSync(join(tmpdir(), 'veltra-home-'));
    const port = o.devtools === false ? 0 : await freePort();
    const env: Record<string, string> = {
      ...(process.env as Record<string, string>),
      DISPLAY: o.display,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      VELTRA_TEST_BROWSER_ARGS: JSON.stringify(o.browserArgs ?? []),
      VELTRA_TEST_BROWSER_LOG: join(home, 'browser.log'),
      ...(o.env ?? {}),
    };
    delete env.USERPROFILE;
    if (port) env.VELTRA_TEST_DEVTOOLS_PORT = String(port);
    const host = new Host(new Proc(o.binary ?? HOST_BIN, [], { env }), home, o.home === undefined, o.display);
    host.devtoolsPort = port;
    if (port) {
      // Connect only once the app page is up: the harness must not be the first
      // DevTools client to see the page's target.
      await host.waitForWindow();
      await host.attach();
    }
    return host;
  }

  private devtoolsPort = 0;

  /**
   * Connects the harness to the app page over the DevTools port; again after
   * the page went away and came back (a crashed renderer), when the old
   * connection's page object is no longer usable.
   */
  async attach(): Promise<Page> {
    await this.browser?.close().catch(() => undefined);
    ({ browser: this.browser, page: this.page } = await attachToAppPage(this.devtoolsPort));
    return this.page;
  }

  /**
   * Disconnects the harness from the browser, leaving the host and its page running. A DevTools
   * client follows the page's network traffic, the frames of its WebSockets with their payload
   * among it, which no user's page carries: measurements of that traffic run detached, and
   * attach() again afterwards.
   */
  async detach(): Promise<void> {
    await this.browser?.close().catch(() => undefined);
    this.browser = undefined;
    this.page = undefined;
  }

  /** The page's own command call. */
  invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<{ ok: boolean; value: T }> {
    return this.page!.evaluate(
      ([c, a]) =>
        (window as unknown as { veltraHost: { invoke(c: string, a: unknown): Promise<unknown> } }).veltraHost
          .invoke(c, a)
          .then((value) => ({ ok: true, value }), (value) => ({ ok: false, value })),
      [command, args] as const,
    ) as Promise<{ ok: boolean; value: T }>;
  }

  /** Waits until the client window (titled from the page) exists. */
  waitForWindow(timeoutMs = 60_000): Promise<void> {
    return waitForClientWindow(this.display, timeoutMs);
  }

  /** Asks the window to close, as a window manager would. */
  closeWindow(): void {
    closeClientWindow(this.display);
  }

  async stop(): Promise<void> {
    const tree = processTree(this.proc.pid);
    await this.browser?.close().catch(() => undefined);
    await this.proc.stop();
    await endTree(tree);
    if (this.ownsHome) rmSync(this.home, { recursive: true, force: true });
  }

  /**
   * Ends the host at once, as a crash would (SIGKILL: nothing of its own runs);
   * its browser follows. The home folder stays, for a host started on it next.
   */
  async kill(): Promise<void> {
    const tree = processTree(this.proc.pid);
    await this.proc.stop('SIGKILL');
    await endTree(tree);
    await this.browser?.close().catch(() => undefined);
  }
}

/**
 * Connects a DevTools client to the browser on `port` and finds the app page;
 * connect only once the client window is up: the harness must not be the
 * first DevTools client to see the page's target.
 */
export async function attachToAppPage(port: number): Promise<{ browser: Browser; page: Page }> {
  const browser = await until(
    () => chromium.connectOverCDP(`http://127.0.0.1:${port}`).catch(() => undefined),
    'host DevTools port',
    15_000,
  );
  const page = await until(
    () => browser.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(APP_ORIGIN)),
    'host page',
    15_000,
  );
  await page.waitForLoadState('load');
  return { browser, page };
}

/** Waits until the client window (titled from the page) exists on `display`. */
export async function waitForClientWindow(display: string, timeoutMs = 60_000): Promise<void> {
  await until(
    () =>
      spawnSync('xdotool', ['search', '--name', 'Assistenza remota'], { env: { ...process.env, DISPLAY: display } }).status === 0 ||
      undefined,
    'client window',
    timeoutMs,
  );
}

/** Asks the client window to close, as a window manager would. */
export function closeClientWindow(display: string): void {
  const r = spawnSync(X_CLOSE_WINDOW, ['Assistenza remota'], { env: { ...process.env, DISPLAY: display } });
  if (r.status !== 0) throw new Error(`x_close_window failed: ${r.status}`);
}

/** Waits for the browser to follow the host once its pipe closes, so the profile folder is no longer in use. */
async function endTree(tree: Set<number>): Promise<void> {
  for (let i = 0; i < 100 && [...tree].some(alive); i++) await sleep(50);
  for (const pid of tree) if (alive(pid)) process.kill(pid, 'SIGKILL');
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}
