// Operators' accounts: the file (its rules, atomic writes, the node's copy
// kept current), passwords, session tokens, shown names, and the
// command-line tool that keeps the file.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, rmSync, statSync, writeFileSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';
import { parseAccounts, readAccountsFile, serializeAccounts, writeAccountsFile } from './accounts-file.mjs';
import { watchAccounts } from './accounts-live.mjs';
import { TEST_COST, writeTestAccounts } from './accounts-testing.mjs';
import { cleanName } from './names.mjs';
import { hashPassword, verifyPassword } from './passwords.mjs';
import { fromOwnOrigin, newClaims, signSession, verifySession } from './sessions.mjs';
import { tempDir, waitFor } from './testing.mjs';
import { totpCode, totpStep } from './totp.mjs';

const CLI = fileURLToPath(new URL('./accounts.mjs', import.meta.url));

describe('the accounts file', () => {
  test('written and read back alike; atomic, owner-only; any broken rule refuses the whole file, naming it', async () => {
    const dir = tempDir('accounts-file');
    try {
      const { file, data } = await writeTestAccounts(dir, [
        { user: 'mrossi', password: 'password-di-mario', name: 'Mario Rossi', totp: true },
        { user: 'lbianchi', password: 'password-di-luisa', enabled: false },
      ]);
      assert.equal(statSync(file).mode & 0o777, 0o600);
      const back = readAccountsFile(file);
      assert.equal(back.serial, 2);
      assert.deepEqual([...back.accounts.keys()].sort(), ['lbianchi', 'mrossi']);
      assert.equal(serializeAccounts(back), serializeAccounts(data));
      // Missing or empty: no accounts yet for the tool that makes the first; refused where accounts are read.
      assert.equal(readAccountsFile(join(dir, 'none.json'), { newIfAbsent: true }).accounts.size, 0);
      writeFileSync(join(dir, 'empty.json'), '');
      assert.equal(readAccountsFile(join(dir, 'empty.json'), { newIfAbsent: true }).accounts.size, 0);
      assert.throws(() => readAccountsFile(join(dir, 'empty.json')), /empty\.json: file vuoto$/);

      const good = JSON.parse(readFileSync(file, 'utf8'));
      const broken = (change) => {
        const copy = structuredClone(good);
        change(copy);
        return JSON.stringify(copy);
      };
      for (const [what, text, message] of [
        ['not JSON', '{"format": 1,', /JSON non valido/],
        ['a list', '[]', /atteso un oggetto JSON/],
        ['no format', broken((d) => delete d.format), /formato sconosciuto/],
        ['serial below a version', broken((d) => (d.serial = 1)), /account "\w+": version deve essere un intero da 1 a serial/],
        ['an upper-case user name', broken((d) => (d.accounts.MRossi = d.accounts.mrossi)), /account "MRossi": nome utente non valido/],
        ['a prototype name', '{"format":1,"serial":0,"accounts":{"__proto__":{}}}', /nome utente non valido/],
        ['enabled as text', broken((d) => (d.accounts.mrossi.enabled = 'true')), /enabled deve essere true o false/],
        ['a hash of another algorithm', broken((d) => (d.accounts.mrossi.password.algorithm = 'md5')), /password non valida/],
        ['a cost too high to run', broken((d) => (d.accounts.mrossi.password.N = 2 ** 24)), /password non valida/],
        ['a cost that is no power of two', broken((d) => (d.accounts.mrossi.password.N = 1000)), /password non valida/],
        ['a second factor of 8 digits', broken((d) => (d.accounts.mrossi.totp.digits = 8)), /totp non valido/],
        ['a name too long', broken((d) => (d.accounts.mrossi.name = 'x'.repeat(201))), /name deve essere un testo/],
      ]) {
        assert.throws(() => parseAccounts(text), message, what);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('the node follows the file: in-place edits and renames within seconds; a broken file keeps the last good copy', { timeout: 20000 }, async () => {
    const dir = tempDir('accounts-live');
    const lines = [];
    const log = (event, fields) => lines.push({ event, ...fields });
    let changes = 0;
    let live;
    try {
      const { file, data } = await writeTestAccounts(dir, [{ user: 'mrossi', password: 'password-di-mario' }]);
      await assert.rejects(watchAccounts({ file: join(dir, 'missing.json'), log }), /^Error: accounts\.file: \S+missing\.json illeggibile/);
      live = await watchAccounts({ file, log, onChange: () => (changes += 1) });
      assert.equal(live.get('mrossi').enabled, true);

      // Replaced by rename, as the tool and most copying tools do.
      data.accounts.get('mrossi').enabled = false;
      data.accounts.get('mrossi').version = ++data.serial;
      writeAccountsFile(file, data);
      await waitFor(() => live.get('mrossi').enabled === false, 'the renamed file read', 5000);

      // Broken: the last good copy stays, and it is said once.
      writeFileSync(file, '{"format": 1, "serial": ');
      await waitFor(() => lines.some((l) => l.event === 'accounts-invalid'), 'accounts-invalid', 5000);
      await new Promise((r) => setTimeout(r, 2500));
      assert.equal(lines.filter((l) => l.event === 'accounts-invalid').length, 1);
      assert.equal(live.get('mrossi').enabled, false);

      // Written in place (no rename), then removed and put back by rename.
      data.accounts.delete('mrossi');
      writeFileSync(file, serializeAccounts(data));
      await waitFor(() => live.get('mrossi') === undefined, 'the file written in place read', 5000);
      const other = join(dir, 'other.json');
      data.serial += 1;
      data.accounts.set('lbianchi', { user: 'lbianchi', name: 'Luisa', enabled: true, version: data.serial, password: await hashPassword('x'.repeat(12), TEST_COST), totp: null });
      writeFileSync(other, serializeAccounts(data));
      renameSync(other, file);
      await waitFor(() => live.get('lbianchi') !== undefined, 'the file renamed over read', 5000);
      assert.equal(changes, 3);
    } finally {
      live?.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('passwords, tokens and names', () => {
  test('scrypt records: the right password only; every record has its own salt', async () => {
    const a = await hashPassword('la stessa password', TEST_COST);
    const b = await hashPassword('la stessa password', TEST_COST);
    assert.notEqual(a.salt, b.salt);
    assert.notEqual(a.hash, b.hash);
    assert.equal(await verifyPassword('la stessa password', a), true);
    assert.equal(await verifyPassword('la stessa passworD', a), false);
    assert.equal(await verifyPassword('', a), false);
    await assert.rejects(hashPassword('x', { N: 3, r: 8, p: 1 }), /parametri di scrypt non ammessi/);
  });

  test('a session token is valid only as signed, with its secret, before its expiry', () => {
    const secret = Buffer.from('s'.repeat(32));
    const claims = newClaims({ user: 'mrossi', version: 4 }, 60);
    const token = signSession(secret, claims);
    assert.deepEqual(verifySession(secret, token), claims);
    const [prefix, body, mac] = token.split('.');
    const forged = Buffer.from(JSON.stringify({ ...claims, u: 'admin' })).toString('base64url');
    for (const [what, t, s = secret, now = Date.now()] of [
      ['another secret', token, Buffer.from('t'.repeat(32))],
      ['claims changed, signature kept', `${prefix}.${forged}.${mac}`],
      ['signature changed', `${prefix}.${body}.${mac.slice(0, -2)}AA`],
      ['signature cut', `${prefix}.${body}.${mac.slice(0, 10)}`],
      ['no signature', `${prefix}.${body}`],
      ['expired', token, secret, (claims.exp + 1) * 1000],
      ['another format', `s2.${body}.${mac}`],
      ['empty', ''],
      ['not a text', 42],
    ]) {
      assert.equal(verifySession(s, t, now), null, what);
    }
  });

  test('a request is from the own origin when Origin is the scheme and Host it reached', () => {
    const req = (headers) => ({ headers });
    for (const [headers, tls, expected] of [
      [{ host: '127.0.0.1:8787', origin: 'http://127.0.0.1:8787' }, false, true],
      [{ host: 'Assistenza.Example.it', origin: 'https://assistenza.example.it' }, true, true],
      [{ host: 'assistenza.example.it', origin: 'http://assistenza.example.it' }, true, false],
      [{ host: '127.0.0.1:8787', origin: 'http://127.0.0.1:8788' }, false, false],
      [{ host: '127.0.0.1:8787', origin: 'http://evil.example' }, false, false],
      [{ host: '127.0.0.1:8787', origin: 'null' }, false, false],
      [{ host: '127.0.0.1:8787' }, false, false],
      [{ origin: 'http://' }, false, false],
      [{ host: 'a@b', origin: 'http://a@b' }, false, false],
    ]) {
      assert.equal(fromOwnOrigin(req(headers), tls), expected, JSON.stringify(headers));
    }
  });

  test('shown names: controls and direction marks dropped, trimmed, at most 80 code points, empty is none', () => {
    for (const [given, shown] of [
      ['  Mario Rossi  ', 'Mario Rossi'],
      ['Mario\u202e issoR\u202c', 'Mario issoR'],
      ['\u2066Luisa\u2069 \u200eBianchi\u200f\u061c', 'Luisa Bianchi'],
      ['A\u0000B\u001fC\u007fD\u0085E\u009fF', 'ABCDEF'],
      ['riga\u2028nuova', 'riganuova'],
      ['\ud800solo', 'solo'],
      ['😀'.repeat(81), '😀'.repeat(80)],
      [`${'a'.repeat(79)} b`, `${'a'.repeat(79)}`],
      [' \u200e\u0007 ', undefined],
      ['', undefined],
      [42, undefined],
      [null, undefined],
    ]) {
      assert.equal(cleanName(given), shown, JSON.stringify(given));
    }
  });

  test('second-factor codes: the current step and one either side, six digits only', () => {
    const record = { secret: 'JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP', algorithm: 'SHA1', digits: 6, period: 30 };
    const now = 1_800_000_000_000;
    const step = Math.floor(now / 30000);
    assert.equal(totpStep('u', record, totpCode('u', record, now), now), step);
    assert.equal(totpStep('u', record, totpCode('u', record, now - 30000), now), step - 1);
    assert.equal(totpStep('u', record, totpCode('u', record, now + 30000), now), step + 1);
    assert.equal(totpStep('u', record, totpCode('u', record, now - 90000), now), null);
    const code = totpCode('u', record, now);
    assert.equal(totpStep('u', record, `${code.slice(0, 3)} ${code.slice(3)}`, now), step);
    for (const bad of ['', '12345', '1234567', 'abcdef', undefined, 123456]) assert.equal(totpStep('u', record, bad, now), null, String(bad));
  });
});

/** Runs the tool: { status, stdout, stderr }; `input` goes to its standard input. */
function runCli(args, input = '') {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [CLI, ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
    child.once('error', reject);
    child.once('exit', (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr });
    });
    child.stdin.end(input);
  });
}

describe('the accounts tool', () => {
  test('add with the password on standard input, list without secrets, disable, totp with its address and QR code, remove', { timeout: 60000 }, async () => {
    const dir = tempDir('accounts-cli');
    const file = join(dir, 'accounts.json');
    const password = 'una password abbastanza lunga';
    try {
      const added = await runCli([file, 'add', 'MRossi', '--name', ' Mario\u202e Rossi '], `${password}\n`);
      assert.equal(added.status, 0, added.stderr);
      assert.equal(statSync(file).mode & 0o777, 0o600);
      let data = readAccountsFile(file);
      const account = data.accounts.get('mrossi');
      assert.equal(account.name, 'Mario Rossi');
      assert.equal(await verifyPassword(password, account.password), true);
      assert.ok(!readFileSync(file, 'utf8').includes(password), 'the password in the clear');
      assert.ok(!(added.stdout + added.stderr).includes(password));

      const enrolled = await runCli([file, 'totp', 'mrossi']);
      assert.equal(enrolled.status, 0, enrolled.stderr);
      data = readAccountsFile(file);
      const { secret } = data.accounts.get('mrossi').totp;
      const uri = /otpauth:\/\/totp\/\S+/.exec(enrolled.stdout)?.[0];
      assert.ok(uri, enrolled.stdout);
      assert.equal(new URL(uri).searchParams.get('secret'), secret);
      assert.equal(new URL(uri).searchParams.get('digits'), '6');
      assert.equal(new URL(uri).searchParams.get('period'), '30');
      assert.ok(enrolled.stdout.split('\n').filter((l) => /[▀▄█]{4}/.test(l)).length >= 10, 'no QR code block');
      assert.ok(data.accounts.get('mrossi').version > account.version);

      const listed = await runCli([file, 'list']);
      assert.equal(listed.status, 0, listed.stderr);
      assert.match(listed.stdout, /^mrossi\s+Mario Rossi\s+attivo\s+si\s+\d+$/m);
      const stored = data.accounts.get('mrossi');
      for (const hidden of [stored.password.hash, stored.password.salt, secret]) assert.ok(!listed.stdout.includes(hidden), 'list shows a secret');

      const disabled = await runCli([file, 'disable', 'mrossi']);
      assert.equal(disabled.status, 0, disabled.stderr);
      const after = readAccountsFile(file).accounts.get('mrossi');
      assert.equal(after.enabled, false);
      assert.ok(after.version > stored.version);
      assert.match((await runCli([file, 'list'])).stdout, /^mrossi\s+Mario Rossi\s+disattivato/m);

      // Removed and made again: a version never given before, so no old session comes back to life.
      assert.equal((await runCli([file, 'remove', 'mrossi'])).status, 0);
      assert.equal((await runCli([file, 'add', 'mrossi'], `${password}\n`)).status, 0);
      assert.ok(readAccountsFile(file).accounts.get('mrossi').version > after.version);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  test('bad use ends with status 2 and the usage; what cannot be done with status 1', { timeout: 60000 }, async () => {
    const dir = tempDir('accounts-cli-bad');
    const file = join(dir, 'accounts.json');
    try {
      for (const args of [[], [file], [file, 'frob', 'x'], [file, 'add'], [file, 'add', 'Mario Rossi'], [file, 'list', 'x'], [file, 'disable', 'x', '--name', 'N'], [file, 'add', 'x', '--name'], [file, 'add', 'x', '--password', 'p'], [file, 'add', 'x', '--name', '\u200e']]) {
        const r = await runCli(args);
        assert.equal(r.status, 2, `${args.join(' ')}: ${r.stderr}`);
        assert.match(r.stderr, /uso: node server\/accounts\.mjs/);
      }
      for (const [args, input, message] of [
        [[file, 'add', 'mrossi'], 'corta\n', /almeno 12 caratteri/],
        [[file, 'add', 'mrossi'], '', /almeno 12 caratteri/],
        [[file, 'add', 'mrossi'], 'mrossi\n'.padStart(14, ' '), /non puo essere il nome utente/],
        [[file, 'disable', 'mrossi'], '', /illeggibile/],
        [[file, 'list'], '', /illeggibile/],
      ]) {
        const r = await runCli(args, input);
        assert.equal(r.status, 1, `${args.join(' ')}: ${r.stderr}`);
        assert.match(r.stderr, message);
      }
      assert.equal((await runCli([file, 'add', 'mrossi'], 'password-lunga-abbastanza\n')).status, 0);
      for (const [args, message] of [
        [[file, 'add', 'mrossi'], /esiste gia/],
        [[file, 'password', 'nessuno'], /non esiste/],
      ]) {
        const r = await runCli(args, 'un-altra-password-lunga\n');
        assert.equal(r.status, 1, r.stderr);
        assert.match(r.stderr, message);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
