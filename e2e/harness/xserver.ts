import { existsSync } from 'node:fs';
import { Proc, sleep } from './processes';

/**
 * A private Xvfb on the first free display number from 140 up (from
 * VELTRA_E2E_FIRST_DISPLAY when set: test runs side by side take separate ranges,
 * since the X sockets under /tmp are shared).
 */
export class XServer {
  private constructor(readonly display: string, private readonly proc: Proc) {}

  static async start(geometry = '1920x1080x24'): Promise<XServer> {
    const first = Number(process.env.VELTRA_E2E_FIRST_DISPLAY ?? 140);
    for (let n = first; n < first + 60; n++) {
      if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
      const proc = new Proc('Xvfb', [`:${n}`, '-screen', '0', geometry, '-nolisten', 'tcp', '-noreset']);
      for (let i = 0; i < 100 && proc.running && !existsSync(`/tmp/.X11-unix/X${n}`); i++) await sleep(50);
      if (proc.running && existsSync(`/tmp/.X11-unix/X${n}`)) return new XServer(`:${n}`, proc);
      await proc.stop();
    }
    throw new Error('no free X display');
  }

  /** Ends the server (by default as politely as any process); harmless when it already ended. */
  stop(signal: NodeJS.Signals = 'SIGTERM'): Promise<void> {
    return this.proc.stop(signal);
  }
}
