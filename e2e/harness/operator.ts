import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { CHROMIUM, SIGNALING_ORIGIN } from './paths';
import { until } from './processes';

export interface ConsoleState {
  signaling: string;
  pc: string;
  ice: string;
  input: string;
  file: string;
  errore: string;
}

/** The operator console of tools/ in a browser of its own (headless). */
export class Operator {
  private constructor(
    readonly context: BrowserContext,
    readonly page: Page,
    private readonly profile: string,
  ) {}

  /** `origin`: the server whose console to open (default the local one); `args`: extra browser flags. */
  static async start(o: { origin?: string; args?: string[] } = {}): Promise<Operator> {
    const origin = o.origin ?? SIGNALING_ORIGIN;
    const profile = mkdtempSync(join(tmpdir(), 'veltra-operator-'));
    const args = ['--allow-loopback-in-peer-connection', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--test-type', ...(o.args ?? [])];
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args,
      chromiumSandbox: false,
      acceptDownloads: true,
    });
    // A media permission lets WebRTC enumerate the loopback interface.
    await context.grantPermissions(['camera', 'microphone', 'clipboard-read', 'clipboard-write'], { origin });
    const page = context.pages()[0] ?? (await context.newPage());
    await page.goto(`${origin}/`);
    // A video area of fixed size: the console's own capture request (sent when the
    // channel opens and when the area resizes) then stays the same all along.
    await page.addStyleTag({ content: '#remote { width: 640px !important; height: 360px !important; }' });
    return new Operator(context, page, profile);
  }

  join(room: string, pin: string): Promise<void> {
    return this.page.evaluate(([r, p]) => (window as any).veltraConsole.session.join(r, p), [room, pin] as const);
  }

  leave(): Promise<void> {
    return this.page.evaluate(() => (window as any).veltraConsole.session.leave());
  }

  /** The console's login: stato "verifica", "aperto" (no login needed), "fuori" or "dentro". */
  login(): Promise<{ stato: string; utente: string | null; nome: string | null }> {
    return this.page.evaluate(() => (window as any).veltraConsole.accessoPronto());
  }

  async waitLogin(stato: string, timeoutMs = 10_000): Promise<void> {
    await until(async () => ((await this.login()).stato === stato ? true : undefined), `console login ${stato}`, timeoutMs);
  }

  /** Logs in as a person would: types into the login form and presses Enter in its last field. */
  async loginWithForm(utente: string, password: string, codice = ''): Promise<void> {
    await this.page.fill('#utente', utente);
    await this.page.fill('#password', password);
    await this.page.fill('#codice', codice);
    await this.page.press('#codice', 'Enter');
  }

  state(): Promise<ConsoleState> {
    return this.page.evaluate(() => ({ ...(window as any).veltraConsole.session.state }));
  }

  async waitState(key: keyof ConsoleState, value: string, timeoutMs = 20_000): Promise<void> {
    await until(async () => ((await this.state())[key] === value ? true : undefined), `console ${key} = ${value}`, timeoutMs);
  }

  /** Sends a JSON message (or raw bytes) on one of the agent's data channels. */
  send(label: 'input' | 'file', message: unknown): Promise<void> {
    return this.page.evaluate(
      ([l, m]) => (window as any).veltraConsole.session.channels[l].send(typeof m === 'string' ? m : JSON.stringify(m)),
      [label, message] as const,
    );
  }

  /** Size of the video the console shows (0x0 while none). */
  videoSize(): Promise<{ w: number; h: number }> {
    return this.page.evaluate(() => {
      const v = (window as any).veltraConsole.video as HTMLVideoElement;
      return { w: v.videoWidth, h: v.videoHeight };
    });
  }

  /** RGB of the video's current frame at a point given as fractions of its size. */
  videoPixel(fx: number, fy: number): Promise<[number, number, number]> {
    return this.page.evaluate(
      ([x, y]) => {
        const v = (window as any).veltraConsole.video as HTMLVideoElement;
        const c = document.createElement('canvas');
        c.width = v.videoWidth;
        c.height = v.videoHeight;
        const g = c.getContext('2d')!;
        g.drawImage(v, 0, 0);
        const d = g.getImageData(Math.floor(x * c.width), Math.floor(y * c.height), 1, 1).data;
        return [d[0], d[1], d[2]] as [number, number, number];
      },
      [fx, fy] as const,
    );
  }

  /** Calls a test hook of the console: window.veltraConsole[path...](...args). */
  hook<T = unknown>(path: string, ...args: unknown[]): Promise<T> {
    return this.page.evaluate(
      async ([p, a]) => {
        let target: any = (window as any).veltraConsole;
        const parts = p.split('.');
        const name = parts.pop()!;
        for (const part of parts) target = target[part];
        const value = await target[name](...a);
        return value;
      },
      [path, args] as const,
    ) as Promise<T>;
  }

  /** Sends bytes to the client as a file; resolves with the console's outcome. */
  sendFile(nome: string, bytes: Buffer): Promise<{ esito: string; motivo?: string }> {
    return this.page.evaluate(
      ([n, b64]) => {
        const bin = atob(b64);
        const data = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) data[i] = bin.charCodeAt(i);
        return (window as any).veltraConsole.sendFile(n, data);
      },
      [nome, bytes.toString('base64')] as const,
    );
  }

  async stop(): Promise<void> {
    await this.context.close().catch(() => undefined);
    rmSync(this.profile, { recursive: true, force: true });
  }
}
