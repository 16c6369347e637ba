// The receipt the user keeps of an operator's session: written beside the received files when
// the operator leaves, when the window is closed mid-session, and, after a kill, by the next start;
// for an operator whose connection never started, it says so.
import { createHash, randomBytes } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Host } from './harness/host';
import { Operator } from './harness/operator';
import { until } from './harness/processes';
import { CONNECTED, credentials, setConsent, startConnectedSession, startHostForSession, waitLog, waitStatus } from './harness/session';
import { Signaling } from './harness/signaling';
import { XServer } from './harness/xserver';

let x: XServer;
let signaling: Signaling;
let host: Host;
let operator: Operator;
let room = '';
let pin = '';
const homes: string[] = [];

const sha256 = (b: Buffer) => createHash('sha256').update(b).digest('hex');
const downloadsOf = (home: string) => join(home, 'Downloads', 'Veltra');
const namesIn = (home: string) => (existsSync(downloadsOf(home)) ? readdirSync(downloadsOf(home)).sort() : []);
const receiptsIn = (home: string, code: string) => namesIn(home).filter((n) => n.startsWith('riepilogo-') && n.endsWith(`-${code}.txt`));
const journalsIn = (home: string) => namesIn(home).filter((n) => n.startsWith('.riepilogo-') && n.endsWith('\x7f.veltra-giornale'));

