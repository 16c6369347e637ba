/**
 * While the operator's connection stands and the screen is being sent, the page says so on a line
 * of its own under the status line: "L'operatore vede il tuo schermo". The status line keeps its
 * own texts.
 *
 * On the native path the browser shows its own sharing bar. On the host pipeline ("jpeg") nothing
 * else would tell the user, so the page also asks the host for its bar's viewing form
 * (`set_operator_viewing`), and switches it off again when the operator stops seeing the screen.
 * That bar's button "Termina sessione" switches the host's sharing off and sends the page the event
 * "sessione-terminata" (`veltra-host` on window, see host.ts); the page then does what its own stop
 * button does.
 *
 * Wiring (session module):
 *   const visto = new OperatoreVede({ invoke, log, riga, percorso, termina });
 *   visto.collega();                               // once, at start-up
 *   connection connected:                          visto.connessa()
 *   connection lost, peer gone, stop, page leaving: visto.finita()
 */

import { onHostEvent } from './host';

export const TESTO_OPERATORE_VEDE = "L'operatore vede il tuo schermo";
/** The event of the host bar's viewing form. */
export const EVENTO_SESSIONE_TERMINATA = 'sessione-terminata';

export interface DipendenzeOperatoreVede {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  log(...values: unknown[]): void;
  /** The line, shown only while the operator sees the screen. */
  riga: HTMLElement;
  /** The active capture path. */
  percorso(): 'nativa' | 'jpeg';
  /** Whether the session's screen is being sent at all. */
  inviato(): boolean;
  /** What the page's stop button does. */
  termina(): void;
}

export class OperatoreVede {
  /** The host was told that the operator sees its capture, and not told otherwise since. */
  private barraChiesta = false;

  constructor(private readonly deps: DipendenzeOperatoreVede) {}

  collega(): void {
    onHostEvent((evento) => {
      if (evento.evento !== EVENTO_SESSIONE_TERMINATA) return;
      // The host has already let go of the viewing form and of its sharing.
      this.barraChiesta = false;
      this.deps.log('sessione terminata dalla barra dell’host');
      this.deps.termina();
    });
  }

  /** The operator's connection connected (again): the line, and the host's bar on its pipeline. */
  connessa(): void {
    if (!this.deps.inviato()) return;
    this.mostra(true);
    if (this.deps.percorso() !== 'jpeg' || this.barraChiesta) return;
    this.barraChiesta = true;
    this.chiedi(true);
  }

  /** The operator no longer sees the screen: the line goes, and the host's bar with it. */
  finita(): void {
    this.mostra(false);
    if (!this.barraChiesta) return;
    this.barraChiesta = false;
    this.chiedi(false);
  }

  private mostra(visto: boolean): void {
    const testo = visto ? TESTO_OPERATORE_VEDE : '';
    if (this.deps.riga.textContent !== testo) this.deps.riga.textContent = testo;
    this.deps.riga.hidden = !visto;
  }

  private chiedi(enabled: boolean): void {
    this.deps.invoke('set_operator_viewing', { enabled }).catch((e: unknown) => {
      this.deps.log('set_operator_viewing:', e);
    });
  }
}
