/**
 * The page's two ways of telling the user what happens: the status line (one
 * text and one kind) and the diagnostic log panel (newest line first).
 */
import { aiutoPerStato } from './aiuto-stato';

export type StatusKind = 'warn' | 'ok' | 'err';

/** The log panel never holds more than this many UTF-16 code units. */
export const LOG_MAX = 8000;

export function setStatus(text: string, kind: StatusKind = 'warn'): void {
  const status = document.getElementById('status');
  if (!status) return;
  status.textContent = text;
  status.dataset.s = kind;
  // Beside a failure, what to do about it in plain words (aiuto-stato.ts).
  const aiuto = document.getElementById('aiuto-stato');
  if (!aiuto) return;
  const frase = aiutoPerStato(text, kind);
  if (aiuto.textContent !== frase) aiuto.textContent = frase;
  aiuto.hidden = frase === '';
}

/** One log value as text: texts unchanged, anything else as JSON, nothing for undefined. */
export function logText(value: unknown): string {
  if (typeof value === 'string') return value;
  try {
    return JSON.stringify(value) ?? '';
  } catch {
    return String(value); // cyclic objects, BigInt
  }
}

/**
 * The panel's new content: the line on top of the old content, cut to `max`
 * code units (the oldest text falls off the end, possibly mid-line). A cut
 * never splits a surrogate pair.
 */
export function prependLine(line: string, previous: string, max = LOG_MAX): string {
  const text = `${line}\n${previous}`;
  if (text.length <= max) return text;
  const last = text.charCodeAt(max - 1);
  const end = last >= 0xd800 && last <= 0xdbff ? max - 1 : max;
  return text.slice(0, end);
}

export function log(...values: unknown[]): void {
  const line = `${new Date().toLocaleTimeString()}  ${values.map(logText).join(' ')}`;
  const panel = document.getElementById('log');
  if (panel) panel.textContent = prependLine(line, panel.textContent ?? '');
  console.log('[client]', ...values);
}

/**
 * The text of a failure as the page shows, logs and sends it: a host command
 * rejects with its Italian error text (a string), taken as it is; an error
 * gives its message; anything else its JSON form.
 */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) return String(error.message);
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error); // cyclic objects, BigInt
  }
}

/**
 * Shows the accent frame around the page exactly while the status kind is
 * "ok" (operator connected, session active).
 */
export function installSessionFrame(): MutationObserver | null {
  const status = document.getElementById('status');
  if (!status) return null;
  const observer = new MutationObserver(() => {
    document.body.classList.toggle('session-active', status.dataset.s === 'ok');
  });
  observer.observe(status, { attributes: true, attributeFilter: ['data-s'] });
  return observer;
}

/** The element with this identifier; the page's markup guarantees it exists. */
export function byId<T extends HTMLElement = HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`elemento mancante: #${id}`);
  return el as T;
}
