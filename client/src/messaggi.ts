/** A message of the page's JSON protocols: an object whose short keys name its fields. */
export type Messaggio = Record<string, unknown>;

export function isMessaggio(value: unknown): value is Messaggio {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The JSON object a text message holds; null for binary data, text that is not JSON, or JSON that is not an object. */
export function leggiMessaggio(data: unknown): Messaggio | null {
  if (typeof data !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  return isMessaggio(value) ? value : null;
}
