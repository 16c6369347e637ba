// The node's copy of the accounts file, kept current: read again whenever the
// file changes (fs.watch on its folder, so a file renamed over it is seen
// too, and a look at its size, times and inode every `pollMs` for systems
// where the watch misses it). A file that cannot be read or is not valid
// leaves the last good copy in force and is logged once (`accounts-invalid`).
import { watch } from 'node:fs';
import { readFile, stat } from 'node:fs/promises';
import { basename, dirname } from 'node:path';
import { parseAccounts } from './accounts-file.mjs';

/**
 * Reads `file` now (throws naming accounts.file when it cannot be used), then
 * follows it: `onChange(accounts)` runs after each new good copy.
 */
export async function watchAccounts({ file, log, onChange = () => {}, pollMs = 2000 }) {
  let text;
  try {
    text = await readFile(file, 'utf8');
  } catch (e) {
    throw new Error(`accounts.file: ${file} illeggibile: ${e.message}`);
  }
  let current;
  try {
    current = parseAccounts(text);
  } catch (e) {
    throw new Error(`accounts.file: ${file} non valido: ${e.message}`);
  }
  let goodText = text;
  let lastProblem = '';
  let signature = await fileSignature(file);
  let reading = null;
  let again = false;
  let closed = false;

  async function reload() {
    if (reading) {
      again = true;
      return reading;
    }
    reading = (async () => {
      do {
        again = false;
        signature = await fileSignature(file);
        let next;
        try {
          next = await readFile(file, 'utf8');
          if (next === goodText) {
            lastProblem = '';
            continue;
          }
          const parsed = parseAccounts(next);
          current = parsed;
          goodText = next;
          lastProblem = '';
          log('accounts-loaded', { accounts: parsed.accounts.size });
          onChange(current);
        } catch (e) {
          const problem = String(e?.message ?? e);
          if (problem === lastProblem) continue;
          lastProblem = problem;
          log('accounts-invalid', { file, message: problem, kept: current.accounts.size }, 'error');
        }
      } while (again && !closed);
    })().finally(() => (reading = null));
    return reading;
  }

  let pending = null;
  const soon = () => {
    clearTimeout(pending);
    pending = setTimeout(() => void reload(), 50);
  };
  let watcher = null;
  try {
    watcher = watch(dirname(file), { persistent: false }, (_type, name) => {
      if (!name || name.toString() === basename(file)) soon();
    });
    watcher.on('error', () => {});
  } catch {
    // no watch on this system: the periodic look alone
  }
  const poll = setInterval(async () => {
    if ((await fileSignature(file)) !== signature) void reload();
  }, pollMs);
  poll.unref();

  return {
    get: (user) => current.accounts.get(user),
    size: () => current.accounts.size,
    /** One account of the file (the first), or undefined. */
    any: () => current.accounts.values().next().value,
    /** Reads the file again now (tests, a signal). */
    reload,
    close() {
      closed = true;
      clearInterval(poll);
      clearTimeout(pending);
      watcher?.close();
    },
  };
}

async function fileSignature(file) {
  try {
    const s = await stat(file);
    return `${s.ino}:${s.size}:${s.mtimeMs}:${s.ctimeMs}`;
  } catch (e) {
    return `missing:${e.code}`;
  }
}
