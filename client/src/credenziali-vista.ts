/**
 * How the session code and the PIN are shown. The fields `room` and `pin` keep their six digits
 * as their value (copy, and what assistive technology reads); on top of each lies a twin that only
 * draws: the digits in two groups of three ("123 456"), bullets while the PIN is hidden, dots
 * while the credentials are not yet usable.
 *
 * The credentials are usable only once the signaling server has registered them: the code shown
 * at page load, or while a start is still under way, is replaced before anybody could join it.
 * Until then the fields are drawn inactive and a line says what to do; once registered, the line
 * asks the user to read both numbers to the operator. The copy buttons are disabled meanwhile, so
 * nobody pastes a code that will never be joined.
 */

export type StatoCredenziali = 'pronte' | 'in-registrazione' | 'registrate' | 'scollegate';

export const NOTE: Record<StatoCredenziali, string> = {
  pronte: 'Premi "Avvia sessione" per ottenere il codice e il PIN da comunicare all\'operatore.',
  'in-registrazione': 'Preparazione del codice e del PIN…',
  registrate: "Comunica questi due numeri all'operatore",
  scollegate: 'Codice non più valido: premi "Termina sessione" e poi "Avvia sessione".',
};

/** A placeholder digit of credentials that are not usable. */
const SEGNAPOSTO = '·';
/** A hidden PIN digit. */
const PALLINO = '•';

/** The digits in groups of three from the left, one space between groups: "123 456". */
export function raggruppaCifre(cifre: string): string {
  return (cifre.match(/.{1,3}/gu) ?? []).join(' ');
}

/** The digits as a screen reader should say them, one by one: "1 2 3, 4 5 6". */
export function cifreLette(cifre: string): string {
  return (cifre.match(/.{1,3}/gu) ?? []).map((g) => [...g].join(' ')).join(', ');
}

/** What the twin of a field draws. */
export function disegno(cifre: string, stato: StatoCredenziali, nascoste: boolean): string {
  if (stato !== 'registrate') return raggruppaCifre(SEGNAPOSTO.repeat(cifre.length || 6));
  return raggruppaCifre(nascoste ? PALLINO.repeat(cifre.length) : cifre);
}

interface Campo {
  input: HTMLInputElement;
  gemello: HTMLElement;
  lettura: HTMLElement;
}

export class VistaCredenziali {
  private stato: StatoCredenziali = 'pronte';
  private readonly campi: Campo[];
  private copia: HTMLButtonElement[] = [];

  constructor(
    private readonly doc: Document,
    private readonly scheda: HTMLElement,
    private readonly nota: HTMLElement,
    ids: readonly string[] = ['room', 'pin'],
  ) {
    this.campi = ids.map((id) => this.prepara(id));
    // The PIN's show button switches the field's type: the twin follows.
    const osservatore = new MutationObserver(() => this.aggiorna());
    for (const c of this.campi) osservatore.observe(c.input, { attributes: true, attributeFilter: ['type'] });
  }

  /** The buttons that copy code and PIN: enabled only while the credentials are registered. */
  collegaCopia(...pulsanti: HTMLButtonElement[]): void {
    this.copia = pulsanti;
    this.aggiorna();
  }

  /** Whether code and PIN may be handed out (registered by the signaling server). */
  get usabili(): boolean {
    return this.stato === 'registrate';
  }

  /** The credentials' state; redraws the fields and the line. */
  imposta(stato: StatoCredenziali): void {
    this.stato = stato;
    this.aggiorna();
  }

  get statoAttuale(): StatoCredenziali {
    return this.stato;
  }

  /** Redraws after a change of the fields' values or types. */
  aggiorna(): void {
    const attive = this.stato === 'registrate';
    this.scheda.classList.toggle('credenziali-inattive', !attive);
    this.nota.textContent = NOTE[this.stato];
    this.nota.dataset.stato = this.stato;
    for (const b of this.copia) b.disabled = !attive;
    for (const c of this.campi) {
      const nascoste = c.input.type === 'password';
      c.gemello.textContent = disegno(c.input.value, this.stato, nascoste);
      c.lettura.textContent = attive && !nascoste ? cifreLette(c.input.value) : '';
    }
  }

  private prepara(id: string): Campo {
    const input = this.doc.getElementById(id) as HTMLInputElement;
    const gemello = this.doc.createElement('span');
    gemello.className = 'cifre';
    gemello.setAttribute('aria-hidden', 'true');
    input.after(gemello);
    const lettura = this.doc.createElement('span');
    lettura.id = `${id}-cifre`;
    lettura.className = 'solo-lettori';
    gemello.after(lettura);
    input.closest('.field')?.classList.add('con-gemello');
    input.setAttribute('aria-describedby', `${this.nota.id} ${lettura.id}`);
    return { input, gemello, lettura };
  }
}
