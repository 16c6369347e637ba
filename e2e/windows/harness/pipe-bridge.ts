import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, openSync, closeSync, rmSync } from 'node:fs';
import { createServer, type Server, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Readable, Writable } from 'node:stream';
import { CHROMIUM } from '../../harness/paths';
import { freePort, sleep } from '../../harness/processes';

/** One Chromium started for one connection of the browser's stand-in. */
export interface BridgedBrowser {
  child: ChildProcess;
  /** The arguments the host gave its browser, as the stand-in received them. */
  hostArgs: string[];
  /** This browser's DevTools port (each has its own: one that lingers is never taken for the next). */
  devtoolsPort: number;
  exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
}

/**
 * The Linux end of the browser's stand-in (tests/tools/pipe_bridge_win32.cpp):
 * for each connection it starts /usr/bin/chromium with the host's arguments
 * and the DevTools pipe on descriptors 3 and 4, and copies bytes both ways.
 * The Windows profile folder becomes a folder of its own; `extraArgs` (read at
 * each start) adds test flags, and a DevTools port of its own lets the test drive the page
 * of a host built without test hooks. When Chromium ends by itself with status
 * 0 the connection closes in order; otherwise it is reset, and the stand-in
 * ends with a non-zero status as the real browser would.
 */
export class PipeBridge {
  readonly browsers: BridgedBrowser[] = [];
  extraArgs: string[] = [];
  private readonly sockets = new Set<Socket>();

  private constructor(
    private readonly server: Server,
    readonly port: number,
    readonly dir: string,
    public display: string,
  ) {}

  static async start(display: string): Promise<PipeBridge> {
    const dir = mkdtempSync(join(tmpdir(), 'veltra-bridge-'));
    const server = createServer();
    await new Promise<void>((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, '127.0.0.1', () => resolve());
    });
    const address = server.address();
    const port = typeof address === 'object' && address ? address.port : 0;
    const bridge = new PipeBridge(server, port, dir, display);
    server.on('connection', (socket) => bridge.accept(socket));
    return bridge;
  }

  /** The Chromium of the latest connection. */
  get latest(): BridgedBrowser | undefined {
    return this.browsers[this.browsers.length - 1];
  }

  private accept(socket: Socket): void {
    this.sockets.add(socket);
    socket.once('close', () => this.sockets.delete(socket));
    let header = Buffer.alloc(0);
    const onData = (chunk: Buffer) => {
      header = Buffer.concat([header, chunk]);
      const end = header.indexOf('\n\n');
      if (end < 0) return;
      socket.off('data', onData);
      socket.pause();
      const args = header.subarray(0, end).toString('utf8').split('\n');
      const rest = header.subarray(end + 2);
      void freePort().then((devtoolsPort) => this.launch(socket, args, rest, devtoolsPort));
    };
    socket.on('data', onData);
    socket.on('error', () => undefined);
  }

  private launch(socket: Socket, hostArgs: string[], first: Buffer, devtoolsPort: number): void {
    const profile = join(this.dir, `profilo-${this.browsers.length + 1}`);
    const args = hostArgs
      .filter((a) => !a.startsWith('--enable-logging') && !a.startsWith('--log-file='))
      .map((a) => (a.startsWith('--user-data-dir=') ? `--user-data-dir=${profile}` : a));
    // Chromium refuses to run as root with its sandbox.
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    args.push(`--remote-debugging-port=${devtoolsPort}`, ...this.extraArgs);
    const log = openSync(join(this.dir, `chromium-${this.browsers.length + 1}.log`), 'w');
    const child = spawn(CHROMIUM, args, {
      env: { ...process.env, DISPLAY: this.display },
      stdio: ['ignore', log, log, 'pipe', 'pipe'],
    });
    closeSync(log);
    const exited = new Promise<{ code: number | null; signal: NodeJS.Signals | null }>((resolve) =>
      child.once('exit', (code, signal) => resolve({ code, signal })),
    );
    this.browsers.push({ child, hostArgs, devtoolsPort, exited });
    const toBrowser = child.stdio[3] as Writable;
    const fromBrowser = child.stdio[4] as Readable;
    toBrowser.on('error', () => undefined);
    fromBrowser.on('error', () => undefined);

    if (first.length > 0) toBrowser.write(first);
    socket.pipe(toBrowser);
    socket.resume();
    fromBrowser.on('data', (chunk: Buffer) => socket.write(chunk));
    // The browser's end of the pipe closed: tell the stand-in how it ended.
    fromBrowser.once('end', async () => {
      const exit = await Promise.race([exited, sleep(3_000).then(() => undefined)]);
      if (exit && exit.code === 0 && exit.signal === null) socket.end();
      else socket.resetAndDestroy();
    });
    // The host closed its end: the browser reads the end of its pipe and exits.
    socket.once('close', () => {
      toBrowser.end();
      setTimeout(() => child.exitCode === null && child.signalCode === null && child.kill('SIGKILL'), 5_000).unref();
    });
  }

  async stop(): Promise<void> {
    for (const b of this.browsers) {
      if (b.child.exitCode === null && b.child.signalCode === null) b.child.kill('SIGKILL');
      await Promise.race([b.exited, sleep(3_000)]);
    }
    // Wine's server may still hold a stand-in's socket: end them here.
    for (const socket of this.sockets) socket.destroy();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
    rmSync(this.dir, { recursive: true, force: true });
  }
}
