/**
 * While the user grants control, the page says so where it cannot be missed: a banner at the top
 * of the page with a button that takes control back, and a line in a live region for screen
 * readers at each change. The host shows the same message in a bar of its own above every window;
 * that bar's button takes control back on the host's side and then sends the page the event
 * "controllo-tolto" (`veltra-host` on window, see host.ts).
 *
 * Both buttons untick the consent box exactly as the user would: the box's own change handler
 * (operatore.ts) then tells the operator, switches the host's control off with its safety reset
 * and logs the revocation.
 *
 * Wiring (session module):
 *   const avviso = new AvvisoControllo({ banner, togli, annuncio, casella });
 *   avviso.collega();                 // once, at start-up
 *   Operatore's `controlloCambiato`:  (concesso) => avviso.mostra(concesso)
 */

import { onHostEvent } from './host';

/** The banner's message, the same as the host's bar. */
export const TESTO_CONTROLLO = "L'operatore sta usando mouse e tastiera";
/** Announced when control ends, however it ends. */
export const TESTO_FINE_CONTROLLO = "Controllo tolto all'operatore: mouse e tastiera sono di nuovo solo tuoi";

export interface ElementiAvviso {
  banner: HTMLElement;
  togli: HTMLButtonElement;
  annuncio: HTMLElement;
  casella: HTMLInputElement;
}

export class AvvisoControllo {
  private concesso = false;

  constructor(private readonly el: ElementiAvviso) {}

  collega(): void {
    this.el.casella.addEventListener('change', () => this.mostra(this.el.casella.checked));
    this.el.togli.addEventListener('click', () => this.togliComeUtente());
    onHostEvent((evento) => {
      if (evento.evento === 'controllo-tolto') this.togliComeUtente();
    });
  }

  /** Shows or hides the banner for the state of the box; announces a change. */
  mostra(concesso: boolean): void {
    this.el.banner.hidden = !concesso;
    if (concesso === this.concesso) return;
    this.concesso = concesso;
    this.el.annuncio.textContent = concesso ? TESTO_CONTROLLO : TESTO_FINE_CONTROLLO;
  }

  /** Unticks the box as the user would; nothing when it is not ticked. */
  togliComeUtente(): void {
    if (!this.el.casella.checked) return;
    this.el.casella.checked = false;
    this.el.casella.dispatchEvent(new Event('change'));
  }
}
