import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, realpathSync } from 'node:fs';
import { userInfo } from 'node:os';
import { join, resolve } from 'node:path';
import { ROOT } from '../../harness/paths';
import { sleep } from '../../harness/processes';

/** The Windows build whose programs run under Wine (default build/win-release). */
export const WIN_BUILD_DIR = resolve(process.env.VELTRA_WIN_BUILD_DIR ?? `${ROOT}/build/win-release`);
/** The host with release settings, its page registering at the local signaling server. */
export const WIN_HOST_EXE = `${WIN_BUILD_DIR}/src/brelvane_helpdesk_local.exe`;
/** The browser's stand-in that carries the DevTools pipe to Chromium on Linux. */
export const PIPE_BRIDGE_EXE = `${WIN_BUILD_DIR}/tests/tools/pipe_bridge_win32.exe`;
/** A Windows window that reports the input it receives. */
export const INPUT_PROBE_EXE = `${WIN_BUILD_DIR}/tests/tools/input_probe_win32.exe`;

/** A Linux path as Windows programs under Wine name it (drive Z: is the root). */
export function windowsPath(path: string): string {
  return `Z:${path.replace(/\//g, '\\')}`;
}

/**
 * A private Wine prefix with a sandboxed HOME, on one X display. Wine's
 * output always goes to files, never to pipes: its background processes
 * inherit them and would hold them open until the wineserver ends.
 */
export class WinePrefix {
  readonly home: string;
  readonly prefix: string;

  constructor(
    readonly dir: string,
    public display: string,
  ) {
    this.home = join(dir, 'home');
    this.prefix = join(dir, 'prefix');
    mkdirSync(this.home, { recursive: true });
  }

  env(extra: Record<string, string> = {}): Record<string, string> {
    return {
      ...(process.env as Record<string, string>),
      DISPLAY: this.display,
      WINEPREFIX: this.prefix,
      WINEARCH: 'win64',
      WINEDEBUG: '-all',
      HOME: this.home,
      XDG_CONFIG_HOME: join(this.home, '.config'),
      XDG_DATA_HOME: join(this.home, '.local/share'),
      XDG_CACHE_HOME: join(this.home, '.cache'),
      WINEDLLOVERRIDES: 'winemenubuilder.exe=d;mscoree=d;mshtml=d',
      ...extra,
    };
  }

  private run(command: string, args: string[], what: string): void {
    const log = openSync(join(this.dir, `${what}.log`), 'a');
    const r = spawnSync(command, args, { env: this.env(), stdio: ['ignore', log, log], timeout: what === 'wineboot' ? 120_000 : 30_000 });
    closeSync(log);
    if (r.status !== 0 && what === 'wineboot')
      throw new Error(`${command} ${args.join(' ')}: ${r.status}\n${readFileSync(join(this.dir, `${what}.log`), 'utf8')}`);
  }

  /** Makes the prefix when missing and starts a wineserver that stays up until stop(). */
  boot(): void {
    if (!existsSync(join(this.prefix, 'system.reg'))) {
      this.run('wineboot', ['-i'], 'wineboot');
      // Programs started right after a new prefix was made could still see one
      // monitor; a fresh wineserver starts from the settled prefix.
      this.stop();
    }
    this.run('wineserver', ['-p'], 'wineserver');
    // The prefix's own start-up programs run here, not with the first program.
    this.run('wine', ['cmd', '/c', 'exit'], 'wine');
  }

  /** Ends this prefix's wineserver and every Windows program in it. */
  stop(): void {
    if (!existsSync(this.prefix)) return;
    this.run('wineserver', ['-k'], 'wineserver');
    this.run('wineserver', ['-w'], 'wineserver');
  }

  /** Where C:\users\<user>\Downloads leads on Linux. */
  downloads(): string {
    return realpathSync(join(this.prefix, 'drive_c', 'users', userInfo().username, 'Downloads'));
  }

  /** Starts a Windows program; its output is collected in files. */
  start(exe: string, args: string[] = [], env: Record<string, string> = {}): WineProc {
    return new WineProc(this, exe, args, env);
  }
}

let counter = 0;

/** A Windows program under Wine whose standard output and error go to files, read line by line. */
export class WineProc {
  readonly child: ChildProcess;
  readonly outFile: string;
  readonly errFile: string;
  private exitInfo: { code: number | null; signal: NodeJS.Signals | null } | undefined;
  private readonly exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;

  constructor(wine: WinePrefix, exe: string, args: string[], env: Record<string, string>) {
    const base = join(wine.dir, `proc-${++counter}-${exe.split('/').pop()}`);
    this.outFile = `${base}.out`;
    this.errFile = `${base}.err`;
    const out = openSync(this.outFile, 'w');
    const err = openSync(this.errFile, 'w');
    this.child = spawn('wine', [exe, ...args], { env: wine.env(env), stdio: ['ignore', out, err] });
    closeSync(out);
    closeSync(err);
    this.exited = new Promise((r) => {
      this.child.once('exit', (code, signal) => {
        this.exitInfo = { code, signal };
        r(this.exitInfo);
      });
    });
  }

  get running(): boolean {
    return this.exitInfo === undefined;
  }

  private static read(file: string): string[] {
    try {
      return readFileSync(file, 'utf8').replace(/\r/g, '').split('\n').slice(0, -1);
    } catch {
      return [];
    }
  }

  /** Complete lines written to standard output so far. */
  get stdout(): string[] {
    return WineProc.read(this.outFile);
  }

  get stderr(): string[] {
    return WineProc.read(this.errFile);
  }

  lines(): string[] {
    return [...this.stdout, ...this.stderr];
  }

  async waitForLine(match: string | ((line: string) => boolean), timeoutMs = 10_000): Promise<string> {
    const test = typeof match === 'string' ? (l: string) => l === match : match;
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = this.lines().find(test);
      if (found !== undefined) return found;
      if (Date.now() > deadline)
        throw new Error(`line not seen (${match}); stdout:\n${this.stdout.join('\n')}\nstderr:\n${this.stderr.join('\n')}`);
      await sleep(50);
    }
  }

  wait(timeoutMs = 10_000): Promise<{ code: number | null; signal: NodeJS.Signals | null }> {
    return Promise.race([
      this.exited,
      new Promise<never>((_, reject) => setTimeout(() => reject(new Error(`Windows program still running`)), timeoutMs)),
    ]);
  }

  async stop(): Promise<void> {
    if (!this.running) return;
    this.child.kill('SIGKILL');
    await this.exited;
  }
}
