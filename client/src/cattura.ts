/**
 * Capture path: which source the session uses and why, and the descriptions of
 * the host's monitors. Pure values and functions; the stateful part (picker,
 * monitor dialog, frame channel, canvas) is in sorgente.ts.
 */

/** Frame rate asked of the native capture and assumed for a source that reports none. */
export const TARGET_FPS = 12;

/** Width the host pipeline is asked for when an operator request carries none. */
export const LARGHEZZA_PREDEFINITA = 1280;

/** Local-storage key of the compatibility choice: "1" = host pipeline, "0" = native capture. */
export const COMPAT_CAPTURE_KEY = 'veltra.compatCapture';

/** One display monitor as the host reports it. */
export interface MonitorDescription {
  x: number;
  y: number;
  width: number;
  height: number;
  name: string;
  primary: boolean;
  matched: boolean;
}

/** The host's answer to `use_monitor_for_size`. */
export interface SceltaMonitor {
  scelto: MonitorDescription | null;
  candidati: MonitorDescription[];
  tutti: MonitorDescription[];
}

/** The capture path in use: native screen capture or the host's JPEG pipeline. */
export interface PercorsoAttivo {
  percorso: 'nativa' | 'jpeg';
  /** Why the host pipeline is in use; null on the native path. */
  motivo: string | null;
  /** The monitor the host confirmed (native path only). */
  monitor: MonitorDescription | null;
}

/** Why the native capture failed, as shown to the user before falling back. */
export const MOTIVI = {
  annullato: 'selezione dello schermo non completata',
  'sorgente-sbagliata': 'condivisa una sorgente che il controllo remoto non raggiunge',
  'non-supportato': 'cattura nativa non disponibile su questo sistema',
  altro: 'errore imprevisto della cattura nativa',
} as const;

export type ClasseErrore = keyof typeof MOTIVI;

/** Reason of the host pipeline when the user ticked compatibility mode. */
export const MOTIVO_COMPATIBILE = 'modalità compatibile richiesta';

export const TESTO_NESSUNA_TRACCIA = 'La cattura nativa non ha prodotto tracce video';
export const TESTO_NON_SCHERMO_INTERO =
  'Devi condividere lo schermo intero, non una singola finestra: altrimenti il puntatore dell’operatore finisce nel punto sbagliato.';
export const TESTO_SCHERMO_IGNOTO =
  'Non riesco a capire quale schermo hai condiviso, e senza saperlo il controllo remoto finirebbe nel punto sbagliato.';

/**
 * An error marked as "the user shared something remote control cannot reach":
 * a window or a tab, or a screen the host cannot identify.
 */
export function erroreSorgenteSbagliata(messaggio: string): Error {
  return Object.assign(new Error(messaggio), { sorgenteSbagliata: true });
}

function nomeErrore(e: unknown): unknown {
  return typeof e === 'object' && e !== null && 'name' in e ? e.name : undefined;
}

/**
 * Class of a native-capture failure. "NotAllowedError" is both a cancelled
 * picker and a denied permission: they cannot be told apart, so they share one
 * neutral class.
 */
export function classificaErroreCattura(e: unknown): ClasseErrore {
  if (typeof e === 'object' && e !== null && (e as { sorgenteSbagliata?: unknown }).sorgenteSbagliata === true) {
    return 'sorgente-sbagliata';
  }
  const nome = nomeErrore(e);
  if (nome === 'NotAllowedError') return 'annullato';
  if (nome === 'NotFoundError' || nome === 'NotSupportedError') return 'non-supportato';
  return 'altro';
}

/** Label of a monitor: "{name} — {width}x{height}", plus " (principale)" for the primary one. */
export function descriviMonitor(m: Pick<MonitorDescription, 'name' | 'width' | 'height' | 'primary'>): string {
  const nome = typeof m.name === 'string' && m.name !== '' ? m.name : 'Schermo senza nome';
  return `${nome} — ${m.width}x${m.height}${m.primary === true ? ' (principale)' : ''}`;
}

/** Position of a candidate in the host's full list: the first entry with the same rectangle, or -1. */
export function posizioneNellElenco(candidato: MonitorDescription, tutti: readonly MonitorDescription[]): number {
  return tutti.findIndex(
    (m) =>
      m.x === candidato.x && m.y === candidato.y && m.width === candidato.width && m.height === candidato.height,
  );
}

/**
 * Reads a `use_monitor_for_size` answer defensively: anything that is not a
 * list counts as an empty one, anything that is not an object as no monitor.
 */
export function leggiSceltaMonitor(risposta: unknown): SceltaMonitor {
  const r = (typeof risposta === 'object' && risposta !== null ? risposta : {}) as Record<string, unknown>;
  const monitor = (v: unknown): MonitorDescription | null =>
    typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as MonitorDescription) : null;
  const elenco = (v: unknown): MonitorDescription[] =>
    Array.isArray(v) ? v.map(monitor).filter((m): m is MonitorDescription => m !== null) : [];
  return { scelto: monitor(r.scelto), candidati: elenco(r.candidati), tutti: elenco(r.tutti) };
}

/** A host answer read as one monitor description, or null. */
export function leggiMonitor(risposta: unknown): MonitorDescription | null {
  return typeof risposta === 'object' && risposta !== null && !Array.isArray(risposta)
    ? (risposta as MonitorDescription)
    : null;
}

/**
 * Capture width asked by an operator `cfg` message: 0 (no limit) for mode
 * "native", otherwise `w` rounded, with 1280 when that is 0 or not a finite number.
 */
export function larghezzaRichiesta(msg: { mode?: unknown; w?: unknown }): number {
  if (msg.mode === 'native') return 0;
  const w = Math.round(Number(msg.w));
  return Number.isFinite(w) && w !== 0 ? w : LARGHEZZA_PREDEFINITA;
}

/** Frame rate announced in a frame-channel `meta` message; 12 when missing, 0 or not a number. */
export function fpsDaMeta(fps: unknown): number {
  return typeof fps === 'number' && Number.isFinite(fps) && fps > 0 ? fps : TARGET_FPS;
}

/**
 * Frame-channel address; the token travels URL-encoded in the query parameter `t`. Other
 * connections on the same port differ by `percorso` only.
 */
export function indirizzoCanaleFrame(porta: unknown, token: unknown, percorso = '/'): string {
  return `ws://127.0.0.1:${String(porta)}${percorso}?t=${encodeURIComponent(String(token))}`;
}
