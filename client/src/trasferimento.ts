/**
 * File transfer on the `file` data channel: constants and pure functions.
 * The stateful protocol (offers, pieces, batches, streaming) is in scambio-file.ts.
 */

/** Size of each binary piece the page sends: the largest message every SCTP stack takes whole. */
export const DIMENSIONE_PEZZO = 16_384;

/**
 * Bytes handed to the host per `file_pezzo` call. The command channel's cost is per byte, and it
 * grows several times over once one call's message passes about 64 KB: 32 KiB (about 44 KB of
 * Base64) stays below that, at the cheapest rate per byte measured.
 */
export const LOTTO_SCRITTURA = 32_768;

/** Largest file the page accepts; the host enforces the same ceiling. */
export const MAX_BYTE = 209_715_200;

/** Buffered amount on the channel at which sending pauses. */
export const SOGLIA_PAUSA = 1_048_576;

/** Buffered-amount-low threshold of the `file` channel: sending resumes once drained to it. */
export const SOGLIA_RIPRESA = 262_144;

/** Bytes of the user's file read at a time while sending it (a whole number of pieces). */
export const BLOCCO_LETTURA = 64 * DIMENSIONE_PEZZO;

/** Bytes turned into encoder input per step when Base64 is built without the native encoder. */
export const BLOCCO_BASE64 = 0x8000;

const KIB = 1024;
const MIB = 1_048_576;

/**
 * A JSON value read as a number: numbers as they are, numeric text converted, anything else NaN
 * (so `true`, `[5]` or `null` never pass for a size).
 */
export function comeNumero(valore: unknown): number {
  if (typeof valore === 'number') return valore;
  if (typeof valore === 'string' && valore.trim() !== '') return Number(valore);
  return Number.NaN;
}

/** Checks an operator's offer. Returns the refusal reason, or null when the offer is acceptable. */
export function validaOfferta(nome: unknown, byte: unknown): string | null {
  if (typeof nome !== 'string' || nome === '') return 'offerta senza nome';
  const n = comeNumero(byte);
  if (!Number.isFinite(n) || n <= 0) return 'il file e vuoto';
  if (n > MAX_BYTE) return 'il file supera il tetto di 200 MB';
  return null;
}

/** A size for people: "500 B", "1,3 KB", "5,0 MB" (one decimal, half up, decimal comma). */
export function descriviByte(valore: unknown): string {
  let n = comeNumero(valore);
  if (Number.isNaN(n)) n = 0;
  // n / 1024 and n / 1048576 are exact in binary, so toFixed rounds the true quotient, half up.
  if (n < KIB) return `${String(n).replace('.', ',')} B`;
  if (n < MIB) return `${(n / KIB).toFixed(1).replace('.', ',')} KB`;
  return `${(n / MIB).toFixed(1).replace('.', ',')} MB`;
}

interface ConBase64Nativo {
  toBase64?: () => string;
}

/**
 * Standard padded Base64 (RFC 4648) of the bytes. Uses the engine's own encoder when it has one;
 * otherwise see {@link base64ABlocchi}.
 */
export function base64Da(bytes: Uint8Array): string {
  const nativo = (bytes as Uint8Array & ConBase64Nativo).toBase64;
  if (typeof nativo === 'function') return nativo.call(bytes);
  return base64ABlocchi(bytes);
}

/**
 * Base64 through `btoa`. The binary string is built BLOCCO_BASE64 bytes at a time (one step over a
 * multi-megabyte array overflows the engine's stack) and encoded once as a whole, so block edges
 * never produce padding in the middle of the text.
 */
export function base64ABlocchi(bytes: Uint8Array): string {
  const parti: string[] = [];
  for (let i = 0; i < bytes.length; i += BLOCCO_BASE64) {
    parti.push(String.fromCharCode(...bytes.subarray(i, i + BLOCCO_BASE64)));
  }
  return btoa(parti.join(''));
}
