/**
 * Operator messages on the `input` data channel and the control consent.
 *
 * Capture requests ("cfg") and diagnostics ("diag") pass freely; clipboard requests ("clipget",
 * "clip") and input events pass only while the consent box is ticked. The box and the host's
 * control switch (`set_control_enabled`) are kept equal: every change of the box sets the switch,
 * and every way a connection ends unticks the box and switches control off.
 *
 * Wiring (session module):
 *   const operatore = new Operatore({ invoke, log, sendToOperator, applyCaptureConfig,
 *                                     setStatsStreaming },
 *                                   document.getElementById('allowControl') as HTMLInputElement);
 *   operatore.collegaConsenso();                      // once, at start-up
 *   inputChannel.onmessage = (ev) => operatore.onInputMessage(ev);
 *   inputChannel.onopen = () => operatore.annunciaConsenso();
 *   inputChannel.onclose = () => operatore.revokeControl();
 *   connection state "failed" / "disconnected" / "closed": operatore.revokeControl();
 *   teardownPeer, first step:                          operatore.revokeControl();
 *   the file module asks operatore.isConsentGiven() before accepting an offer.
 *
 * The local user comes first: while the person at the machine uses mouse or keyboard the host
 * drops the operator's input for a moment and `inject_input` answers `{pausa: true, ms}` (the
 * time left) instead of null. The page logs that once per pause and tells the operator once with
 * `{k: "pausa", ms}` on `input`; a pause ends when an answer is null again or its time has passed.
 *
 * The operator is told the state of the box with `{k: "consenso", concesso}` on `input`: at
 * each change by the user, when the page itself takes control back, and once when the channel
 * opens (an operator that joins again learns the current state). An operator that does not know
 * this kind ignores it; sending drops the message while `input` is not open.
 *
 * All of this runs on the page's script thread.
 */

import type { Avviso } from './avvisi';
import { leggiMessaggio } from './messaggi';
import type { MotivoFine, Registra } from './riepilogo';
import { errorText } from './ui';

/** The page's log line when the host pauses remote input for the local user. */
export const RIGA_PAUSA = "[input] in pausa: l'utente sta usando mouse o tastiera";

export interface DipendenzeOperatore {
  /** Host command call; rejects with the host's error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  log(...values: unknown[]): void;
  /** Sends a message object on `input` if that channel is open; otherwise drops it. */
  sendToOperator(msg: Record<string, unknown>): void;
  /** The operator's capture request ("cfg" message, passed whole). */
  applyCaptureConfig(msg: Record<string, unknown>): void;
  /** Telemetry on or off ("diag"). */
  setStatsStreaming(on: boolean): void;
  /** The box changed, by the user or by a revocation: whether control is now granted. */
  controlloCambiato?(concesso: boolean): void;
  /** Tells the user, on the page, that the operator read or wrote the clipboard (how much, never what). */
  avvisa?(avviso: Avviso): void;
  /** Reports control periods, the local user's pauses and clipboard transfers to the session's receipt. */
  registra?: Registra;
}

/** What the dispatcher needs of the consent checkbox. */
export interface CasellaConsenso {
  checked: boolean;
  addEventListener(type: 'change', listener: () => void): void;
}

/** The message that tells the operator whether the user grants control. */
export function messaggioConsenso(concesso: boolean): Record<string, unknown> {
  return { k: 'consenso', concesso };
}

/** Characters as the host counts them: Unicode code points (an emoji is 1). */
export function contaCaratteri(testo: string): number {
  return Array.from(testo).length;
}

export class Operatore {
  /** When the pause the host last reported ends (Date.now() time); 0: no pause. */
  private pausaFine = 0;
  /** When the pause in progress began (Date.now() time); 0: none to report. */
  private pausaInizio = 0;

  constructor(
    private readonly deps: DipendenzeOperatore,
    private readonly casella: CasellaConsenso,
  ) {}

  isConsentGiven(): boolean {
    return this.casella.checked;
  }

  /** Follows the user's ticks and unticks of the consent box. */
  collegaConsenso(): void {
    this.casella.addEventListener('change', () => void this.consensoCambiato());
  }

  /** Tells the operator the current state of the box (dropped while `input` is not open). */
  annunciaConsenso(): void {
    this.deps.sendToOperator(messaggioConsenso(this.casella.checked));
  }

  /**
   * The user changed the box: the operator is told at once (the box is what lets input through),
   * the host switch follows, and the change is logged once it holds.
   */
  async consensoCambiato(): Promise<void> {
    const enabled = this.casella.checked;
    this.deps.controlloCambiato?.(enabled);
    this.annunciaConsenso();
    try {
      await this.deps.invoke('set_control_enabled', { enabled });
    } catch {
      return; // the box stays as the user set it; the host keeps its previous state
    }
    this.deps.log(enabled ? 'controllo remoto concesso' : 'controllo remoto revocato');
    if (!enabled) this.chiudiPausa();
    this.deps.registra?.(enabled ? { k: 'controllo', concesso: true } : { k: 'controllo', concesso: false, motivo: 'utente' });
  }

