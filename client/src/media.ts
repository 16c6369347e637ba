/**
 * Media policy for desktop content and the numbers the peer connection
 * reports: bitrate cap, codec order, local candidate counts, the selected
 * candidate pair and the telemetry message. Pure functions; the connection
 * itself is in connessione.ts.
 */
import { TARGET_FPS, type PercorsoAttivo } from './cattura';

/** Bits per pixel per frame: the density that gave readable text at 1280 × 720, 12 fps. */
export const BITS_PER_PIXEL = 0.25;
export const BITRATE_MIN = 2_500_000;
export const BITRATE_MAX = 6_000_000;
/** Video codecs in order of preference; every other codec follows in the browser's own order. */
export const CODEC_PREFERENCE = ['video/VP9', 'video/VP8'] as const;
/** Buffered-amount-low threshold of the `file` channel. */
export const SOGLIA_CANALE_FILE = 262_144;
/** Time between two telemetry messages. */
export const PERIODO_STATS_MS = 2000;

/** Bitrate cap for a source of this size: it follows the pixel count, within 2.5 and 6 Mbit/s. */
export function bitrateFor(width: number, height: number, fps: number = TARGET_FPS): number {
  const raw = width * height * fps * BITS_PER_PIXEL;
  return Math.round(Math.min(BITRATE_MAX, Math.max(BITRATE_MIN, raw)));
}

/** "bitrate massimo: 2.7648 Mbit/s": the cap in Mbit/s in shortest decimal form. */
export function testoBitrate(cap: number): string {
  return `bitrate massimo: ${cap / 1_000_000} Mbit/s`;
}

function rangoCodec(mimeType: string): number {
  const i = CODEC_PREFERENCE.findIndex((m) => m.toLowerCase() === mimeType.toLowerCase());
  return i === -1 ? CODEC_PREFERENCE.length : i;
}

/** A sorted copy: VP9, then VP8, then the rest; the list's own order within each rank. No codec is removed. */
export function ordinaCodec<T extends { mimeType: string }>(codecs: readonly T[]): T[] {
  return codecs
    .map((codec, i) => ({ codec, i, rango: rangoCodec(codec.mimeType) }))
    .sort((a, b) => a.rango - b.rango || a.i - b.i)
    .map((e) => e.codec);
}

/** Local candidate counts by "{type}/{protocol}", in first-seen order. */
export class ConteggioCandidati {
  private readonly conteggi = new Map<string, number>();

  /** Counts one candidate line ("candidate:… 1 udp … typ srflx …"). */
  recordCandidate(riga: string): void {
    const campi = riga.split(/\s+/).filter((c) => c !== '');
    const t = campi.indexOf('typ');
    const tipo = t >= 0 && t + 1 < campi.length ? campi[t + 1] : 'unknown';
    const protocollo = campi.length > 2 ? campi[2].toLowerCase() : '?';
    const chiave = `${tipo}/${protocollo}`;
    this.conteggi.set(chiave, (this.conteggi.get(chiave) ?? 0) + 1);
  }

  clear(): void {
    this.conteggi.clear();
  }

  /** "host/udp:2 srflx/udp:1", or "nessuna" when nothing was gathered. */
  riepilogo(): string {
    if (this.conteggi.size === 0) return 'nessuna';
    return [...this.conteggi].map(([chiave, n]) => `${chiave}:${n}`).join(' ');
  }

  /** Whether a server-reflexive candidate was gathered (STUN answered). */
  haSrflx(): boolean {
    return [...this.conteggi.keys()].some((k) => k.startsWith('srflx'));
  }

  /** Log lines for the end of gathering: the summary, and the relay warning without srflx. */
  righeFineRaccolta(): string[] {
    const righe = [`raccolta ICE completata — ${this.riepilogo()}`];
    if (!this.haSrflx()) righe.push("nessuna candidate srflx: lo STUN non ha risposto, si andra' di relay");
    return righe;
  }
}

/** One statistics report, as the browser gives it (fields vary by type). */
export type Report = Record<string, unknown> & { type?: unknown; id?: unknown };

function ultimo(reports: Iterable<Report>, condizione: (r: Report) => boolean): Report | null {
  let trovato: Report | null = null;
  for (const r of reports) if (condizione(r)) trovato = r;
  return trovato;
}

function diTipoVideo(r: Report): boolean {
  return r.kind === 'video' || r.mediaType === 'video';
}

