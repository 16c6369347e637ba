import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Operator } from './harness/operator';
import { until } from './harness/processes';
import { CONNECTED, logText, setConsent, startConnectedSession, waitLog, waitStatus } from './harness/session';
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
const filesInDownloads = () => (existsSync(downloads()) ? readdirSync(downloads()).sort() : []);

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

beforeAll(async () => {
  x = await XServer.start();
  signaling = await Signaling.start();
  ({ host, operator, room, pin } = await startConnectedSession(x.display));
});

afterAll(async () => {
  await operator?.stop();
  await host?.stop();
  await signaling?.stop();
  await x?.stop();
});

describe('files from the operator', () => {
  test('without consent the offer is refused and nothing is written', async () => {
    await setConsent(host.page!, false);
    const outcome = await sendFromOperator('rifiutato.txt', Buffer.from('ciao'));
    expect(outcome).toMatchObject({ esito: 'no', motivo: 'il controllo remoto non e stato concesso' });
    expect(filesInDownloads()).toEqual([]);
  });

  test('a 300 KiB file arrives byte-identical as one 256 KiB and one 44 KiB batch', async () => {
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
  });

  test('the operator stopping and the operator leaving remove the partial file', async () => {
    const before = filesInDownloads();
    // Stop in the middle.
    const sending = sendFromOperator('interrotto.dat', randomBytes(40 * 1024 * 1024));
    await until(() => (filesInDownloads().includes('interrotto.dat') ? true : undefined), 'partial file appears', 20_000);
    await operator.hook('cancelSend');
    expect((await sending).esito).toBe('stop');
    await waitLog(host.page!, 'ricezione file interrotta: ');
    await until(() => (filesInDownloads().includes('interrotto.dat') ? undefined : true), 'partial file removed');

    // Leave in the middle.
    const leaving = sendFromOperator('abbandonato.dat', randomBytes(40 * 1024 * 1024));
    await until(() => (filesInDownloads().includes('abbandonato.dat') ? true : undefined), 'second partial file', 20_000);
    await operator.leave();
    await leaving.catch(() => undefined);
    // The file channel's close or the peer's teardown, whichever comes first.
    await until(
      async () => (/ricezione file interrotta: (sessione chiusa|canale chiuso)/.test(await logText(host.page!)) ? true : undefined),
      'reception cancelled',
    );
    await until(() => (filesInDownloads().includes('abbandonato.dat') ? undefined : true), 'second partial removed');
    expect(filesInDownloads()).toEqual(before);
    await connectOperator();
  });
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
});
