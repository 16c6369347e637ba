import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Operator } from './harness/operator';
import { until } from './harness/processes';
import {
  CONNECTED,
  logText,
  setConsent,
  startConnectedSession,
  startHostForSession,
  waitLog,
  waitStatus,
} from './harness/session';
import { Signaling } from './harness/signaling';
import { XServer } from './harness/xserver';
import type { Host } from './harness/host';

let x: XServer;
let signaling: Signaling;
let host: Host;
let operator: Operator;
let room = '';
let pin = '';

const sha256 = (b: Buffer) => createHash('sha256').update(b).digest('hex');
const downloads = () => join(host.home, 'Downloads', 'Veltra');
/** What the folder holds besides the session receipts and their journals (riepilogo.test.ts). */
const filesInDownloads = () =>
  existsSync(downloads()) ? readdirSync(downloads()).filter((n) => !/^\.?riepilogo-/.test(n)).sort() : [];
/** The hidden name a file is written under until it is complete, beside its final name. */
const partialOf = (nome: string) => `.${nome}\x7f.veltra-parziale`;
/** Homes of hosts this file killed, for the clean-up. */
const killedHomes: string[] = [];
/** A stand-in for the desktop's folder opener, first on the host's PATH: it records its arguments. */
const opener = mkdtempSync(join(tmpdir(), 'veltra-opener-'));
const openedFile = join(opener, 'aperte');

async function connectOperator(): Promise<void> {
  await operator.join(room, pin);
  await waitStatus(host.page!, CONNECTED, 'ok');
  await operator.waitState('file', 'aperto');
}

/** Sends bytes from the operator to the client; resolves with the console's outcome. */
function sendFromOperator(nome: string, bytes: Buffer): Promise<{ esito: string; motivo?: string }> {
  return operator.page.evaluate(
    ([n, b64]) => {
      const bin = atob(b64);
      const data = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) data[i] = bin.charCodeAt(i);
      return (window as any).veltraConsole.sendFile(n, data);
    },
    [nome, bytes.toString('base64')] as const,
  );
}

/**
 * Sends `size` random bytes made in the operator's browser: a large file that only has to be
 * under way need not cross the DevTools connection first.
 */
function sendRandomFromOperator(nome: string, size: number): Promise<{ esito: string; motivo?: string }> {
  return operator.page.evaluate(
    ([n, len]) => {
      const data = new Uint8Array(len);
      for (let at = 0; at < len; at += 65536) crypto.getRandomValues(data.subarray(at, Math.min(at + 65536, len)));
      return (window as any).veltraConsole.sendFile(n, data);
    },
    [nome, size] as const,
  );
}

beforeAll(async () => {
  // With the file "nessuno" beside it, it answers as xdg-open does on a desktop without a file manager.
  writeFileSync(
    join(opener, 'xdg-open'),
    `#!/bin/sh\nprintf '%s\\n' "$#" "$@" >> '${openedFile}'\n[ -e '${join(opener, 'nessuno')}' ] && exit 3\nexit 0\n`,
  );
  chmodSync(join(opener, 'xdg-open'), 0o755);
  x = await XServer.start();
  signaling = await Signaling.start();
  ({ host, operator, room, pin } = await startConnectedSession(x.display, {
    env: { PATH: `${opener}:${process.env.PATH ?? '/usr/bin:/bin'}` },
  }));
});

afterAll(async () => {
  await operator?.stop();
  await host?.stop();
  await signaling?.stop();
  await x?.stop();
  for (const home of killedHomes) rmSync(home, { recursive: true, force: true });
  rmSync(opener, { recursive: true, force: true });
});

