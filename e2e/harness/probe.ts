import { Proc } from './processes';
import { X_INPUT_PROBE } from './paths';

/** A plain X window that reports the clicks and keys that reach it. */
export class InputProbe {
  private constructor(readonly proc: Proc) {}

  static async start(display: string, x: number, y: number, w: number, h: number): Promise<InputProbe> {
    const proc = new Proc(X_INPUT_PROBE, [String(x), String(y), String(w), String(h)], {
      env: { ...process.env, DISPLAY: display },
    });
    await proc.waitForLine((l) => l === 'ready');
    return new InputProbe(proc);
  }

  /** Every reported event but pointer moves. */
  lines(): string[] {
    return this.proc.stdout.filter((l) => l !== 'ready' && !l.startsWith('motion '));
  }

  /** Pointer moves over the window: root position and wall-clock arrival (ms). */
  moves(): { x: number; y: number; ms: number }[] {
    return this.proc.stdout
      .filter((l) => l.startsWith('motion '))
      .map((l) => {
        const [, x, y, ms] = l.split(' ');
        return { x: Number(x), y: Number(y), ms: Number(ms) };
      });
  }

  /** Characters typed into the window so far. */
  typed(): string {
    return this.lines()
      .filter((l) => l.startsWith('char '))
      .map((l) => l.slice(5))
      .join('');
  }

  waitFor(line: string | ((l: string) => boolean), timeoutMs = 10_000): Promise<string> {
    const match = typeof line === 'string' ? (l: string) => l === line : line;
    return this.proc.waitForLine(match, timeoutMs);
  }

  stop(): Promise<void> {
    return this.proc.stop();
  }
}
