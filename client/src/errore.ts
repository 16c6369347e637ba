/**
 * The text of a failure as the page shows, logs and sends it: a host command rejects with its
 * Italian error text (a string), which is taken as it is; an Error gives its message.
 */
export function testoErrore(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}
