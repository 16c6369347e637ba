import { spawnSync } from 'node:child_process';
import { sleep } from '../../harness/processes';
import { INPUT_PROBE_EXE, type WinePrefix, type WineProc } from './wine';

/** Where the X server shows a window, by its exact title. */
function xPosition(display: string, title: string): { x: number; y: number } | undefined {
  const env = { ...process.env, DISPLAY: display };
  const id = spawnSync('xdotool', ['search', '--name', `^${title}$`], { env, encoding: 'utf8' }).stdout.trim().split('\n')[0];
  if (!id) return undefined;
  const out = spawnSync('xdotool', ['getwindowgeometry', id], { env, encoding: 'utf8' }).stdout;
  const m = /Position: (-?\d+),(-?\d+)/.exec(out);
  return m ? { x: Number(m[1]), y: Number(m[2]) } : undefined;
}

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

  /**
   * `xOffset`: where the X server shows the Windows x = 0 (the width of the
   * monitors left of the primary). A Wine program started just after a new
   * prefix was made may still place its windows as if on one monitor: such a
   * probe is started again.
   */
  static async start(wine: WinePrefix, x: number, y: number, w: number, h: number, xOffset = 0): Promise<WinProbe> {
    for (let attempt = 1; ; attempt++) {
      const proc = wine.start(INPUT_PROBE_EXE, [String(x), String(y), String(w), String(h)]);
      await proc.waitForLine('ready', 30_000).catch(async (e: Error) => {
        await proc.stop();
        throw e;
      });
      let where: { x: number; y: number } | undefined;
      for (let i = 0; i < 40 && !where; i++) {
        where = xPosition(wine.display, `sonda di input ${x},${y}`);
        if (!where) await sleep(50);
      }
      if (where && where.x === x + xOffset && where.y === y) return new WinProbe(proc, { x, y, w, h });
      await proc.stop();
      if (attempt === 3) throw new Error(`probe window at X ${JSON.stringify(where)}, not at ${x + xOffset},${y}`);
    }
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
