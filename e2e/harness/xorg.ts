import { spawnSync } from 'node:child_process';
import { ROOT } from './paths';
import { Proc, until } from './processes';

/**
 * A headless Xorg with the dummy video driver: real RandR outputs (DUMMY0,
 * DUMMY1…) so tests can lay out several monitors. The display number is the
 * one Xorg picks and reports.
 */
export class XorgDummy {
  private constructor(readonly display: string, private readonly proc: Proc) {}

  static async start(): Promise<XorgDummy> {
    const proc = new Proc(
      'Xorg',
      ['-config', 'xorg-dummy.conf', '-displayfd', '1', '-logfile', '/dev/null', '-noreset', '-novtswitch', '-sharevts', '-keeptty', '-nolisten', 'tcp'],
      { cwd: `${ROOT}/tests/input` },
    );
    const line = await until(() => proc.stdout.find((l) => /^\d+$/.test(l.trim())), 'Xorg display number', 20_000);
    return new XorgDummy(`:${line.trim()}`, proc);
  }

  xrandr(...args: string[]): void {
    const r = spawnSync('xrandr', args, { env: { ...process.env, DISPLAY: this.display }, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`xrandr ${args.join(' ')}: ${r.stderr}`);
  }

  /** Two monitors side by side: DUMMY0 (primary) and DUMMY1 at its right. */
  twoMonitors(second = '1920x1080'): void {
    if (second !== '1920x1080') this.xrandr('--addmode', 'DUMMY1', second);
    else this.xrandr('--addmode', 'DUMMY1', '1920x1080');
    this.xrandr('--output', 'DUMMY0', '--mode', '1920x1080', '--primary', '--output', 'DUMMY1', '--mode', second, '--right-of', 'DUMMY0');
  }

  stop(): Promise<void> {
    return this.proc.stop();
  }
}
