// Operators log in before they assist: the service of server/ with operator accounts (its
// default), the real host with the user's page, and the console in a browser. Without a login
// the right code and PIN are not enough; after one through the console's form the session runs,
// the user's page names the operator, and so does the receipt the host writes at its end.
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import type { Host } from './harness/host';
import { Operator } from './harness/operator';
import { ROOT, SIGNALING_ORIGIN, SIGNALING_PORT, TLS_HOST_BIN } from './harness/paths';
import { readLine } from './harness/pictures';
import { sleep, until } from './harness/processes';
import { makeCertificate, makeOperatorAccounts, ServiceStack, totpCode } from './harness/service';
import { CONNECTED, credentials, startHostForSession, status, waitLog, waitStatus } from './harness/session';
import { XServer } from './harness/xserver';

const ACCOUNT = { utente: 'nbianchi', nome: 'Niccolò Bianchi', password: `pw-${randomBytes(9).toString('base64url')}` };
/** An account with the second factor. */
const WITH_CODE = { utente: 'lverdi', nome: 'Lucia Verdi', password: `pw-${randomBytes(9).toString('base64url')}`, totp: true };
const WAITING = 'In attesa dell’operatore…';
const REFUSED = 'Accesso non riuscito: controlla nome utente, password e codice';
/** Screenshots a person can look at afterwards (git-ignored). */
const ARTIFACTS = join(ROOT, 'e2e', 'artifacts', 'accesso-operatore');

let x: XServer;
let stack: ServiceStack;
let host: Host;
let operator: Operator;
let room = '';
let pin = '';
let totpSecrets: Record<string, string> = {};
let accountSettings: Record<string, string> = {};

beforeAll(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  x = await XServer.start();
  stack = await ServiceStack.start();
  const accounts = makeOperatorAccounts(stack.dir, [ACCOUNT, WITH_CODE]);
  totpSecrets = accounts.totp;
  accountSettings = accounts.env;
  await stack.node({ id: 'a', port: SIGNALING_PORT, env: accountSettings });
  host = await startHostForSession({ display: x.display });
  await host.page!.click('#start');
  await waitStatus(host.page!, WAITING, undefined, 30_000);
  ({ room, pin } = await credentials(host.page!));
  operator = await Operator.start({ origin: SIGNALING_ORIGIN });
}, 120_000);

afterAll(async () => {
  await operator?.stop();
  await host?.stop();
  await stack?.stop();
  await x?.stop();
});

/** What the console shows of the login: which parts are visible, the focus, the alert's text. */
function consoleView() {
  return operator.page.evaluate(() => {
    const shown = (id: string) => {
      const el = document.getElementById(id)!;
      return !el.hidden && el.getClientRects().length > 0;
    };
    return {
      login: shown('accesso'),
      session: shown('join'),
      loggedIn: shown('accesso-utente') ? document.getElementById('accesso-come')!.textContent : null,
      focus: document.activeElement?.id ?? '',
      alert: document.getElementById('accesso-avviso')!.textContent ?? '',
      password: (document.getElementById('password') as HTMLInputElement).value,
    };
  });
}

/** Waits for the service's refusal of an operator without a login. */
async function waitRefusedForLogin(): Promise<void> {
  await until(async () => ((await operator.state()).errore.startsWith('AUTH_REQUIRED') ? true : undefined), 'AUTH_REQUIRED at the console');
}

async function waitAlert(text: string | RegExp): Promise<void> {
  await until(async () => {
    const alert = (await consoleView()).alert;
    return (typeof text === 'string' ? alert === text : text.test(alert)) ? true : undefined;
  }, `console alert ${text}`);
}

