/**
 * A byte-channel WebSocket driven by the test: the host's side is `saluta`, `rispondi`,
 * `rispondiScritto`, `fallisci` and `chiudiDalComputer`; what the page sent is in `inviati`.
 */
import type { SocketByte } from '../canale-byte';

type Ascoltatore = (ev: { data?: unknown }) => void;

export class SocketByteFinto implements SocketByte {
  static istanze: SocketByteFinto[] = [];

  binaryType = 'blob';
  /** The binary messages the page sent, copied as they were sent. */
  readonly inviati: Uint8Array[] = [];
  /** Whether the page closed it. */
  chiusoDallaPagina = false;
  private aperto = true;
  private readonly ascoltatori = new Map<string, Ascoltatore[]>();

  constructor(readonly url: string) {
    SocketByteFinto.istanze.push(this);
  }

  static ultimo(): SocketByteFinto {
    const s = SocketByteFinto.istanze.at(-1);
    if (!s) throw new Error('nessun socket aperto');
    return s;
  }

  addEventListener(type: string, listener: Ascoltatore): void {
    this.ascoltatori.set(type, [...(this.ascoltatori.get(type) ?? []), listener]);
  }

  send(data: Uint8Array): void {
    if (!this.aperto) throw new Error('InvalidStateError');
    this.inviati.push(data.slice());
  }

  /** The close event follows asynchronously, as in a browser. */
  close(): void {
    if (!this.aperto) return;
    this.aperto = false;
    this.chiusoDallaPagina = true;
    setTimeout(() => this.emetti('close'), 0);
  }

  saluta(): void {
    this.rispondi({ type: 'file' });
  }

  /** A message from the host: an object goes as JSON text, anything else as it is. */
  rispondi(messaggio: unknown): void {
    const data =
      typeof messaggio === 'string' || messaggio instanceof ArrayBuffer ? messaggio : JSON.stringify(messaggio);
    this.emetti('message', data);
  }

  /** The host's "written" answer to the oldest unanswered batch it has. */
  rispondiScritto(byte: number): void {
    this.rispondi({ type: 'scritto', byte });
  }

  fallisci(): void {
    this.emetti('error');
    this.chiudiDalComputer();
  }

  chiudiDalComputer(): void {
    if (!this.aperto) return;
    this.aperto = false;
    this.emetti('close');
  }

  private emetti(type: string, data?: unknown): void {
    for (const l of this.ascoltatori.get(type) ?? []) l({ data });
  }
}
