// Reading a password for a command-line tool: from the terminal without
// showing what is typed, or, when standard input is not a terminal (a pipe, a
// script), its first line. Never from the command line, where other users
// and the shell's history would see it.

/** Reads one line typed at the terminal without echo; rejects on Ctrl-C or end of input. */
function readHidden(prompt, input, output) {
  return new Promise((resolve, reject) => {
    output.write(prompt);
    input.setRawMode(true);
    input.resume();
    let typed = '';
    const finish = (error) => {
      input.setRawMode(false);
      input.pause();
      input.off('data', onData);
      output.write('\n');
      if (error) reject(error);
      else resolve(typed);
    };
    const onData = (chunk) => {
      for (const ch of chunk.toString('utf8')) {
        if (ch === '\r' || ch === '\n') return finish();
        if (ch === '\u0003') return finish(Object.assign(new Error('interrotto'), { code: 'ABORTED' }));
        if (ch === '\u0004') return typed ? finish() : finish(Object.assign(new Error('nessuna password'), { code: 'ABORTED' }));
        if (ch === '\u007f' || ch === '\b') typed = Array.from(typed).slice(0, -1).join('');
        else if (ch >= ' ') typed += ch;
      }
    };
    input.on('data', onData);
  });
}

/** The first line of a non-terminal standard input. */
async function readFirstLine(input) {
  let text = '';
  for await (const chunk of input) {
    text += chunk.toString('utf8');
    if (text.includes('\n') || text.length > 4096) break;
  }
  return text.split('\n')[0].replace(/\r$/, '');
}

/**
 * A new password: typed twice at a terminal (both must match), or the first
 * line of standard input. Rejects with a message to show when it cannot be had.
 */
export async function readNewPassword(user, { input = process.stdin, output = process.stderr } = {}) {
  if (!input.isTTY) return readFirstLine(input);
  const first = await readHidden(`Nuova password per ${user}: `, input, output);
  const again = await readHidden('Ripeti la password: ', input, output);
  if (first !== again) throw new Error('le due password non coincidono');
  return first;
}