describe('files from the operator', () => {
  test('without consent the offer is refused and nothing is written', async () => {
    await setConsent(host.page!, false);
    const outcome = await sendFromOperator('rifiutato.txt', Buffer.from('ciao'));
    expect(outcome).toMatchObject({ esito: 'no', motivo: 'il controllo remoto non e stato concesso' });
    expect(filesInDownloads()).toEqual([]);
  });

  test('a 300 KiB file arrives byte-identical', async () => {
    await setConsent(host.page!, true);
    const bytes = randomBytes(300 * 1024);
    const outcome = await sendFromOperator('rapporto.bin', bytes);
    expect(outcome.esito).toBe('ok');
    await waitLog(host.page!, 'file ricevuto: ');
    const path = join(downloads(), 'rapporto.bin');
    await until(() => (existsSync(path) && readFileSync(path).length === bytes.length ? true : undefined), 'received file');
    expect(sha256(readFileSync(path))).toBe(sha256(bytes));
  });

  test('a file many batches long arrives intact', async () => {
    const bytes = randomBytes(6 * 1024 * 1024 + 12345);
    const outcome = await sendFromOperator('grande.dat', bytes);
    expect(outcome.esito).toBe('ok');
    const path = join(downloads(), 'grande.dat');
    await until(() => (existsSync(path) && readFileSync(path).length === bytes.length ? true : undefined), 'large file', 30_000);
    await waitLog(host.page!, `file ricevuto: ${path}`);
    expect(sha256(readFileSync(path))).toBe(sha256(bytes));
    // The bytes went to the host as binary messages, not as Base64 commands.
    expect(await logText(host.page!)).not.toContain('canale dei byte non disponibile');
  });

  test('the host refusing the file at its end: "stop" with its text to the operator, nothing left', async () => {
    const before = filesInDownloads();
    const sent = 2 * 1024 * 1024 + 5000;
    const announced = sent - 1000;
    // More bytes than announced, on the console's own channel: the page only learns of the
    // mismatch from the host, after every batch has been written.
    await operator.page.evaluate(
      async ([n, len]) => {
        const ch: RTCDataChannel = (window as any).veltraConsole.session.channels.file;
        const ok = new Promise<void>((resolve) => {
          const l = (e: MessageEvent) => {
            if (typeof e.data === 'string' && JSON.parse(e.data).k === 'ok') (ch.removeEventListener('message', l), resolve());
          };
          ch.addEventListener('message', l);
        });
        ch.send(JSON.stringify({ k: 'off', nome: 'troppo.bin', byte: len - 1000 }));
        await ok;
        for (let at = 0; at < len; at += 16384) ch.send(new Uint8Array(Math.min(16384, len - at)));
        ch.send(JSON.stringify({ k: 'fine' }));
      },
      ['troppo.bin', sent] as const,
    );
    const motivo = `trasferimento incompleto: ${sent} byte su ${announced}, il parziale e' stato rimosso`;
    await waitLog(host.page!, `ricezione file interrotta: ${motivo}`);
    await until(
      async () => ((await operator.hook<{ k: string; motivo?: string }[]>('fileMessages')).some((m) => m.k === 'stop' && m.motivo === motivo) ? true : undefined),
      '"stop" at the operator',
    );
    expect(filesInDownloads()).toEqual(before);
  });

  test('the operator stopping and the operator leaving remove the partial file', async () => {
    const before = filesInDownloads();
    // Stop in the middle.
    const sending = sendRandomFromOperator('interrotto.dat', 40 * 1024 * 1024);
    await until(() => (filesInDownloads().includes(partialOf('interrotto.dat')) ? true : undefined), 'partial file appears', 60_000);
    await operator.hook('cancelSend');
    expect((await sending).esito).toBe('stop');
    await waitLog(host.page!, 'ricezione file interrotta: ');
    await until(() => (filesInDownloads().includes(partialOf('interrotto.dat')) ? undefined : true), 'partial file removed');

    // Leave in the middle.
    const leaving = sendRandomFromOperator('abbandonato.dat', 40 * 1024 * 1024);
    await until(() => (filesInDownloads().includes(partialOf('abbandonato.dat')) ? true : undefined), 'second partial file', 60_000);
    await operator.leave();
    await leaving.catch(() => undefined);
    // The file channel's close or the peer's teardown, whichever comes first.
    await until(
      async () => (/ricezione file interrotta: (sessione chiusa|canale chiuso)/.test(await logText(host.page!)) ? true : undefined),
      'reception cancelled',
    );
    await until(() => (filesInDownloads().includes(partialOf('abbandonato.dat')) ? undefined : true), 'second partial removed');
    expect(filesInDownloads()).toEqual(before);
    await connectOperator();
  }, 180_000);
});

describe('a file for the operator', () => {
  test("the user's picked file reaches the operator byte-identical", async () => {
    const bytes = randomBytes(200 * 1024 + 7);
    const local = join(host.home, 'da-inviare.bin');
    writeFileSync(local, bytes);
    const page = host.page!;
    const received = operator.hook<any>('nextReceivedFile', 30_000);
    await operator.hook('askFile');
    await page.waitForSelector('#file-ask:not([hidden])');
    const chooser = page.waitForEvent('filechooser');
    await page.click('#file-pick');
    await (await chooser).setFiles(local);
    const offer = await operator.hook<any>('nextFileOffer', 10_000);
    expect(offer).toMatchObject({ nome: 'da-inviare.bin', byte: bytes.length });
    await operator.hook('acceptFile');
    const outcome = await received;
    expect(outcome).toMatchObject({ esito: 'ok', nome: 'da-inviare.bin', byte: bytes.length, sha256: sha256(bytes) });
  });

  test('the request ends with the operator who asked; a file picked later reaches nobody', async () => {
    const local = join(host.home, 'privato.txt');
    writeFileSync(local, 'solo per chi ha chiesto');
    const page = host.page!;
    await operator.hook('askFile');
    await page.waitForSelector('#file-ask:not([hidden])');
    // The user opens the picker; the operator leaves before a file is chosen.
    const chooser = page.waitForEvent('filechooser');
    await page.click('#file-pick');
    const picker = await chooser;
    await operator.leave();
    await page.waitForSelector('#file-ask', { state: 'hidden' });
    await until(
      async () => (/richiesta di file decaduta: (sessione chiusa|canale chiuso)/.test(await logText(page)) ? true : undefined),
      'request forgotten',
    );

    // The next operator to connect never sees the request nor the file.
    await connectOperator();
    const offer = operator.hook<unknown>('nextFileOffer', 3_000);
    await picker.setFiles(local);
    await waitLog(page, 'file scelto dopo la fine della richiesta: non inviato');
    expect(await offer).toBeNull();
    expect(await page.isHidden('#file-ask')).toBe(true);
    const messages = await operator.hook<{ k: string; nome?: string }[]>('fileMessages');
    expect(messages.filter((m) => m.k === 'off' && m.nome === 'privato.txt')).toEqual([]);
  });
});

