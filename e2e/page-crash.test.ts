import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Host } from './harness/host';
import { Operator } from './harness/operator';
import { X_KEYS_DOWN } from './harness/paths';
import { sleep, until } from './harness/processes';
import { CONNECTED, credentials, logText, setConsent, startConnectedSession, waitStatus } from './harness/session';
import { Signaling } from './harness/signaling';
import { XServer } from './harness/xserver';

let x: XServer;
let signaling: Signaling;
let host: Host;
let operator: Operator;

beforeAll(async () => {
  x = await XServer.start();
  signaling = await Signaling.start();
  ({ host, operator } = await startConnectedSession(x.display));
});

afterAll(async () => {
  await operator?.stop();
  await host?.stop();
  await signaling?.stop();
  await x?.stop();
});

const sha256 = (b: Buffer) => createHash('sha256').update(b).digest('hex');
const downloads = () => join(host.home, 'Downloads', 'Veltra');
const filesInDownloads = () => (existsSync(downloads()) ? readdirSync(downloads()).sort() : []);
// A file being received sits under a hidden partial name beside its final one.
const partialOf = (nome: string) => `.${nome}\x7f.veltra-parziale`;

/** Keycodes the X server holds down right now. */
function keysDown(): string {
  const r = spawnSync(X_KEYS_DOWN, [], { env: { ...process.env, DISPLAY: x.display }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`x_keys_down: ${r.status}`);
  return r.stdout.trim();
}

function pointer(): string {
  return spawnSync('xdotool', ['getmouselocation'], { env: { ...process.env, DISPLAY: x.display }, encoding: 'utf8' }).stdout;
}

test('a crashed renderer: the host revokes control (releasing Shift), sharing and the half-received file, then reloads', async () => {
  const page = host.page!;
  await setConsent(page, true);
  await host.invoke('set_sharing_enabled', { enabled: true });
  await host.proc.waitForLine((l) => l === '[capture] condivisione ATTIVA');

  // The operator holds Shift...
  await operator.send('input', { k: 'key', key: 'ShiftLeft', down: true });
  await until(() => (keysDown() !== '' ? true : undefined), 'Shift held on the X server');
  // ...while a file is on its way.
  // (Its outcome does not matter: the page that receives it is about to crash.)
  // (Made in the operator's page: 40 MB need not cross the DevTools connection.)
  void operator.page
    .evaluate((nome) => {
      const data = new Uint8Array(40 * 1024 * 1024);
      for (let at = 0; at < data.length; at += 65536) crypto.getRandomValues(data.subarray(at, at + 65536));
      return (window as any).veltraConsole.sendFile(nome, data);
    }, 'a-meta.dat')
    .catch(() => undefined);
  await until(() => (filesInDownloads().includes(partialOf('a-meta.dat')) ? true : undefined), 'partial file appears', 60_000).catch(
    async (e) => {
      throw new Error(`${e}\npage log:\n${await logText(page)}\nhost:\n${host.proc.stdout.join('\n')}\n${host.proc.stderr.join('\n')}`);
    },
  );

  const linesBefore = host.proc.stdout.length;
  const cdp = await page.context().newCDPSession(page);
  void cdp.send('Page.crash').catch(() => undefined);

  await host.proc.waitForLine((l) => l.startsWith("[shell] la pagina si e' interrotta"));
  const after = () => host.proc.stdout.slice(linesBefore);
  await until(() => (after().includes('[input] controllo remoto disabilitato') ? true : undefined), 'control revoked');
  expect(after()).toContain('[capture] condivisione sospesa');
  expect(after()).toContainEqual(expect.stringMatching(/^\[file\] ricezione annullata: .*a-meta\.dat$/));
  // The held key is released on the X server and the partial file is gone.
  await until(() => (keysDown() === '' ? true : undefined), 'Shift released');
  expect(filesInDownloads()).not.toContain(partialOf('a-meta.dat'));
  expect(filesInDownloads()).not.toContain('a-meta.dat');

  // The page is back, without consent: an input it forwards moves nothing.
  const reloaded = await host.attach();
  expect(await reloaded.isChecked('#allowControl')).toBe(false);
  const before = pointer();
  expect(await host.invoke('inject_input', { event: { k: 'm', x: 0.05, y: 0.05 } })).toEqual({ ok: true, value: null });
  await sleep(600);
  expect(pointer()).toBe(before);

  // A new session: with consent the next file is accepted and arrives whole.
  await operator.stop();
  await reloaded.click('#start');
  await waitStatus(reloaded, 'In attesa dell’operatore…', undefined, 30_000);
  const { room, pin } = await credentials(reloaded);
  operator = await Operator.start();
  await operator.join(room, pin);
  await waitStatus(reloaded, CONNECTED, 'ok');
  await operator.waitState('file', 'aperto');
  await setConsent(reloaded, true);
  const bytes = randomBytes(300 * 1024);
  expect((await operator.sendFile('dopo.bin', bytes)).esito).toBe('ok');
  const path = join(downloads(), 'dopo.bin');
  await until(() => (existsSync(path) && readFileSync(path).length === bytes.length ? true : undefined), 'file after the crash');
  expect(sha256(readFileSync(path))).toBe(sha256(bytes));
});
