#!/usr/bin/env node
// The operators' accounts, kept in the file of the setting accounts.file:
//   node server/accounts.mjs <file> add <utente> [--name "Nome Cognome"]
//   node server/accounts.mjs <file> list
//   node server/accounts.mjs <file> disable|enable|remove|password|totp|totp-off <utente>
// Passwords are typed at the terminal without echo (twice), or read from the
// first line of standard input when it is not a terminal; never given on the
// command line. `totp` enrols a second factor and shows its secret and the QR
// code of its otpauth:// address for an authenticator app. Every change gives
// the account a new version, which ends the sessions issued before it. The file
// is replaced atomically (mode 0600, its owner kept); every node reads it again
// within a few seconds. Exit status: 0 done, 1 not done, 2 bad use.
import { closeSync, openSync, rmSync } from 'node:fs';
import { normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import QRCode from 'qrcode';
import { nextVersion, normalizeUser, readAccountsFile, USER_PATTERN, writeAccountsFile } from './accounts-file.mjs';
import { cleanName } from './names.mjs';
import { readNewPassword } from './password-prompt.mjs';
import { hashPassword } from './passwords.mjs';
import { newTotpRecord, totpUri } from './totp.mjs';

const USAGE = `uso: node server/accounts.mjs <file> add|list|disable|enable|remove|password|totp|totp-off <utente> [--name "Nome visualizzato"]
  add <utente> [--name "..."]  crea un account (password chiesta senza eco, o letta dalla prima riga dello standard input)
  list                         elenca gli account (mai password o segreti)
  disable | enable <utente>    disattiva o riattiva un account
  remove <utente>              elimina un account
  password <utente>            imposta una nuova password
  totp <utente>                attiva il secondo fattore (codici a tempo) e ne mostra il segreto e il codice QR
  totp-off <utente>            toglie il secondo fattore`;

const MIN_PASSWORD = 12;
const MAX_PASSWORD = 256;

class UsageError extends Error {}
class Failure extends Error {}

/** The command line as { file, command, user, name }; throws UsageError. */
export function parseArguments(args) {
  const positional = [];
  let name;
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (a === '--name') {
      if (i + 1 >= args.length) throw new UsageError('--name vuole un valore');
      name = args[++i];
    } else if (a.startsWith('--name=')) {
      name = a.slice('--name='.length);
    } else if (a.startsWith('--')) {
      throw new UsageError(`opzione sconosciuta: ${a}`);
    } else {
      positional.push(a);
    }
  }
  const [file, command, rawUser, ...extra] = positional;
  const commands = ['add', 'list', 'disable', 'enable', 'remove', 'password', 'totp', 'totp-off'];
  if (!file || !command) throw new UsageError('mancano il file e il comando');
  if (!commands.includes(command)) throw new UsageError(`comando sconosciuto: ${command}`);
  if (extra.length) throw new UsageError(`argomenti in piu: ${extra.join(' ')}`);
  if (command === 'list') {
    if (rawUser !== undefined || name !== undefined) throw new UsageError('list non vuole altri argomenti');
    return { file, command };
  }
  if (rawUser === undefined) throw new UsageError(`${command} vuole il nome utente`);
  const user = normalizeUser(rawUser);
  if (!USER_PATTERN.test(user)) {
    throw new UsageError(`nome utente non valido: ${JSON.stringify(rawUser)} (lettere minuscole, cifre, punto, trattino e trattino basso; fino a 64 caratteri)`);
  }
  if (name !== undefined && command !== 'add') throw new UsageError('--name vale solo con add');
  if (name !== undefined && !cleanName(name)) throw new UsageError('--name: il nome visualizzato e vuoto');
  return { file, command, user, name: name === undefined ? undefined : cleanName(name) };
}

function passwordProblem(user, password) {
  const length = Array.from(password).length;
  if (length < MIN_PASSWORD) return `la password deve avere almeno ${MIN_PASSWORD} caratteri`;
  if (length > MAX_PASSWORD) return `la password puo avere al massimo ${MAX_PASSWORD} caratteri`;
  if (password.trim().toLowerCase() === user) return 'la password non puo essere il nome utente';
  return '';
}

async function newPassword(user) {
  let password;
  try {
    password = await readNewPassword(user);
  } catch (e) {
    throw new Failure(e.message);
  }
  const problem = passwordProblem(user, password);
  if (problem) throw new Failure(problem);
  return hashPassword(password);
}

/** One change under the file's lock: `change(data)` edits the accounts and returns the text to print. */
async function changing(file, change, { newIfAbsent = false } = {}) {
  const lock = `${file}.lock`;
  let fd;
  try {
    fd = openSync(lock, 'wx', 0o600);
  } catch (e) {
    if (e.code === 'EEXIST') throw new Failure(`il file e gia in modifica (${lock}); se nessun altro comando e in corso, elimina ${lock}`);
    throw new Failure(`${lock}: ${e.message}`);
  }
  try {
    let data;
    try {
      data = readAccountsFile(file, { newIfAbsent });
    } catch (e) {
      throw new Failure(e.message);
    }
    const said = await change(data);
    try {
      writeAccountsFile(file, data);
    } catch (e) {
      throw new Failure(`${file} non scritto: ${e.message}`);
    }
    return said;
  } finally {
    closeSync(fd);
    rmSync(lock, { force: true });
  }
}

