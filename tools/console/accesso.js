// The operator's login to the service. A service with operator accounts admits an operator
// to a room only on a WebSocket that carries its session cookie (set by POST /api/accesso,
// HttpOnly, on the console's own origin); one without them (the development server, or a
// service set to open access) admits anyone with the room's code and PIN.
//
//   GET  /api/sessione   {accesso: "accounts"|"open", utente?, nome?}; 404 or no answer: open
//   POST /api/accesso    {utente, password, codice?} → 200 {utente, nome} and the cookie;
//                        401 for every refusal; 403 when the page is not of the service's origin
//   POST /api/uscita     ends the login
//
// No DOM here; app.js shows the form and the login line. The states:
//   "verifica"  the service has not answered yet
//   "aperto"    no login needed
//   "fuori"     login needed, none yet (or it ended, or the service refused the operator)
//   "dentro"    logged in as `utente`, shown as `nome`
//
// Events (CustomEvent): 'cambio', detail: a copy of `stato` after every change.
import { PAROLE_ACCESSO } from './parole.js';

/** How long a request to the service may take before it counts as unanswered. */
export const ATTESA_MS = 10_000;

/** Longest name shown in the login line, in code points. */
const MAX_NOME = 80;

/** A name from the service as the console shows it: text only, no control characters, trimmed. */
export function nomeMostrato(valore, riserva = '') {
  const testo = typeof valore === 'string' ? valore : '';
  const pulito = Array.from(testo.replace(/[\u0000-\u001f\u007f-\u009f\u2028\u2029]/g, '').trim()).slice(0, MAX_NOME).join('');
  return pulito || riserva;
}

export class Accesso extends EventTarget {
  /** `fetch`: the browser's (tests pass their own); `attesaMs`: how long a request may take. */
  constructor({ fetch = (...a) => globalThis.fetch(...a), attesaMs = ATTESA_MS } = {}) {
    super();
    this.fetch = fetch;
    this.attesaMs = attesaMs;
    this.stato = { stato: 'verifica', utente: null, nome: null };
  }

  /** Asks the service whether it has accounts and whether this browser is logged in. */
  async verifica() {
    let risposta;
    try {
      risposta = await this.chiedi('GET', '/api/sessione');
    } catch {
      // No answer: the development server or an older service, both open.
      return this.imposta({ stato: 'aperto', utente: null, nome: null });
    }
    const corpo = risposta.corpo;
    if (risposta.status !== 200 || corpo?.accesso === 'open') return this.imposta({ stato: 'aperto', utente: null, nome: null });
    // "accounts", or anything else a newer service might say: logging in is the safe reading.
    return this.imposta(datiUtente(corpo) ?? { stato: 'fuori', utente: null, nome: null });
  }

  /**
   * Logs in. Resolves with {ok: true, utente, nome}, or {ok: false, errore} where `errore` is
   * the sentence to show; the state is unchanged after a refusal.
   */
  async accedi(utente, password, codice = '') {
    const corpo = { utente: String(utente ?? '').trim(), password: String(password ?? '') };
    const cifre = String(codice ?? '').replace(/\s+/g, '');
    if (cifre !== '') corpo.codice = cifre;
    let risposta;
    try {
      risposta = await this.chiedi('POST', '/api/accesso', corpo);
    } catch {
      return { ok: false, errore: PAROLE_ACCESSO.nessunaRisposta };
    }
    if (risposta.status === 200) {
      const dati = datiUtente(risposta.corpo, corpo.utente);
      if (dati) {
        this.imposta(dati);
        return { ok: true, utente: dati.utente, nome: dati.nome };
      }
      return { ok: false, errore: PAROLE_ACCESSO.nessunaRisposta };
    }
    if (risposta.status === 401) return { ok: false, errore: PAROLE_ACCESSO.rifiutato };
    if (risposta.status === 403) return { ok: false, errore: PAROLE_ACCESSO.altroIndirizzo };
    if (risposta.status === 429) return { ok: false, errore: PAROLE_ACCESSO.troppiTentativi };
    return { ok: false, errore: PAROLE_ACCESSO.nessunaRisposta };
  }

  /**
   * Ends the login. The console shows the login form afterwards whatever the answer;
   * resolves with {ok} ({ok: false, errore} when the service did not confirm it).
   */
  async esci() {
    let ok = false;
    try {
      const risposta = await this.chiedi('POST', '/api/uscita', {});
      ok = risposta.status >= 200 && risposta.status < 300;
    } catch {
      ok = false;
    }
    this.imposta({ stato: 'fuori', utente: null, nome: null });
    return ok ? { ok } : { ok, errore: PAROLE_ACCESSO.uscitaNonConfermata };
  }

  /** The service refused the operator for want of a login: it has accounts, and this one is not (or no longer) valid. */
  richiesto() {
    this.imposta({ stato: 'fuori', utente: null, nome: null });
  }

  /** One request and its answer read whole, within `attesaMs`: {status, corpo} (corpo null when not JSON). */
  async chiedi(metodo, percorso, corpo) {
    const interrompi = new AbortController();
    const timer = setTimeout(() => interrompi.abort(), this.attesaMs);
    const richiesta = { method: metodo, credentials: 'same-origin', cache: 'no-store', signal: interrompi.signal };
    if (corpo !== undefined) {
      richiesta.headers = { 'Content-Type': 'application/json' };
      richiesta.body = JSON.stringify(corpo);
    }
    try {
      const risposta = await this.fetch(percorso, richiesta);
      const testo = await risposta.text();
      let letto = null;
      try {
        letto = JSON.parse(testo);
      } catch {
        letto = null;
      }
      return { status: risposta.status, corpo: letto };
    } finally {
      clearTimeout(timer);
    }
  }

  imposta(nuovo) {
    this.stato = { ...nuovo };
    this.dispatchEvent(new CustomEvent('cambio', { detail: { ...this.stato } }));
    return { ...this.stato };
  }
}

/** The "dentro" state from an answer naming the user, or null when it names none. */
function datiUtente(corpo, riserva = '') {
  const utente = nomeMostrato(corpo?.utente, riserva);
  if (!utente) return null;
  return { stato: 'dentro', utente, nome: nomeMostrato(corpo?.nome, utente) };
}
