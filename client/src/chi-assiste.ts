/**
 * Who is assisting the user. The signaling service may name the operator that joins, in
 * "welcome" (with `peerPresent`) and in "peer-joined": `operatorName`, the operator's display
 * name, and `helpdeskName`, the helpdesk's. Both are optional and come from outside the
 * program, so the page takes them as untrusted text: anything but a text is no name; control
 * characters, line separators, lone surrogates and the marks that change the direction of the
 * text are dropped (they could make the line read otherwise than it is written); the ends are
 * trimmed and the text cut to `MAX_NOME` code points; what is left empty is no name. A helpdesk
 * without an operator's name names no one.
 *
 * The page shows "Ti sta assistendo: {nome}" under the status line while that operator is in
 * the session, and announces it in a polite live region; the name is only ever set as text.
 *
 * Wiring (session module):
 *   const chiAssiste = new ChiAssiste({ riga, annuncio });
 *   onPeerJoined, once the peer is new:  chiAssiste.mostra(nomeOperatore(msg.operatorName, msg.helpdeskName))
 *   teardownPeer (operator left, connection lost, stop):  chiAssiste.mostra(null)
 */

/** Longest operator's or helpdesk's name shown, in code points. */
export const MAX_NOME = 80;

/** Direction marks, embeddings, overrides and isolates. */
const BIDI = new Set([0x061c, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069]);

function scartato(cp: number): boolean {
  return (
    cp < 0x20 || // C0
    (cp >= 0x7f && cp <= 0x9f) || // DEL and C1
    cp === 0x2028 ||
    cp === 0x2029 ||
    (cp >= 0xd800 && cp <= 0xdfff) || // a lone surrogate: not text the host can take
    BIDI.has(cp)
  );
}

/** One name as the page may show it, or null when there is none. */
export function pulisciNome(valore: unknown): string | null {
  if (typeof valore !== 'string') return null;
  let tenuto = '';
  for (const c of valore) if (!scartato(c.codePointAt(0) ?? 0)) tenuto += c;
  const nome = Array.from(tenuto.trim()).slice(0, MAX_NOME).join('').trimEnd();
  return nome === '' ? null : nome;
}

/** The operator as the page shows and records them: "Mario Rossi (Assistenza Rossi Srl)", or null. */
export function nomeOperatore(operatorName: unknown, helpdeskName: unknown): string | null {
  const nome = pulisciNome(operatorName);
  if (nome === null) return null;
  const helpdesk = pulisciNome(helpdeskName);
  return helpdesk === null ? nome : `${nome} (${helpdesk})`;
}

export function testoChiAssiste(operatore: string): string {
  return `Ti sta assistendo: ${operatore}`;
}

export interface ElementiChiAssiste {
  /** The line under the status line, shown only while an operator is named. */
  riga: HTMLElement;
  /** A polite live region for screen readers, holding the same text (empty with no one named). */
  annuncio: HTMLElement;
}

export class ChiAssiste {
  constructor(private readonly el: ElementiChiAssiste) {}

  /** Shows who assists (a name from `nomeOperatore`), or hides the line with null. */
  mostra(operatore: string | null): void {
    const testo = operatore === null ? '' : testoChiAssiste(operatore);
    this.el.riga.textContent = testo;
    this.el.riga.hidden = operatore === null;
    if (this.el.annuncio.textContent !== testo) this.el.annuncio.textContent = testo;
  }
}