/** The selected pair: a succeeded, nominated candidate pair (the last one if several). */
export function coppiaSelezionata(reports: Iterable<Report>): Report | null {
  return ultimo(reports, (r) => r.type === 'candidate-pair' && r.state === 'succeeded' && r.nominated === true);
}

function testo(v: unknown): string {
  return v === undefined || v === null ? '' : String(v);
}

/**
 * "percorso: relay/udp 10.0.0.1 <-> host/udp 10.0.0.2 (via TURN)" for the
 * selected pair, or null when there is none.
 */
export function descriviPercorso(reportList: Iterable<Report>): string | null {
  const reports = [...reportList];
  const coppia = coppiaSelezionata(reports);
  if (!coppia) return null;
  const perId = (tipo: string, id: unknown): Report | undefined =>
    reports.find((r) => r.type === tipo && r.id === id);
  const locale = perId('local-candidate', coppia.localCandidateId);
  const remoto = perId('remote-candidate', coppia.remoteCandidateId);
  const lato = (c: Report | undefined): string =>
    `${testo(c?.candidateType)}/${testo(c?.protocol)} ${testo(c?.address ?? c?.ip)}`;
  const relay = locale?.candidateType === 'relay' || remoto?.candidateType === 'relay';
  return `percorso: ${lato(locale)} <-> ${lato(remoto)} ${relay ? '(via TURN)' : '(P2P diretto)'}`;
}

/** The previous telemetry sample: report time stamp (ms) and bytes sent. */
export interface Campione {
  timestamp: number;
  bytesSent: number;
}

/** The `stats` message sent to the operator while its diagnostics are open. */
export interface MessaggioStats {
  k: 'stats';
  bwe: number | null;
  sent: number | null;
  cap: number | null;
  reason: string;
  durations: Record<string, number> | null;
  fps: number | null;
  w: number | null;
  h: number | null;
  encoder: string | null;
  srcFps: number | null;
  srcW: number | null;
  srcH: number | null;
  percorso: 'nativa' | 'jpeg';
  motivoPercorso: string | null;
  monitor: { nome: string; w: number; h: number; principale: boolean } | null;
}

function numero(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

function testoNonVuoto(v: unknown): string | null {
  return typeof v === 'string' && v !== '' ? v : null;
}

/**
 * One telemetry sample from the connection's reports: the message and the
 * sample to keep for the next rate, or null when there is no outbound video
 * report (the previous sample then stays).
 */
export function campioneStats(
  reportList: Iterable<Report>,
  precedente: Campione | null,
  bitrateCap: number,
  percorso: PercorsoAttivo,
): { messaggio: MessaggioStats; campione: Campione } | null {
  const reports = [...reportList];
  const uscita = ultimo(reports, (r) => r.type === 'outbound-rtp' && diTipoVideo(r));
  if (!uscita) return null;
  const sorgente = ultimo(reports, (r) => r.type === 'media-source' && diTipoVideo(r));
  const coppia = coppiaSelezionata(reports);

  const timestamp = numero(uscita.timestamp) ?? 0;
  const bytesSent = numero(uscita.bytesSent) ?? 0;
  const sent =
    precedente && timestamp > precedente.timestamp
      ? ((bytesSent - precedente.bytesSent) * 8000) / (timestamp - precedente.timestamp)
      : null;
  const durate = uscita.qualityLimitationDurations;
  const m = percorso.monitor;
  const messaggio: MessaggioStats = {
    k: 'stats',
    bwe: numero(coppia?.availableOutgoingBitrate),
    sent,
    cap: bitrateCap === 0 ? null : bitrateCap,
    reason: testoNonVuoto(uscita.qualityLimitationReason) ?? 'none',
    durations: typeof durate === 'object' && durate !== null ? (durate as Record<string, number>) : null,
    fps: numero(uscita.framesPerSecond),
    w: numero(uscita.frameWidth),
    h: numero(uscita.frameHeight),
    encoder: testoNonVuoto(uscita.encoderImplementation),
    srcFps: numero(sorgente?.framesPerSecond),
    srcW: numero(sorgente?.width),
    srcH: numero(sorgente?.height),
    percorso: percorso.percorso,
    motivoPercorso: percorso.motivo,
    monitor: m ? { nome: m.name, w: m.width, h: m.height, principale: m.primary } : null,
  };
  return { messaggio, campione: { timestamp, bytesSent } };
}