function existing(data, user) {
  const account = data.accounts.get(user);
  if (!account) throw new Failure(`l'account ${user} non esiste`);
  return account;
}

function table(data) {
  const rows = [['utente', 'nome', 'stato', 'secondo fattore', 'versione']];
  for (const a of [...data.accounts.values()].sort((x, y) => (x.user < y.user ? -1 : 1))) {
    rows.push([a.user, cleanName(a.name) ?? '', a.enabled ? 'attivo' : 'disattivato', a.totp ? 'si' : 'no', String(a.version)]);
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => Array.from(r[i]).length)));
  const lines = rows.map((r) => r.map((cell, i) => cell + ' '.repeat(widths[i] - Array.from(cell).length)).join('  ').trimEnd());
  if (rows.length === 1) lines.push('(nessun account)');
  return `${lines.join('\n')}\n`;
}

const COMMANDS = {
  async add(file, user, name) {
    return changing(
      file,
      async (data) => {
        if (data.accounts.has(user)) throw new Failure(`l'account ${user} esiste gia`);
        const password = await newPassword(user);
        const version = nextVersion(data);
        data.accounts.set(user, { user, name: name ?? user, enabled: true, version, password, totp: null });
        return `Account ${user} creato (${name ?? user}).\n`;
      },
      { newIfAbsent: true },
    );
  },
  async list(file) {
    try {
      return table(readAccountsFile(file));
    } catch (e) {
      throw new Failure(e.message);
    }
  },
  async disable(file, user) {
    return changing(file, (data) => {
      const account = existing(data, user);
      if (!account.enabled) return `L'account ${user} era gia disattivato.\n`;
      Object.assign(account, { enabled: false, version: nextVersion(data) });
      return `Account ${user} disattivato: le sue sessioni sono chiuse su ogni nodo entro pochi secondi.\n`;
    });
  },
  async enable(file, user) {
    return changing(file, (data) => {
      const account = existing(data, user);
      if (account.enabled) return `L'account ${user} era gia attivo.\n`;
      Object.assign(account, { enabled: true, version: nextVersion(data) });
      return `Account ${user} riattivato: l'operatore deve accedere di nuovo.\n`;
    });
  },
  async remove(file, user) {
    return changing(file, (data) => {
      existing(data, user);
      data.accounts.delete(user);
      nextVersion(data);
      return `Account ${user} eliminato: le sue sessioni sono chiuse su ogni nodo entro pochi secondi.\n`;
    });
  },
  async password(file, user) {
    return changing(file, async (data) => {
      const account = existing(data, user);
      const password = await newPassword(user);
      Object.assign(account, { password, version: nextVersion(data) });
      return `Password di ${user} cambiata: le sessioni aperte prima sono chiuse.\n`;
    });
  },
  async totp(file, user) {
    let record;
    const said = await changing(file, (data) => {
      const account = existing(data, user);
      const replaced = account.totp !== null;
      record = newTotpRecord();
      Object.assign(account, { totp: record, version: nextVersion(data) });
      return replaced ? `Secondo fattore di ${user} sostituito: il segreto di prima non vale piu.\n` : `Secondo fattore attivato per ${user}.\n`;
    });
    const uri = totpUri(user, record);
    const qr = await QRCode.toString(uri, { type: 'terminal', small: true });
    return (
      `${said}Inquadra il codice QR con l'app di autenticazione dell'operatore, o inserisci a mano il segreto.\n` +
      `Segreto: ${record.secret}\nIndirizzo: ${uri}\n\n${qr}\n` +
      'Da ora l\'accesso chiede anche il codice di 6 cifre dell\'app. Non conservare questo testo: chiudi il terminale o cancellalo.\n'
    );
  },
  async 'totp-off'(file, user) {
    return changing(file, (data) => {
      const account = existing(data, user);
      if (account.totp === null) return `L'account ${user} non aveva un secondo fattore.\n`;
      Object.assign(account, { totp: null, version: nextVersion(data) });
      return `Secondo fattore tolto a ${user}: le sessioni aperte prima sono chiuse.\n`;
    });
  },
};

/** Runs the tool on `args`; resolves with the exit status. */
export async function main(args, { out = process.stdout, err = process.stderr } = {}) {
  let parsed;
  try {
    parsed = parseArguments(args);
  } catch (e) {
    if (!(e instanceof UsageError)) throw e;
    err.write(`${e.message}\n${USAGE}\n`);
    return 2;
  }
  try {
    out.write(await COMMANDS[parsed.command](parsed.file, parsed.user, parsed.name));
    return 0;
  } catch (e) {
    if (!(e instanceof Failure)) throw e;
    err.write(`${parsed.command} non eseguito: ${e.message}\n`);
    return 1;
  }
}

if (process.argv[1] && fileURLToPath(import.meta.url) === normalize(process.argv[1])) {
  process.exitCode = await main(process.argv.slice(2));
}
