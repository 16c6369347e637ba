import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { Host } from './harness/host';
import { Signaling } from './harness/signaling';
import { processTree, sleep, until } from './harness/processes';
import { XServer } from './harness/xserver';

let x: XServer;

beforeAll(async () => {
  x = await XServer.start();
});
afterAll(async () => {
  await x?.stop();
});

/** Listening TCP sockets (address:port) owned by any of the processes. */
function listeningPorts(pids: Set<number>): string[] {
  const inodes = new Set<string>();
  for (const pid of pids) {
    try {
      for (const fd of readdirSync(`/proc/${pid}/fd`)) {
        const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`, { encoding: 'utf8' }));
        if (m) inodes.add(m[1]);
      }
    } catch {
      /* gone */
    }
  }
  const ports: string[] = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const line of readFileSync(table, 'utf8').split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length < 10 || f[3] !== '0A' || !inodes.has(f[9])) continue; // 0A = LISTEN
      ports.push(`${f[1].split(':')[0]}:${parseInt(f[1].split(':')[1], 16)}`);
    }
  }
  return ports;
}

/** Live (not zombie) processes whose command line holds `fragment`. */
function processesWith(fragment: string): number[] {
  const found: number[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      if (readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(fragment)) found.push(Number(name));
    } catch {
      /* gone */
    }
  }
  return found;
}

/** The host's browser: its child started with the DevTools pipe. */
function browserOf(host: Host): number {
  const pid = [...processTree(host.proc.pid)].find((p) => {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      return ppid === host.proc.pid && readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('--remote-debugging-pipe');
    } catch {
      return false;
    }
  });
  if (pid === undefined) throw new Error('browser process not found');
  return pid;
}

/** Browser processes that use the host's profile folder, with their command lines. */
const browsersOfProfile = (host: Host) =>
  processesWith(`--user-data-dir=${host.home}/.config/brelvane_helpdesk/`).map(
    (pid) => `${pid} ${readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').slice(0, 200)}`,
  );

/** Waits (a little: a killed process takes a moment to go) until no browser process of the host's profile is left. */
async function noBrowserLeft(host: Host): Promise<void> {
  let left: string[] = [];
  await until(() => ((left = browsersOfProfile(host)).length === 0 ? true : undefined), 'no browser process', 5_000).catch(() => {
    throw new Error(`browser processes left:\n${left.join('\n')}`);
  });
}

describe('host shell', () => {
  test('serves the compiled-in page and answers its command call', async () => {
    const host = await Host.start({ display: x.display });
    try {
      const page = host.page!;
      expect(page.url()).toBe('http://veltra.localhost/index.html');
      expect(await page.title()).toContain('Assistenza remota');
      // The page's script came from the compiled-in bundle.
      const scripts = await page.evaluate(() => [...document.scripts].map((s) => s.src));
      expect(scripts.some((s) => /^http:\/\/veltra\.localhost\/assets\/index-[\w-]+\.js$/.test(s))).toBe(true);

      expect(await host.invoke('frame_port')).toEqual({ ok: true, value: 9911 });
      const t1 = await host.invoke<string>('frame_token');
      const t2 = await host.invoke<string>('frame_token');
      expect(t1.value).toMatch(/^[0-9a-f]{64}$/);
      expect(t2.value).toBe(t1.value);

      const refused = await host.invoke('set_capture_width', { width: '1280' });
      expect(refused.ok).toBe(false);
      expect(String(refused.value)).toContain('set_capture_width');
      const unknown = await host.invoke('no_such_command');
      expect(unknown.ok).toBe(false);
      expect(typeof unknown.value).toBe('string');

      await host.invoke('set_capture_width', { width: 500 });
      await host.proc.waitForLine((l) => l === '[capture] risoluzione: adattata a 640px');
    } finally {
      await host.stop();
    }
  });

  test('every call is answered, also one whose arguments the host cannot read', async () => {
    const host = await Host.start({ display: x.display });
    try {
      // Built inside the page: lone surrogates and deep nesting as the page's
      // own JSON.stringify sends them. Each call must settle within the limit.
      const outcomes = await host.page!.evaluate(async () => {
        const invoke = (window as unknown as { veltraHost: { invoke(c: string, a: unknown): Promise<unknown> } })
          .veltraHost.invoke;
        let deep: unknown = [];
        for (let i = 0; i < 10_000; i++) deep = [deep];
        const lone = String.fromCharCode(0xd800);
        const calls: [string, unknown][] = [
          ['inject_input', { event: { k: 'reset', z: deep } }],
          ['scrivi_appunti', { testo: `a${lone}b` }],
          ['file_apri', { nome: `${String.fromCharCode(0xdc00)}.txt`, byte: 1 }],
          [`frame_${lone}`, {}],
        ];
        const settle = (c: string, a: unknown) =>
          Promise.race([
            invoke(c, a).then(
              (v) => ({ ok: true, value: v }),
              (v) => ({ ok: false, value: v }),
            ),
            new Promise((r) => setTimeout(() => r({ ok: false, value: 'nessuna risposta' }), 5000)),
          ]);
        return Promise.all(calls.map(([c, a]) => settle(c, a)));
      });
      expect(outcomes).toEqual([
        { ok: false, value: 'argomenti del comando `inject_input` non validi: annidamento oltre 64 livelli' },
        { ok: false, value: expect.stringMatching(/^argomenti del comando `scrivi_appunti` non validi: JSON non leggibile/) },
        { ok: false, value: expect.stringMatching(/^argomenti del comando `file_apri` non validi: JSON non leggibile/) },
        { ok: false, value: 'chiamata non leggibile: nome del comando non leggibile' },
      ]);
      // The host is still there and serving.
      expect(await host.invoke('frame_port')).toEqual({ ok: true, value: 9911 });
    } finally {
      await host.stop();
    }
  });

  test('the content-security policy admits only the listed destinations', async () => {
    const signaling = await Signaling.start();
    const host = await Host.start({ display: x.display });
    try {
      const outcome = await host.page!.evaluate(async () => {
        const violations: string[] = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));
        const tryFetch = (u: string) => fetch(u).then(() => 'ok', () => 'refused');
        const trySocket = (u: string) =>
          new Promise<string>((resolve) => {
            try {
              const ws = new WebSocket(u);
              ws.onopen = () => (ws.close(), resolve('open'));
              ws.onerror = () => resolve('error');
            } catch {
              resolve('refused');
            }
          });
        const results = {
          signalingSocket: await trySocket('ws://127.0.0.1:8787/ws'),
          branding: await tryFetch('http://127.0.0.1:8787/api/branding'),
          otherFetch: await tryFetch('http://127.0.0.1:8788/x'),
          otherSocket: await trySocket('ws://127.0.0.1:8788/'),
        };
        await new Promise((r) => setTimeout(r, 200));
        return { results, violations };
      });
      expect(outcome.results.signalingSocket).toBe('open');
      expect(outcome.results.branding).toBe('ok');
      expect(outcome.results.otherFetch).toBe('refused');
      expect(outcome.results.otherSocket).not.toBe('open');
      expect(outcome.violations.some((u) => u.includes('127.0.0.1:8788'))).toBe(true);
    } finally {
      await host.stop();
      await signaling.stop();
    }
  });

  test('nothing listens but the frame channel, and closing the window ends the host with status 0', async () => {
    const host = await Host.start({ display: x.display, devtools: false });
    try {
      await until(
        () => spawnSync('xdotool', ['search', '--name', 'Assistenza remota'], { env: { ...process.env, DISPLAY: x.display } }).status === 0 || undefined,
        'client window',
        15_000,
      );
      // The page loads and the setup step has run once the window exists.
      await host.proc.waitForLine((l) => l.startsWith('[capture] frame server su ws://127.0.0.1:9911'), 10_000).catch(() => undefined);
      const ports = listeningPorts(processTree(host.proc.pid));
      expect(ports.filter((p) => !p.endsWith(':9911'))).toEqual([]);

      // Chromium drops a close request that arrives while the window is still
      // opening (about 1 in 6 within the first second here); a person closes a
      // window that has finished opening.
      await sleep(1500);
      host.closeWindow();
      // On a loaded machine the window may still be opening: a person clicks again.
      const exit = await host.proc.wait(5_000).catch(() => {
        try {
          host.closeWindow();
        } catch {
          /* closed meanwhile */
        }
        return host.proc.wait(10_000);
      });
      expect(exit).toEqual({ code: 0, signal: null });
      expect(host.proc.stderr.filter((l) => l.startsWith('[shell]'))).toEqual([]);
      await noBrowserLeft(host);
    } finally {
      await host.stop();
    }
  });

  test('the browser dying mid-run ends the host with a line naming it, a non-zero status and no browser left', async () => {
    const host = await Host.start({ display: x.display, devtools: false });
    try {
      await host.waitForWindow();
      await host.proc.waitForLine((l) => l.startsWith('[capture] frame server su'), 10_000);
      expect(browsersOfProfile(host).length).toBeGreaterThan(1);
      process.kill(browserOf(host), 'SIGKILL');
      const exit = await host.proc.wait(10_000);
      expect(exit.signal).toBeNull();
      expect(exit.code).not.toBe(0);
      expect(host.proc.stderr).toContainEqual(
        expect.stringMatching(/^\[shell\] il browser e' terminato inaspettatamente: segnale 9\b/),
      );
      expect(host.proc.stderr.filter((l) => l.startsWith('avvio della shell'))).toEqual([]);
      await noBrowserLeft(host);
    } finally {
      await host.stop();
    }
  });

  test('the X server going away ends the host with a line naming it, a non-zero status and no browser left', async () => {
    const own = await XServer.start();
    const host = await Host.start({ display: own.display, devtools: false });
    try {
      await host.waitForWindow(60_000);
      await host.proc.waitForLine((l) => l.startsWith('[capture] frame server su'), 10_000);
      await sleep(1000);
      await own.stop('SIGKILL');
      const exit = await host.proc.wait(15_000);
      expect(exit.signal).toBeNull();
      expect(exit.code).not.toBe(0);
      expect(host.proc.stderr).toContainEqual(
        expect.stringMatching(new RegExp(`^\\[shell\\] il server X e' terminato: display ${own.display}\\b`)),
      );
      expect(host.proc.stderr.filter((l) => l.startsWith('avvio della shell'))).toEqual([]);
      await noBrowserLeft(host);
    } finally {
      await host.stop();
      await own.stop();
    }
  });

  test("reloading the page switches control and sharing off through the page's unload handler", async () => {
    const host = await Host.start({ display: x.display });
    try {
      const page = host.page!;
      await page.click('#allowControl');
      await host.proc.waitForLine((l) => l === '[input] controllo remoto ABILITATO');
      await host.invoke('set_sharing_enabled', { enabled: true });
      await host.proc.waitForLine((l) => l === '[capture] condivisione ATTIVA');
      const from = host.proc.stdout.length;
      await page.reload();
      await until(
        () => {
          const lines = host.proc.stdout.slice(from);
          return lines.includes('[input] controllo remoto disabilitato') && lines.includes('[capture] condivisione sospesa')
            ? true
            : undefined;
        },
        'unload lines',
      );
      // No crash handling was involved.
      expect(host.proc.stderr.filter((l) => l.startsWith('[shell]'))).toEqual([]);
    } finally {
      await host.stop();
    }
  });

  test('a missing browser is a fatal error with an Italian text and a non-zero status', async () => {
    const host = await Host.start({ display: x.display, devtools: false, env: { VELTRA_CHROMIUM: '/nonexistent/chromium' } });
    try {
      const exit = await host.proc.wait(10_000);
      expect(exit.code).not.toBe(0);
      expect(host.proc.stderr).toEqual([
        expect.stringMatching(/^avvio della shell applicativa fallito: browser Chromium non trovato/),
      ]);
      // Only the version line, which comes first, before the browser is looked for.
      expect(host.proc.stdout).toEqual([expect.stringMatching(/^\[host\] versione \d+\.\d+\.\d+ \(([0-9a-f]{7,}|sconosciuto)\)$/)]);
    } finally {
      await host.stop();
    }
  });

  test('a second instance runs on its own, with its own profile', async () => {
    const first = await Host.start({ display: x.display });
    const second = await Host.start({ display: x.display, home: first.home });
    try {
      expect(second.proc.running).toBe(true);
      expect((await second.invoke('frame_port')).value).toBe(9911);
      const t1 = (await first.invoke<string>('frame_token')).value;
      const t2 = (await second.invoke<string>('frame_token')).value;
      expect(t1).not.toBe(t2);
    } finally {
      await second.stop();
      await first.stop();
    }
  });
});
