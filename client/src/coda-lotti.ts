/**
 * The batches of a file being received, on their way to the host.
 *
 * Pieces are gathered into batches (LOTTO_SCRITTURA unless the caller's limits say otherwise)
 * and each full batch goes out through `scrivi`, in arrival order. At most LOTTI_IN_VOLO batches
 * wait for the host's answer at once; further full batches wait here as the pieces they are made of (nothing is joined or encoded
 * before its turn). The channel cannot be told to slow down, so the bytes held (waiting, in
 * flight and the batch being gathered) are capped at MAX_TRATTENUTI: a host that falls that far
 * behind fails the reception rather than letting the page's memory grow with the file.
 * The first failure ends the queue and is reported once; all on the page's script thread.
 */

import { LOTTO_SCRITTURA } from './trasferimento';
import { errorText } from './ui';

/** Batches handed to the host whose answer has not come yet (512 KiB). */
export const LOTTI_IN_VOLO = 16;

/** Bytes the page holds for the host at most. */
export const MAX_TRATTENUTI = 16 * 1_048_576;

/** The reason when the host falls more than MAX_TRATTENUTI behind the channel. */
export const MOTIVO_HOST_IN_RITARDO = 'il computer non riesce a scrivere il file abbastanza in fretta';

export interface UscitaLotti {
  /** Hands one batch to the host; settles with the host's answer (rejects with its error). */
  scrivi(blocco: Uint8Array): Promise<unknown>;
  /** The queue's first and only failure: the host's error text, or MOTIVO_HOST_IN_RITARDO. */
  fallita(testo: string): void;
}

export interface LimitiLotti {
  lotto: number;
  inVolo: number;
  maxTrattenuti: number;
}

function unisci(pezzi: Uint8Array[], totale: number): Uint8Array {
  if (pezzi.length === 1) return pezzi[0];
  const blocco = new Uint8Array(totale);
  let posizione = 0;
  for (const pezzo of pezzi) {
    blocco.set(pezzo, posizione);
    posizione += pezzo.length;
  }
  return blocco;
}

interface Lotto {
  pezzi: Uint8Array[];
  byte: number;
}

export class CodaLotti {
  private corrente: Lotto = { pezzi: [], byte: 0 };
  /** Full batches not yet handed over, oldest first. */
  private readonly pronti: Lotto[] = [];
  private inVolo = 0;
  private trattenuti = 0;
  private finita = false;
  private chiusa = false;
  private quandoScritti: (() => void) | null = null;

  constructor(
    private readonly uscita: UscitaLotti,
    private readonly limiti: LimitiLotti = {
      lotto: LOTTO_SCRITTURA,
      inVolo: LOTTI_IN_VOLO,
      maxTrattenuti: MAX_TRATTENUTI,
    },
  ) {}

  /** Bytes held for the host: gathered, waiting and in flight. */
  get byteTrattenuti(): number {
    return this.trattenuti;
  }

  /** Takes one piece; a full batch goes to the host as soon as there is room. */
  aggiungi(pezzo: Uint8Array): void {
    if (this.finita || this.chiusa || pezzo.length === 0) return;
    this.corrente.pezzi.push(pezzo);
    this.corrente.byte += pezzo.length;
    this.trattenuti += pezzo.length;
    if (this.trattenuti > this.limiti.maxTrattenuti) {
      this.fallisci(MOTIVO_HOST_IN_RITARDO);
      return;
    }
    if (this.corrente.byte >= this.limiti.lotto) {
      this.pronti.push(this.corrente);
      this.corrente = { pezzi: [], byte: 0 };
      this.consegna();
    }
  }

  /**
   * No more pieces: the last, partial batch follows the others. Resolves true once the host has
   * answered every batch, so a call issued next comes after all of them were written whatever
   * path the bytes took; false when the queue failed or was dropped first.
   */
  chiudi(): Promise<boolean> {
    if (this.finita) return Promise.resolve(false);
    if (!this.chiusa) {
      this.chiusa = true;
      if (this.corrente.byte > 0) this.pronti.push(this.corrente);
      this.corrente = { pezzi: [], byte: 0 };
    }
    return new Promise((resolve) => {
      const prima = this.quandoScritti;
      this.quandoScritti = () => {
        prima?.();
        resolve(!this.finita);
      };
      this.consegna();
    });
  }

  /** Drops everything held; answers still to come are ignored. */
  scarta(): void {
    if (this.finita) return;
    this.finita = true;
    this.pronti.length = 0;
    this.corrente = { pezzi: [], byte: 0 };
    this.trattenuti = 0;
    this.avvisaScritti();
  }

  private consegna(): void {
    while (!this.finita && this.inVolo < this.limiti.inVolo && this.pronti.length > 0) {
      const lotto = this.pronti.shift() as Lotto;
      const blocco = unisci(lotto.pezzi, lotto.byte);
      this.inVolo += 1;
      let risposta: Promise<unknown>;
      try {
        risposta = this.uscita.scrivi(blocco);
      } catch (e) {
        risposta = Promise.reject(e);
      }
      risposta.then(
        () => {
          if (this.finita) return;
          this.inVolo -= 1;
          this.trattenuti -= lotto.byte;
          this.consegna();
        },
        (e: unknown) => this.fallisci(errorText(e)),
      );
    }
    if (this.chiusa && this.pronti.length === 0 && this.inVolo === 0) this.avvisaScritti();
  }

  private fallisci(testo: string): void {
    if (this.finita) return;
    this.scarta();
    this.uscita.fallita(testo);
  }

  private avvisaScritti(): void {
    const avvisa = this.quandoScritti;
    this.quandoScritti = null;
    avvisa?.();
  }
}
