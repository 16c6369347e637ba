/**
 * The byte channel: the bytes of a file being received go to the host as binary WebSocket
 * messages on the frame channel's loopback port (path `/file`, same token), instead of Base64
 * inside host commands.
 *
 * One connection per reception, opened once the host has opened the file and closed when the
 * reception ends. The host greets with `{"type":"file"}` before anything else; then it answers
 * every binary message, in order, with `{"type":"scritto","byte":N}` or
 * `{"type":"errore","testo":"..."}`. A host without the byte channel greets otherwise (or not at
 * all): the reception then goes through `file_pezzo`, and the page does not try again until it
 * is loaded anew. All on the page's script thread.
 */

import { indirizzoCanaleFrame } from './cattura';
import { errorText } from './ui';

/** Size of a batch on the byte channel. */
export const LOTTO_CANALE = 262_144;

/** How long the host's greeting may take, from the socket's construction. */
export const ATTESA_SALUTO_MS = 2000;

/** Why the batches still waiting for an answer fail when the connection breaks. */
export const MOTIVO_CANALE_BYTE_CHIUSO = 'canale dei byte verso il computer chiuso';

/** What the byte channel needs of a WebSocket. */
export interface SocketByte {
  binaryType: string;
  send(data: Uint8Array<ArrayBuffer>): void;
  close(): void;
  addEventListener(type: 'open' | 'message' | 'error' | 'close', listener: (ev: { data?: unknown }) => void): void;
}

export type CostruttoreSocketByte = new (url: string) => SocketByte;

/** What a reception needs of the byte channel. */
export interface UscitaByte {
  /** Sends one batch; settles with the host's answer, rejects with its error text. */
  scrivi(blocco: Uint8Array): Promise<unknown>;
  /** Ends the connection; batches still waiting fail. */
  chiudi(): void;
}

/** Byte-channel address: the frame channel's, with path `/file`. */
export function indirizzoCanaleByte(porta: unknown, token: unknown): string {
  return indirizzoCanaleFrame(porta, token, '/file');
}

interface Attesa {
  readonly byte: number;
  resolve(risposta: unknown): void;
  reject(testo: string): void;
}

function leggiJson(data: unknown): Record<string, unknown> | null {
  if (typeof data !== 'string') return null;
  try {
    const v: unknown = JSON.parse(data);
    return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export class CanaleByte implements UscitaByte {
  private stato: 'saluto' | 'aperto' | 'chiuso' = 'saluto';
  /** Batches sent whose answer has not come yet, oldest first. */
  private readonly inAttesa: Attesa[] = [];

  private constructor(
    private readonly socket: SocketByte,
    private readonly salutato: (esito: string | null) => void,
  ) {
    socket.binaryType = 'arraybuffer';
    socket.addEventListener('message', (ev) => this.messaggio(ev.data));
    socket.addEventListener('error', () => this.interrotto('connessione non riuscita'));
    socket.addEventListener('close', () => this.interrotto('connessione chiusa'));
  }

  /**
   * Connects to `url` and waits for the host's greeting, at most `attesaMs` from now. Rejects
   * with the reason (an Italian text) when the greeting does not come first; the socket is then
   * closed.
   */
  static apri(url: string, Socket: CostruttoreSocketByte, attesaMs = ATTESA_SALUTO_MS): Promise<CanaleByte> {
    return new Promise((resolve, reject) => {
      let canale: CanaleByte | null = null;
      let timer: ReturnType<typeof setTimeout> | undefined;
      const esito = (motivo: string | null): void => {
        clearTimeout(timer);
        if (motivo === null && canale) resolve(canale);
        else reject(new Error(motivo ?? 'connessione chiusa'));
      };
      let socket: SocketByte;
      try {
        socket = new Socket(url);
      } catch (e) {
        reject(e instanceof Error ? e : new Error(errorText(e)));
        return;
      }
      canale = new CanaleByte(socket, esito);
      const appena = canale;
      timer = setTimeout(() => appena.interrotto(`nessun saluto entro ${String(attesaMs)} ms`), attesaMs);
    });
  }

  scrivi(blocco: Uint8Array): Promise<unknown> {
    if (this.stato !== 'aperto') return Promise.reject(MOTIVO_CANALE_BYTE_CHIUSO);
    return new Promise((resolve, reject) => {
      this.inAttesa.push({ byte: blocco.byteLength, resolve, reject });
      try {
        // The page's bytes live in plain ArrayBuffers; the view sends only its own bytes.
        this.socket.send(blocco as Uint8Array<ArrayBuffer>);
      } catch {
        this.interrotto(MOTIVO_CANALE_BYTE_CHIUSO);
      }
    });
  }

  chiudi(): void {
    this.interrotto(MOTIVO_CANALE_BYTE_CHIUSO);
  }

  private messaggio(data: unknown): void {
    const m = leggiJson(data);
    if (this.stato === 'saluto') {
      if (m?.type === 'file') {
        this.stato = 'aperto';
        this.salutato(null);
      } else {
        this.interrotto('il computer non offre il canale dei byte');
      }
      return;
    }
    if (this.stato !== 'aperto') return;
    const attesa = this.inAttesa[0];
    if (attesa && m?.type === 'scritto' && m.byte === attesa.byte) {
      this.inAttesa.shift();
      attesa.resolve(m);
    } else if (attesa && m?.type === 'errore' && typeof m.testo === 'string' && m.testo !== '') {
      this.inAttesa.shift();
      attesa.reject(m.testo);
    } else {
      // An answer that matches no batch: nothing the host says can be trusted any more.
      this.interrotto(MOTIVO_CANALE_BYTE_CHIUSO);
    }
  }

  /** Ends the connection once: a greeting still awaited fails with `motivo`, waiting batches fail. */
  private interrotto(motivo: string): void {
    if (this.stato === 'chiuso') return;
    const salutava = this.stato === 'saluto';
    this.stato = 'chiuso';
    try {
      this.socket.close();
    } catch {
      // Already closing.
    }
    if (salutava) this.salutato(motivo);
    for (const attesa of this.inAttesa.splice(0)) attesa.reject(MOTIVO_CANALE_BYTE_CHIUSO);
  }
}

export interface DipendenzeAperturaByte {
  /** Host command call; rejects with the host's error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  log(...values: unknown[]): void;
  Socket: CostruttoreSocketByte;
  attesaMs?: number;
}

function portaValida(porta: unknown): boolean {
  return typeof porta === 'number' && Number.isInteger(porta) && porta > 0 && porta < 65_536;
}

/**
 * The opening of the byte channel for the reception the host has just opened: resolves with the
 * connection, or null when this host has none (logged once). After one failure the page keeps
 * to `file_pezzo`, so no later reception waits for a greeting that will not come.
 */
export function aperturaCanaleByte(deps: DipendenzeAperturaByte): () => Promise<UscitaByte | null> {
  let assente = false;
  return async () => {
    if (assente) return null;
    try {
      const [porta, token] = await Promise.all([deps.invoke('frame_port'), deps.invoke('frame_token')]);
      if (!portaValida(porta) || typeof token !== 'string' || token === '') {
        throw new Error('porta o token del computer non validi');
      }
      return await CanaleByte.apri(indirizzoCanaleByte(porta, token), deps.Socket, deps.attesaMs);
    } catch (e) {
      assente = true;
      deps.log(`canale dei byte non disponibile: ${errorText(e)}`);
      return null;
    }
  };
}