/** A new host on `home` (a fresh one when not given), its session started and an operator joined. */
async function newSession(home?: string): Promise<void> {
  host = await startHostForSession({ display: x.display, home });
  homes.push(host.home);
  await host.page!.click('#start');
  await waitStatus(host.page!, 'In attesa dell’operatore…', undefined, 30_000);
  ({ room, pin } = await credentials(host.page!));
  await operator.join(room, pin);
  await waitStatus(host.page!, CONNECTED, 'ok');
  await operator.waitState('file', 'aperto');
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
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

test('the operator leaving: control, clipboard both ways, a file each way, all in the receipt with their digests', async () => {
  const page = host.page!;
  const xclip = (args: string[], input?: string) =>
    spawnSync('xclip', ['-selection', 'clipboard', ...args], { env: { ...process.env, DISPLAY: x.display }, input, encoding: 'utf8', timeout: 5000 });

  await setConsent(page, true);
  await operator.hook('sendClip', 'segreto-operatore');
  await waitLog(page, "appunti ricevuti dall'operatore (17 caratteri)");
  xclip(['-i'], 'segreto-cliente 😀');
  expect(await operator.hook('clipGet', 5_000)).toEqual({ s: 'segreto-cliente 😀', tronc: false });

  const received = randomBytes(300 * 1024 + 5);
  expect((await operator.sendFile('relazione.pdf', received)).esito).toBe('ok');
  await waitLog(page, 'file ricevuto: ');

  const given = randomBytes(70 * 1024 + 3);
  const local = join(host.home, 'foto.jpg');
  writeFileSync(local, given);
  const arrived = operator.hook<any>('nextReceivedFile', 30_000);
  await operator.hook('askFile');
  await page.waitForSelector('#file-ask:not([hidden])');
  const chooser = page.waitForEvent('filechooser');
  await page.click('#file-pick');
  await (await chooser).setFiles(local);
  await operator.hook('nextFileOffer', 10_000);
  await operator.hook('acceptFile');
  expect(await arrived).toMatchObject({ esito: 'ok', sha256: sha256(given) });
  await waitLog(page, 'inviato "foto.jpg"');

  await setConsent(page, false);
  await operator.leave();
  await waitLog(page, 'riepilogo della sessione salvato: ');

  const [name] = receiptsIn(host.home, room);
  expect(name).toMatch(new RegExp(`^riepilogo-\\d{4}-\\d\\d-\\d\\d-\\d{6}-${room}\\.txt$`));
  const path = join(downloadsOf(host.home), name);
  await waitLog(page, `riepilogo della sessione salvato: ${path}`);
  const text = readFileSync(path, 'utf8');
  expect(text).toContain(`Codice sessione: ${room}\n`);
  expect(text).toMatch(/L'operatore ha avuto il controllo del mouse e della tastiera dalle \d\d:\d\d:\d\d alle \d\d:\d\d:\d\d \(.+\)\. Hai tolto il consenso alle \d\d:\d\d:\d\d\./);
  expect(text).toContain("L'operatore ha messo un testo nei tuoi appunti (17 caratteri).");
  expect(text).toContain("L'operatore ha copiato il testo dei tuoi appunti (17 caratteri).");
  expect(text).toContain(
    `Hai ricevuto dall'operatore il file “relazione.pdf” (300,0 KB), salvato in ${join(downloadsOf(host.home), 'relazione.pdf')}. Impronta SHA-256: ${sha256(received)}\n`,
  );
  expect(text).toContain(`Hai dato all'operatore il file “foto.jpg” (70,0 KB). Impronta SHA-256: ${sha256(given)}\n`);
  expect(text).toContain("L'operatore si è scollegato.\n");
  // Never the PIN nor any clipboard text.
  expect(text).not.toContain(pin);
  expect(text).not.toContain('segreto');
  // The journal is gone; the panel shows the same text.
  expect(journalsIn(host.home)).toEqual([]);
  expect(await page.isHidden('#riepilogo')).toBe(false);
  expect(await page.textContent('#riepilogo-testo')).toBe(text);
}, 120_000);

test('the window closed mid-session still writes the receipt', async () => {
  await operator.join(room, pin);
  await waitStatus(host.page!, CONNECTED, 'ok');
  await operator.waitState('input', 'aperto');
  await setConsent(host.page!, true);
  const before = receiptsIn(host.home, room);
  host.closeWindow();
  const exit = await host.proc.wait(10_000).catch(() => {
    host.closeWindow(); // a loaded machine may drop the first close of a window still settling
    return host.proc.wait(10_000);
  });
  expect(exit).toEqual({ code: 0, signal: null });
  const added = receiptsIn(host.home, room).filter((n) => !before.includes(n));
  expect(added).toHaveLength(1);
  const text = readFileSync(join(downloadsOf(host.home), added[0]), 'utf8');
  expect(text).toMatch(/Il controllo è finito alle \d\d:\d\d:\d\d perché hai chiuso la finestra del programma\./);
  expect(text).toContain('Hai chiuso la finestra del programma: la sessione è finita.\n');
  expect(journalsIn(host.home)).toEqual([]);
  await host.stop();
}, 60_000);

test('a host killed mid-session leaves only its journal; the next start writes the receipt from it', async () => {
  await newSession();
  await setConsent(host.page!, true);
  await operator.hook('sendClip', 'ancora segreto');
  await waitLog(host.page!, "appunti ricevuti dall'operatore (14 caratteri)");
  const home = host.home;
  await host.kill();
  expect(receiptsIn(home, room)).toEqual([]);
  expect(journalsIn(home)).toHaveLength(1);
  expect(namesIn(home).filter((n) => n.includes('veltra-parziale'))).toEqual([]);

  host = await startHostForSession({ display: x.display, home });
  const line = await host.proc.waitForLine((l) => l.startsWith('[riepilogo] '));
  const [name] = receiptsIn(home, room);
  const path = join(downloadsOf(home), name);
  expect(line).toBe(`[riepilogo] scritto dal giornale lasciato da un'esecuzione interrotta: ${path}`);
  const text = readFileSync(path, 'utf8');
  expect(text).toContain("L'operatore ha messo un testo nei tuoi appunti (14 caratteri).");
  expect(text).toMatch(/Il controllo è finito con la chiusura improvvisa del programma, dopo le \d\d:\d\d:\d\d\./);
  expect(text).toContain("Il programma si è chiuso all'improvviso");
  expect(text).not.toContain(pin);
  expect(text).not.toContain('segreto');
  expect(journalsIn(home)).toEqual([]);
}, 120_000);

test('an operator whose connection never starts: the page says what to try after 30 s, the receipt says it never started', async () => {
  // Both sides take the relay only, and there is none: no route between them, as on a network
  // that lets nothing through but a relay that cannot be reached.
  await host.stop();
  await signaling.stop();
  signaling = await Signaling.start({ SIGNALING_ICE_POLICY: 'relay' });
  host = await startHostForSession({ display: x.display });
  homes.push(host.home);
  const page = host.page!;
  await page.click('#start');
  await waitStatus(page, 'In attesa dell’operatore…', undefined, 30_000);
  ({ room, pin } = await credentials(page));
  await operator.join(room, pin);
  await waitLog(page, 'operatore entrato, preparo la sessione');
  await waitLog(page, 'connessione non avviata dopo 30 s', 45_000);
  expect(await page.isVisible('#aiuto-connessione')).toBe(true);
  expect(await page.textContent('#aiuto-connessione')).toMatch(/^La connessione con l’operatore non riesce a partire\. Controlla .*"Avvia sessione"\.$/);
  expect(await operator.state()).toMatchObject({ input: 'chiuso', file: 'chiuso' });

  await operator.leave();
  await waitLog(page, 'riepilogo della sessione salvato: ');
  const [name] = receiptsIn(host.home, room);
  const text = readFileSync(join(downloadsOf(host.home), name), 'utf8');
  expect(text).toMatch(/\d\d:\d\d:\d\d {2}L'operatore è entrato nella sessione con il codice e il PIN\.\n/);
  expect(text).toMatch(/\d\d:\d\d:\d\d {2}La connessione con l'operatore non si è mai stabilita\. L'operatore è uscito dalla sessione\.\n/);
  expect(text).toContain("- La connessione con l'operatore non si è mai stabilita: l'operatore non ha visto il tuo schermo e non ha potuto usare il computer.\n");
  expect(text).not.toContain('si è collegato');
  expect(text).not.toContain('Durata');
  expect(text).not.toContain(pin);
  // Shown on the page with where it is.
  expect(await page.textContent('#riepilogo-testo')).toBe(text);
  expect(await page.isVisible('#riepilogo-salvato')).toBe(true);
  expect(await page.textContent('#riepilogo-percorso')).toBe(join(downloadsOf(host.home), name));
  expect(journalsIn(host.home)).toEqual([]);
}, 120_000);