  /**
   * Takes control back: unticks the box (no user change, so no log), switches control off and
   * tells the operator while `input` is still open. `motivo` says why, for the session's receipt.
   */
  revokeControl(motivo: MotivoFine = 'connessione'): void {
    const concesso = this.casella.checked;
    this.chiudiPausa();
    if (concesso) this.deps.registra?.({ k: 'controllo', concesso: false, motivo });
    this.casella.checked = false;
    this.deps.controlloCambiato?.(false);
    this.annunciaConsenso();
    this.deps.invoke('set_control_enabled', { enabled: false }).catch(() => {});
  }

  /** Handles every message event of the `input` channel. */
  onInputMessage(ev: { data: unknown }): void {
    const m = leggiMessaggio(ev.data);
    if (m === null || typeof m.k !== 'string') return;

    if (m.k === 'cfg') {
      this.deps.applyCaptureConfig(m);
      return;
    }
    if (m.k === 'diag') {
      this.deps.setStatsStreaming(Boolean(m.on));
      return;
    }
    // Everything below reads the user's clipboard or acts on the machine.
    if (!this.isConsentGiven()) return;
    if (m.k === 'clipget') {
      void this.mandaAppunti();
      return;
    }
    if (m.k === 'clip') {
      void this.applicaAppunti(m.s);
      return;
    }
    // Issued without waiting, in arrival order; the host validates the event.
    this.deps.invoke('inject_input', { event: m }).then(
      (risposta) => this.rispostaInput(risposta),
      (e: unknown) => {
        this.deps.log(`inject_input: ${errorText(e)}`);
      },
    );
  }

  /** An answer of `inject_input`: null, or the pause of the local user with its time left. */
  private rispostaInput(risposta: unknown): void {
    const r = typeof risposta === 'object' && risposta !== null ? (risposta as Record<string, unknown>) : {};
    if (r.pausa !== true) {
      this.chiudiPausa();
      this.pausaFine = 0; // remote input works again
      return;
    }
    const ms = typeof r.ms === 'number' && Number.isFinite(r.ms) && r.ms > 0 ? Math.ceil(r.ms) : 1000;
    const ora = Date.now();
    if (ora >= this.pausaFine) {
      this.chiudiPausa();
      this.pausaInizio = ora;
      this.deps.log(RIGA_PAUSA);
      this.deps.sendToOperator({ k: 'pausa', ms });
    }
    this.pausaFine = ora + ms;
  }

  /** Reports the pause that ran, if any, with its length as last known. */
  private chiudiPausa(): void {
    if (this.pausaInizio === 0) return;
    const fine = Math.min(Date.now(), this.pausaFine);
    const ms = Math.max(0, Math.round(fine - this.pausaInizio));
    this.pausaInizio = 0;
    this.deps.registra?.({ k: 'pausa', ms });
  }

  /** Answers "clipget" with the clipboard text; a failed read still answers, empty. */
  async mandaAppunti(): Promise<void> {
    let risposta: unknown;
    try {
      risposta = await this.deps.invoke('leggi_appunti');
    } catch (e) {
      this.deps.sendToOperator({ k: 'clip', s: '', tronc: false });
      this.deps.log(`lettura appunti fallita: ${errorText(e)}`);
      return;
    }
    const r = (typeof risposta === 'object' && risposta !== null ? risposta : {}) as Record<
      string,
      unknown
    >;
    const s = typeof r.s === 'string' ? r.s : '';
    const tronc = Boolean(r.tronc);
    this.deps.sendToOperator({ k: 'clip', s, tronc });
    const n = contaCaratteri(s);
    this.deps.avvisa?.({ tipo: 'appunti-letti', caratteri: n });
    if (n === 0) {
      this.deps.log('appunti vuoti: inviata una risposta vuota');
    } else {
      const troncati = tronc ? ', troncati' : '';
      this.deps.log(`appunti inviati all'operatore (${n} caratteri${troncati})`);
    }
    this.deps.registra?.({ k: 'appunti', verso: 'all_operatore', caratteri: n });
  }

  /** Writes the operator's text ("clip" `s`; anything but a text empties the clipboard). */
  async applicaAppunti(s: unknown): Promise<void> {
    const testo = typeof s === 'string' ? s : '';
    try {
      await this.deps.invoke('scrivi_appunti', { testo });
    } catch (e) {
      this.deps.log(`scrittura appunti fallita: ${errorText(e)}`);
      return;
    }
    const n = contaCaratteri(testo);
    this.deps.log(`appunti ricevuti dall'operatore (${n} caratteri)`);
    this.deps.avvisa?.({ tipo: 'appunti-scritti', caratteri: n });
    this.deps.registra?.({ k: 'appunti', verso: 'dall_operatore', caratteri: n });
  }
}
