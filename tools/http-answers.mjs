// HTTP answers shared by the development signaling server and the deployable
// service: a JSON answer, and the operator console's files.
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const CONSOLE_DIR = fileURLToPath(new URL('./console/', import.meta.url));
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

export function answerJson(res, status, value) {
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Access-Control-Allow-Origin': '*',
    'Cache-Control': 'no-store',
  });
  res.end(JSON.stringify(value));
}

/** Answers a GET of `pathname` with a file of the console ("/" is its page), or 404. */
export async function serveConsole(res, pathname) {
  const file = join(CONSOLE_DIR, normalize(pathname === '/' ? 'index.html' : pathname.slice(1)));
  if (!file.startsWith(CONSOLE_DIR)) return answerJson(res, 404, { error: 'non trovato' });
  try {
    const body = await readFile(file);
    res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'no-store' });
    res.end(body);
  } catch {
    answerJson(res, 404, { error: 'non trovato' });
  }
}