describe('clipboard', () => {
  const xclip = (args: string[], input?: string) =>
    spawnSync('xclip', ['-selection', 'clipboard', ...args], { env: { ...process.env, DISPLAY: x.display }, input, encoding: 'utf8', timeout: 5000 });

  test('both ways under consent, nothing without it', async () => {
    await setConsent(host.page!, true);
    await operator.hook('sendClip', 'testo dall’operatore €');
    await waitLog(host.page!, "appunti ricevuti dall'operatore (22 caratteri)");
    await until(() => (xclip(['-o']).stdout === 'testo dall’operatore €' ? true : undefined), 'clipboard written');

    xclip(['-i'], 'dal cliente 😀');
    const answer = await operator.hook<any>('clipGet', 5_000);
    expect(answer).toEqual({ s: 'dal cliente 😀', tronc: false });
    await waitLog(host.page!, "appunti inviati all'operatore (13 caratteri)");

    await setConsent(host.page!, false);
    expect(await operator.hook('clipGet', 1_500)).toBeNull();
  });

  test('a clipboard read and a received file are noticed on the page, without content; the button opens the folder, or says where the files are when nothing can open it', async () => {
    await setConsent(host.page!, true);
    const page = host.page!;
    const notices = () => page.$$eval('#avvisi .avviso-testo', (els) => els.map((e) => e.textContent));
    xclip(['-i'], 'parola-segreta-42');
    expect(await operator.hook<any>('clipGet', 5_000)).toEqual({ s: 'parola-segreta-42', tronc: false });
    expect((await sendFromOperator('avviso.txt', randomBytes(3000))).esito).toBe('ok');
    // Notices of the earlier test are still there: wait for this one's file, the newest.
    await until(async () => ((await notices())[0]?.startsWith('Hai ricevuto il file') ? true : undefined), 'file notice');
    const shown = await notices();
    expect(shown.slice(0, 2)).toEqual(['Hai ricevuto il file «avviso.txt» (2,9 KB)', "L'operatore ha letto i tuoi appunti (17 caratteri)"]);
    expect(await page.evaluate(() => document.body.innerText)).not.toContain('parola-segreta');

    await page.click('#avvisi .apri-cartella');
    const line = await host.proc.waitForLine((l) => l.startsWith('[file] cartella dei file ricevuti aperta: '));
    expect(line).toBe(`[file] cartella dei file ricevuti aperta: ${downloads()}`);
    await until(() => (existsSync(openedFile) ? true : undefined), 'folder opener started');
    expect(readFileSync(openedFile, 'utf8')).toBe(`1\n${downloads()}\n`);

    // No file manager: the notice says so with the folder's path, the host logs the failure.
    writeFileSync(join(opener, 'nessuno'), '');
    try {
      await page.click('#avvisi .apri-cartella');
      const failed = await host.proc.waitForLine((l) => l.startsWith('[file] apertura della cartella fallita: '));
      expect(host.proc.stderr).toContain(failed);
      expect(failed).toContain(downloads());
      await page.waitForSelector('#avvisi .avviso-errore', { state: 'visible' });
      expect(await page.$eval('#avvisi .avviso .avviso-errore', (e) => e.textContent)).toBe(
        `Impossibile aprire la cartella. I file ricevuti sono in: ${downloads()}`,
      );
    } finally {
      rmSync(join(opener, 'nessuno'), { force: true });
    }
  });
});

describe('a host killed while receiving', () => {
  test('nothing under the final name; the next start removes the partial', async () => {
    await setConsent(host.page!, true);
    const before = filesInDownloads();
    const sending = sendRandomFromOperator('ucciso.dat', 40 * 1024 * 1024);
    // Whatever name the host writes under, wait for a few MiB of it.
    const written = await until(
      () => filesInDownloads().find((n) => n.includes('ucciso.dat') && statSync(join(downloads(), n)).size >= 2 * 1024 * 1024),
      'file half received',
      60_000,
    );
    const home = host.home;
    await host.kill();
    killedHomes.push(home);
    await sending.catch(() => undefined);
    expect(filesInDownloads()).not.toContain('ucciso.dat');
    expect(written).toBe(partialOf('ucciso.dat'));
    expect(filesInDownloads()).toEqual([...before, written].sort());

    host = await startHostForSession({ display: x.display, home });
    const line = await host.proc.waitForLine((l) => l.startsWith('[file] rimosso il parziale'));
    expect(line).toBe(`[file] rimosso il parziale lasciato da un'esecuzione interrotta: ${join(downloads(), 'ucciso.dat')}`);
    expect(filesInDownloads()).toEqual(before);
  }, 180_000);
});
