/**
 * Notices on the page for what the operator did with the user's things: each read and each
 * write of the clipboard, each file received. They say what happened and how much, never what:
 * no clipboard text and no file content ever reaches the page's markup. The list is a live
 * region, so a screen reader announces each notice as it arrives.
 *
 * Wiring (session module):
 *   const avvisi = new Avvisi(byId('avvisi'), () => invoke('open_download_folder'), log);
 *   the clipboard and file modules call avvisi.mostra({...}) after the host has done the work.
 */

import { descriviByte } from './trasferimento';
import { errorText } from './ui';

export type Avviso =
  | { tipo: 'appunti-letti'; caratteri: number }
  | { tipo: 'appunti-scritti'; caratteri: number }
  | { tipo: 'file-ricevuto'; nome: string; byte: number };

/** Notices kept on the page, newest first; older ones fall off. */
export const MAX_AVVISI = 4;
export const ETICHETTA_APRI_CARTELLA = 'Apri la cartella';
export const ETICHETTA_CHIUDI = 'Chiudi';

function caratteri(n: number): string {
  return n === 1 ? '1 carattere' : `${n} caratteri`;
}

/** The notice's sentence. */
export function testoAvviso(a: Avviso): string {
  switch (a.tipo) {
    case 'appunti-letti':
      return `L'operatore ha letto i tuoi appunti (${caratteri(a.caratteri)})`;
    case 'appunti-scritti':
      return `L'operatore ha scritto nei tuoi appunti (${caratteri(a.caratteri)})`;
    case 'file-ricevuto':
      return `Hai ricevuto il file «${a.nome}» (${descriviByte(a.byte)})`;
  }
}

/**
 * What a notice says when the folder could not be opened. The host answers a plain sentence that
 * names the folder ("Impossibile aprire la cartella. I file ricevuti sono in: …"), shown as it
 * is; any other error text gets a plain lead.
 */
export function testoAperturaFallita(errore: string): string {
  return errore.startsWith('Impossibile aprire la cartella') ? errore : `Impossibile aprire la cartella: ${errore}`;
}

/** The last part of a path the host answered, whichever separator it uses. */
export function nomeDalPercorso(percorso: string): string {
  const parti = percorso.split(/[\\/]/);
  return parti[parti.length - 1] ?? '';
}

export class Avvisi {
  constructor(
    private readonly elenco: HTMLElement,
    /** Asks the host to show the received files' folder; rejects with the host's error text. */
    private readonly apriCartella: () => Promise<unknown>,
    private readonly log: (...values: unknown[]) => void,
  ) {}

  /** Puts a notice at the top of the list; returns its element. */
  mostra(a: Avviso): HTMLElement {
    const doc = this.elenco.ownerDocument;
    const voce = doc.createElement('div');
    voce.className = 'avviso';
    voce.dataset.tipo = a.tipo;
    const testo = doc.createElement('span');
    testo.className = 'avviso-testo';
    testo.textContent = testoAvviso(a);
    voce.append(testo);
    if (a.tipo === 'file-ricevuto') {
      const apri = doc.createElement('button');
      apri.type = 'button';
      apri.className = 'button apri-cartella';
      apri.textContent = ETICHETTA_APRI_CARTELLA;
      apri.addEventListener('click', () => void this.apri(voce));
      voce.append(apri);
    }
    const chiudi = doc.createElement('button');
    chiudi.type = 'button';
    chiudi.className = 'avviso-chiudi';
    chiudi.textContent = '×';
    chiudi.setAttribute('aria-label', ETICHETTA_CHIUDI);
    chiudi.title = ETICHETTA_CHIUDI;
    chiudi.addEventListener('click', () => voce.remove());
    voce.append(chiudi);
    this.elenco.prepend(voce);
    while (this.elenco.children.length > MAX_AVVISI) this.elenco.lastElementChild?.remove();
    return voce;
  }

  private async apri(voce: HTMLElement): Promise<void> {
    voce.querySelector('.avviso-errore')?.remove();
    try {
      await this.apriCartella();
    } catch (e) {
      const testo = errorText(e);
      this.log(`open_download_folder: ${testo}`);
      const errore = voce.ownerDocument.createElement('small');
      errore.className = 'avviso-errore';
      errore.textContent = testoAperturaFallita(testo);
      voce.querySelector('.avviso-testo')?.after(errore);
    }
  }
}
