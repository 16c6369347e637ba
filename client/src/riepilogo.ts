/**
 * The receipt of an operator's session, kept on the user's machine: the page hands each event to
 * the host as it happens (`riepilogo_evento`), the host journals it beside the received files and,
 * when the session ends (`riepilogo_chiudi`), writes the receipt as a text file and answers its
 * path and text. The page logs the file's name, shows where the file is with a button that opens
 * its folder (the received files' folder, where the host writes it) and the text in the panel
 * "Riepilogo della sessione". Only facts go to the host: never the PIN, never clipboard text.
 *
 * A session runs from the operator's arrival in the room to the teardown of that peer. The moment
 * the peer connection first connects is an event of its own: a receipt without it says that the
 * connection never started. What the operator did is reported only once connected (before that
 * nothing can reach them); outside a session nothing is sent. Events are issued without waiting,
 * in order; the host applies them in the order issued. Should the window close or the page crash
 * mid-session, the host finishes the receipt by itself.
 *
 * Wiring (session module):
 *   const riepilogo = new Riepilogo({ invoke, log }, document);
 *   once at start-up: riepilogo.collega()
 *   the operator joined: riepilogo.inizio(room, operatore)
 *   the peer connection connected: riepilogo.segnaConnessa()
 *   operatore and file modules: deps.registra = riepilogo.registra
 *   teardownPeer(motivo), after the peer's teardown: void riepilogo.chiudi(motivo)
 */

import { testoAperturaFallita } from './avvisi';
import { errorText } from './ui';

/** Why control or the session ended: the user's untick, the operator left, the connection was lost, stop, window closed. */
export type MotivoFine = 'utente' | 'uscito' | 'connessione' | 'stop' | 'finestra';

export type EventoRiepilogo =
  | { k: 'inizio'; codice: string; operatore?: string; connessa: false }
  | { k: 'connessa' }
  | { k: 'controllo'; concesso: true }
  | { k: 'controllo'; concesso: false; motivo: MotivoFine }
  | { k: 'pausa'; ms: number }
  | { k: 'appunti'; verso: 'all_operatore' | 'dall_operatore'; caratteri: number }
  | { k: 'ricevuto'; percorso: string }
  | { k: 'ricevuto_no'; nome: string; esito: 'rifiutato' | 'interrotto'; motivo: string }
  | { k: 'inviato'; nome: string; byte: number; sha256: string }
  | { k: 'invio_no'; nome: string; motivo: string };

/** What the operator and file modules are given to report an event. */
export type Registra = (evento: EventoRiepilogo) => void;

export interface DipendenzeRiepilogo {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  log(...values: unknown[]): void;
}

/** The log line that names the receipt's file. */
export function rigaRiepilogo(percorso: string): string {
  return `riepilogo della sessione salvato: ${percorso}`;
}

export class Riepilogo {
  private aperto = false;
  /** The peer connection of this session has connected at least once. */
  private giaConnessa = false;
  /** One log line per session for events the host refused, not one per event. */
  private erroreDetto = false;

  constructor(
    private readonly deps: DipendenzeRiepilogo,
    private readonly doc?: Pick<Document, 'getElementById'>,
  ) {}

  /** Connects the button that opens the receipt's folder. */
  collega(): void {
    this.doc?.getElementById('riepilogo-apri')?.addEventListener('click', () => void this.apriCartella());
  }

  /** Whether an operator's session is being recorded. */
  get inCorso(): boolean {
    return this.aperto;
  }

  /** Whether the session's peer connection has connected. */
  get connessa(): boolean {
    return this.aperto && this.giaConnessa;
  }

  /**
   * The operator joined: a new receipt starts, named by the session code, its connection not yet
   * up. `operatore` is who the signaling service says it is (chi-assiste.ts), left out when it
   * says nothing.
   */
  inizio(codice: string, operatore: string | null = null): void {
    this.aperto = true;
    this.giaConnessa = false;
    this.erroreDetto = false;
    this.manda(operatore === null ? { k: 'inizio', codice, connessa: false } : { k: 'inizio', codice, operatore, connessa: false });
  }

  /** The peer connection connected: recorded once per session (a recovered connection goes on). */
  segnaConnessa(): void {
    if (!this.aperto || this.giaConnessa) return;
    this.giaConnessa = true;
    this.manda({ k: 'connessa' });
  }

  /** Reports one event of the connected session; before the connection or outside a session it is dropped. */
  readonly registra: Registra = (evento) => {
    if (this.aperto && this.giaConnessa) this.manda(evento);
  };

  /** The operator's session ended: the host writes the receipt; its name is logged and its text shown. */
  async chiudi(motivo: MotivoFine): Promise<void> {
    if (!this.aperto) return;
    this.aperto = false;
    this.giaConnessa = false;
    let risposta: unknown;
    try {
      risposta = await this.deps.invoke('riepilogo_chiudi', { motivo });
    } catch (e) {
      this.deps.log(`riepilogo della sessione non salvato: ${errorText(e)}`);
      return;
    }
    const r = typeof risposta === 'object' && risposta !== null ? (risposta as Record<string, unknown>) : {};
    if (typeof r.percorso !== 'string' || typeof r.testo !== 'string') return;
    this.deps.log(rigaRiepilogo(r.percorso));
    this.mostra(r.testo, r.percorso);
  }

  /**
   * Puts the receipt's text in the panel and shows the panel (closed: the user opens it); with
   * `percorso`, also the file's path and the button that opens its folder.
   */
  mostra(testo: string, percorso?: string): void {
    const pannello = this.doc?.getElementById('riepilogo');
    const contenuto = this.doc?.getElementById('riepilogo-testo');
    if (!pannello || !contenuto) return;
    contenuto.textContent = testo;
    pannello.hidden = false;
    const salvato = this.doc?.getElementById('riepilogo-salvato');
    const dove = this.doc?.getElementById('riepilogo-percorso');
    const errore = this.doc?.getElementById('riepilogo-errore');
    if (errore) errore.hidden = true;
    if (!salvato || !dove || percorso === undefined) return;
    dove.textContent = percorso;
    salvato.hidden = false;
  }

  /** The receipt is written in the received files' folder: the host's own command shows it. */
  private async apriCartella(): Promise<void> {
    const errore = this.doc?.getElementById('riepilogo-errore');
    if (errore) errore.hidden = true;
    try {
      await this.deps.invoke('open_download_folder');
    } catch (e) {
      const testo = errorText(e);
      this.deps.log(`open_download_folder: ${testo}`);
      if (!errore) return;
      // The host's sentence names the folder; the path of the file itself is shown above it.
      errore.textContent = testoAperturaFallita(testo);
      errore.hidden = false;
    }
  }

  private manda(evento: EventoRiepilogo): void {
    this.deps.invoke('riepilogo_evento', { evento }).catch((e: unknown) => {
      if (this.erroreDetto) return;
      this.erroreDetto = true;
      this.deps.log(`riepilogo_evento: ${errorText(e)}`);
    });
  }
}