test('without a login the right code and PIN are refused, and the page keeps waiting', async () => {
  // The console asks for a login first, its first field focused.
  expect(await operator.login()).toEqual({ stato: 'fuori', utente: null, nome: null });
  expect(await consoleView()).toMatchObject({ login: true, session: false, loggedIn: null, focus: 'utente' });
  // Each field has its label.
  for (const label of ['Nome utente', 'Password', 'Codice di verifica (se attivato)']) {
    expect(await operator.page.getByLabel(label, { exact: true }).count()).toBe(1);
  }

  // A join anyway, as a console of before or a script would: the service refuses the operator.
  await operator.join(room, pin);
  await waitRefusedForLogin();
  await waitAlert(/devi accedere.*«Accedi»/);
  expect(await consoleView()).toMatchObject({ login: true, session: false });
  expect((await operator.state()).signaling).toBe('chiuso');

  // A wrong password through the form: the one refusal for every cause, the password gone.
  await operator.loginWithForm(ACCOUNT.utente, 'non-questa');
  await waitAlert(REFUSED);
  expect(await consoleView()).toMatchObject({ login: true, session: false, password: '', focus: 'password' });
  await operator.loginWithForm('nessuno', ACCOUNT.password);
  await waitAlert(REFUSED);
  // An account with the second factor: its password alone, or with a wrong code, is not enough.
  await operator.loginWithForm(WITH_CODE.utente, WITH_CODE.password);
  await waitAlert(REFUSED);
  const wrong = String((Number(totpCode(totpSecrets[WITH_CODE.utente])) + 500_000) % 1_000_000).padStart(6, '0');
  await operator.loginWithForm(WITH_CODE.utente, WITH_CODE.password, wrong);
  await waitAlert(REFUSED);
  expect((await operator.login()).stato).toBe('fuori');

  // The user's page never saw an operator.
  await sleep(1_500);
  expect(await status(host.page!)).toMatchObject({ text: WAITING });
  expect(await host.page!.isHidden('#chi-assiste')).toBe(true);
}, 60_000);

test('logged in through the form, the operator joins: the page names them, and so does the receipt', async () => {
  const page = host.page!;
  await operator.loginWithForm(ACCOUNT.utente, ACCOUNT.password);
  await operator.waitLogin('dentro');
  expect(await consoleView()).toMatchObject({ login: false, session: true, loggedIn: `Accesso come ${ACCOUNT.nome}`, focus: 'room', alert: '' });
  // The login lives in a cookie the page's scripts cannot read, sent to its own site only.
  expect(await operator.page.evaluate(() => document.cookie)).not.toContain('brelvane_operatore');
  const cookie = (await operator.context.cookies(SIGNALING_ORIGIN)).find((c) => c.name === 'brelvane_operatore');
  expect(cookie).toMatchObject({ httpOnly: true, sameSite: 'Strict' });
  await operator.page.screenshot({ path: join(ARTIFACTS, 'console-dopo-accesso.png') });

  // The join form, as the operator fills it.
  await operator.page.fill('#room', room);
  await operator.page.fill('#pin', pin);
  await operator.page.press('#pin', 'Enter');
  await waitStatus(page, CONNECTED, 'ok', 30_000);
  await operator.waitState('input', 'aperto', 30_000);
  await operator.waitState('file', 'aperto', 30_000);
  await until(async () => ((await operator.videoSize()).w > 0 ? true : undefined), 'video at the operator', 20_000);

  // The user's page says who is assisting, on screen.
  const line = page.locator('#chi-assiste');
  await until(async () => ((await line.isVisible()) ? true : undefined), 'the line naming the operator');
  expect(await line.textContent()).toMatch(new RegExp(`^Ti sta assistendo: ${ACCOUNT.nome}( \\(.+\\))?$`));
  const box = await line.boundingBox();
  expect(box!.width).toBeGreaterThan(50);
  expect(box!.height).toBeGreaterThan(8);
  await line.screenshot({ path: join(ARTIFACTS, 'pagina-chi-assiste.png') });
  // What is drawn, read back from the pixels (tesseract-ocr with its Italian data is installed by the project).
  const read = readLine(join(ARTIFACTS, 'pagina-chi-assiste.png'));
  expect(read, 'tesseract is installed').not.toBeNull();
  const words = (text: string) => text.toLowerCase().split(/[^\p{L}]+/u).filter(Boolean);
  expect(words(read!)).toEqual(expect.arrayContaining(words(`Ti sta assistendo: ${ACCOUNT.nome}`)));
  await page.screenshot({ path: join(ARTIFACTS, 'pagina-in-sessione.png') });

  // The session ends: the receipt names the operator, never the password.
  await operator.leave();
  await waitLog(page, 'riepilogo della sessione salvato: ');
  const folder = join(host.home, 'Downloads', 'Veltra');
  const receipts = existsSync(folder) ? readdirSync(folder).filter((n) => n.startsWith('riepilogo-') && n.endsWith(`-${room}.txt`)) : [];
  expect(receipts).toHaveLength(1);
  const text = readFileSync(join(folder, receipts[0]), 'utf8');
  expect(text).toContain(ACCOUNT.nome);
  expect(text).not.toContain(ACCOUNT.password);
  expect(text).not.toContain(pin);
  // With the operator gone, no one is named.
  await until(async () => ((await line.isHidden()) ? true : undefined), 'the line gone with the operator');
}, 120_000);

