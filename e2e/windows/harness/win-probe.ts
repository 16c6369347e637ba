import { INPUT_PROBE_EXE, type WinePrefix, type WineProc } from './wine';

/**
 * A Windows window under Wine that reports the input reaching it
 * (tests/tools/input_probe_win32.cpp): the host's injected input reaches only
 * Wine's own windows, so this, not an X program, sees it. Coordinates are
 * Windows screen pixels of the virtual desktop.
 */
export class WinProbe {
  private constructor(
    readonly proc: WineProc,
    readonly rect: { x: number; y: number; w: number; h: number },
  ) {}

  static async start(wine: WinePrefix, x: number, y: number, w: number, h: number): Promise<WinProbe> {
    const proc = wine.start(INPUT_PROBE_EXE, [String(x), String(y), String(w), String(h)]);
    await proc.waitForLine('ready', 30_000);
    return new WinProbe(proc, { x, y, w, h });
  }

  /** Every line reported so far, but "ready". */
  lines(): string[] {
    return this.proc.stdout.filter((l) => l !== 'ready');
  }

  /** Characters typed into the window so far. */
  typed(): string {
    return this.lines()
      .filter((l) => l.startsWith('char '))
      .map((l) => l.slice(5))
      .join('');
  }

  /** Lines reported after the first `from` ones. */
  since(from: number): string[] {
    return this.lines().slice(from);
  }

  waitFor(line: string | ((l: string) => boolean), timeoutMs = 10_000): Promise<string> {
    return this.proc.waitForLine(line, timeoutMs);
  }

  stop(): Promise<void> {
    return this.proc.stop();
  }
}
