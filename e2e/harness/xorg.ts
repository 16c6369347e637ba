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

  /** `display` (":N"): that display number instead of one Xorg picks. */
  static async start(display?: string): Promise<XorgDummy> {
    const where = display ? [display] : ['-displayfd', '1'];
    const proc = new Proc(
      'Xorg',
      [...where, '-config', 'xorg-dummy.conf', '-logfile', '/dev/null', '-noreset', '-novtswitch', '-sharevts', '-keeptty', '-nolisten', 'tcp'],
      { cwd: `${ROOT}/tests/input` },
    );
    if (display) {
      // Until it answers (a socket file may be left from a server that was killed).
      const answers = () => spawnSync('xrandr', ['-q'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' }).status === 0;
      await until(() => answers() || !proc.running || undefined, 'Xorg answering', 20_000);
      if (!proc.running) throw new Error(`Xorg ${display} did not start: ${proc.stderr.join('\n')}`);
      return new XorgDummy(display, proc);
    }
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

  /**
   * DUMMY0 1920x1080 (primary) and DUMMY1 1280x1024 at its left: under Wine
   * the primary is at (0,0) and the other at x = -1280. Returns once the
   * server reports both monitors (a program started straight after the change
   * may see one).
   */
  async monitorLeftOfPrimary(): Promise<void> {
    this.xrandr('--addmode', 'DUMMY1', '1280x1024');
    this.xrandr('--output', 'DUMMY0', '--mode', '1920x1080', '--primary', '--output', 'DUMMY1', '--mode', '1280x1024', '--left-of', 'DUMMY0');
    const env = { ...process.env, DISPLAY: this.display };
    await until(
      () => spawnSync('xrandr', ['--listmonitors'], { env, encoding: 'utf8' }).stdout.startsWith('Monitors: 2') || undefined,
      'two monitors reported',
    );
  }

  stop(): Promise<void> {
    return this.proc.stop();
  }
}
