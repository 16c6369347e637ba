import type { Browser, Page } from 'playwright-core';
import { attachToAppPage, closeClientWindow, waitForClientWindow } from '../../harness/host';
import { until } from '../../harness/processes';
import type { PipeBridge } from './pipe-bridge';
import { PIPE_BRIDGE_EXE, WIN_HOST_EXE, windowsPath, type WinePrefix, type WineProc } from './wine';

/**
 * The Windows host (release settings, no test hooks) under Wine, its browser
 * the real Chromium on Linux reached through the pipe bridge; the test drives
 * the page over the DevTools port the bridge opens.
 */
export class WineHost {
  browser: Browser | undefined;
  page: Page | undefined;

  private constructor(
    readonly proc: WineProc,
    readonly bridge: PipeBridge,
    readonly display: string,
  ) {}

  static async start(wine: WinePrefix, bridge: PipeBridge, exe = WIN_HOST_EXE): Promise<WineHost> {
    const launched = bridge.browsers.length;
    const proc = wine.start(exe, [], {
      VELTRA_CHROMIUM: windowsPath(PIPE_BRIDGE_EXE),
      VELTRA_PIPE_BRIDGE_PORT: String(bridge.port),
    });
    const host = new WineHost(proc, bridge, wine.display);
    try {
      const browser = await until(() => bridge.browsers[launched], 'the browser through the bridge', 60_000);
      await waitForClientWindow(wine.display, 60_000);
      ({ browser: host.browser, page: host.page } = await attachToAppPage(browser.devtoolsPort));
    } catch (e) {
      await host.stop();
      throw new Error(`${(e as Error).message}\nhost stdout:\n${proc.stdout.join('\n')}\nhost stderr:\n${proc.stderr.join('\n')}`);
    }
    return host;
  }

  waitForLine(match: string | ((line: string) => boolean), timeoutMs = 10_000): Promise<string> {
    return this.proc.waitForLine(match, timeoutMs);
  }

  /** Asks the window to close, as a window manager would. */
  closeWindow(): void {
    closeClientWindow(this.display);
  }

  /** The host's exit, once it ends by itself. */
  async exit(timeoutMs = 20_000): Promise<number | null> {
    await this.browser?.close().catch(() => undefined);
    try {
      return (await this.proc.wait(timeoutMs)).code;
    } catch {
      const b = this.bridge.latest;
      throw new Error(
        `the host did not end; its browser ${b?.child.exitCode === null && b?.child.signalCode === null ? 'runs' : 'ended'}\n` +
          `host stdout:\n${this.proc.stdout.join('\n')}\nhost stderr:\n${this.proc.stderr.join('\n')}`,
      );
    }
  }

  async stop(): Promise<void> {
    await this.browser?.close().catch(() => undefined);
    await this.proc.stop();
  }
}