test('after "Esci" the login is over: the form is back and the service refuses the operator again', async () => {
  await operator.page.getByRole('button', { name: `Esci Accesso come ${ACCOUNT.nome}` }).click();
  await operator.waitLogin('fuori');
  expect(await consoleView()).toMatchObject({ login: true, session: false, loggedIn: null, focus: 'utente' });
  await operator.join(room, pin);
  await waitRefusedForLogin();
  await sleep(1_000);
  expect(await status(host.page!)).toMatchObject({ text: WAITING });
}, 60_000);

test('an account with the second factor logs in with its code, typed as a person may type it', async () => {
  const code = totpCode(totpSecrets[WITH_CODE.utente]);
  await operator.loginWithForm(WITH_CODE.utente, WITH_CODE.password, `${code.slice(0, 3)} ${code.slice(3)}`);
  await operator.waitLogin('dentro');
  expect(await consoleView()).toMatchObject({ login: false, session: true, loggedIn: `Accesso come ${WITH_CODE.nome}`, alert: '' });
}, 30_000);

test('an account disabled mid-session: its operator is put out within seconds, back at the login form', async () => {
  const page = host.page!;
  await operator.page.fill('#room', room);
  await operator.page.fill('#pin', pin);
  await operator.page.press('#pin', 'Enter');
  await waitStatus(page, CONNECTED, 'ok', 30_000);
  await until(async () => ((await page.locator('#chi-assiste').isVisible()) ? true : undefined), 'the line naming the operator');
  expect(await page.locator('#chi-assiste').textContent()).toContain(`Ti sta assistendo: ${WITH_CODE.nome}`);

  const r = spawnSync('node', [`${ROOT}/server/accounts.mjs`, accountSettings.SIGNALING_ACCOUNTS_FILE, 'disable', WITH_CODE.utente], {
    encoding: 'utf8',
    timeout: 20_000,
  });
  expect(r.status).toBe(0);
  // The service reads the file again within a few seconds and closes the operator's socket.
  await operator.waitLogin('fuori', 20_000);
  await waitAlert(/non è più valido.*«Entra»/);
  expect(await consoleView()).toMatchObject({ login: true, session: false, loggedIn: null, focus: 'utente' });
  await waitStatus(page, WAITING, undefined, 20_000);
  await until(async () => ((await page.locator('#chi-assiste').isHidden()) ? true : undefined), 'the line gone with the operator');
  // Its password no longer opens the console.
  await operator.loginWithForm(WITH_CODE.utente, WITH_CODE.password, totpCode(totpSecrets[WITH_CODE.utente], Date.now() + 30_000));
  await waitAlert(REFUSED);
}, 90_000);

test.skipIf(!existsSync(TLS_HOST_BIN))('over TLS the login cookie is Secure and still reaches the wss:// join', async () => {
  // The plain node, its host and console make way for a TLS node on the same port (the
  // brelvane_helpdesk_tls page registers at wss://127.0.0.1:8787/ws).
  await operator.stop();
  await host.stop();
  await stack.nodes[0].stop();
  const tls = makeCertificate(stack.dir);
  await stack.node({ id: 'b', port: SIGNALING_PORT, tls, env: accountSettings });
  const origin = `https://127.0.0.1:${SIGNALING_PORT}`;
  host = await startHostForSession({ display: x.display, binary: TLS_HOST_BIN, browserArgs: [tls.trustArg] });
  const page = host.page!;
  await page.click('#start');
  await waitStatus(page, WAITING, undefined, 30_000);
  ({ room, pin } = await credentials(page));
  operator = await Operator.start({ origin, args: [tls.trustArg] });

  await operator.waitLogin('fuori');
  await operator.loginWithForm(ACCOUNT.utente, ACCOUNT.password);
  await operator.waitLogin('dentro');
  const cookie = (await operator.context.cookies(origin)).find((c) => c.name === 'brelvane_operatore');
  expect(cookie).toMatchObject({ httpOnly: true, sameSite: 'Strict', secure: true });
  await operator.join(room, pin);
  await waitStatus(page, CONNECTED, 'ok', 30_000);
  await until(async () => ((await page.locator('#chi-assiste').isVisible()) ? true : undefined), 'the line naming the operator');
  expect(await page.locator('#chi-assiste').textContent()).toContain(`Ti sta assistendo: ${ACCOUNT.nome}`);
}, 120_000);
