// Clipboard panel: reads the customer's clipboard ({k: "clipget"} on `input`, answered by
// {k: "clip", s, tronc}) and writes text into it ({k: "clip", s}). The customer's page acts
// only while its user has granted control: without consent a read gets no answer at all.

import { messaggioDi } from './operatore.js';

/** After this long without an answer the panel says why one may never come. */
const ATTESA_AVVISO_MS = 5000;

/** The "clip" answer in a message of the `input` channel, or null for anything else. */
export function rispostaAppunti(data) {
  const msg = messaggioDi(data, 'clip');
  if (!msg) return null;
  return { s: typeof msg.s === 'string' ? msg.s : '', tronc: msg.tronc === true };
}

/** Characters as people count them (code points: an emoji is one). */
export function caratteri(s) {
  return [...s].length;
}

function crea(tag, props = {}, ...figli) {
  const el = Object.assign(document.createElement(tag), props);
  el.append(...figli);
  return el;
}

/**
 * The panel. Returns the test hooks:
 *   clipGet(timeoutMs?) → Promise<{s, tronc} | null>  sends "clipget" and resolves with the next
 *                          "clip" answer; null after timeoutMs (when given) or if the `input`
 *                          channel closes first; rejects at once if the channel is not open
 *   sendClip(s)         → boolean                      {k: "clip", s}
 */
export function pannelloAppunti(session, strumenti) {
  const leggi = crea('button', { id: 'appunti-leggi', type: 'button', textContent: 'Leggi appunti del cliente' });
  const statoLettura = crea('p', { className: 'nota', id: 'appunti-stato' });
  const letti = crea('textarea', { id: 'appunti-letti', rows: 3, readOnly: true, placeholder: 'Appunti del cliente' });
  const copia = crea('button', { id: 'appunti-copia', type: 'button', textContent: 'Copia nei miei appunti', disabled: true });
  const daInviare = crea('textarea', { id: 'appunti-testo', rows: 3, placeholder: 'Testo da mettere negli appunti del cliente' });
  const invia = crea('button', { id: 'appunti-invia', type: 'button', textContent: 'Invia negli appunti' });
  const statoInvio = crea('p', { className: 'nota', id: 'appunti-stato-invio' });
  strumenti.append(
    crea(
      'section',
      { className: 'pannello', id: 'pannello-appunti' },
      crea('h2', { textContent: 'Appunti' }),
      crea('div', { className: 'riga' }, leggi, copia),
      statoLettura,
      letti,
      crea('div', { className: 'riga' }, daInviare, invia),
      statoInvio,
    ),
  );

  /** Callers waiting for the next "clip" answer. */
  let attese = [];
  let avviso = 0;

  function chiudiAttese(valore) {
    const tutte = attese;
    attese = [];
    for (const risolvi of tutte) risolvi(valore);
  }

  session.addEventListener('message', ({ detail }) => {
    if (detail.channel !== 'input') return;
    const risposta = rispostaAppunti(detail.data);
    if (!risposta) return;
    clearTimeout(avviso);
    letti.value = risposta.s;
    copia.disabled = false;
    const n = caratteri(risposta.s);
    statoLettura.textContent =
      n === 0 ? 'appunti del cliente vuoti (o illeggibili)' : `appunti del cliente: ${n} caratteri${risposta.tronc ? ', troncati dal computer del cliente' : ''}`;
    session.log(`appunti letti dal cliente (${n} caratteri${risposta.tronc ? ', troncati' : ''})`);
    chiudiAttese(risposta);
  });

  session.addEventListener('state', ({ detail }) => {
    if (detail.input !== 'aperto' && attese.length > 0) {
      clearTimeout(avviso);
      statoLettura.textContent = 'canale input chiuso prima della risposta';
      chiudiAttese(null);
    }
  });

  /** Sends "clipget"; false when the `input` channel is not open. */
  function richiedi() {
    if (!session.send('input', { k: 'clipget' })) {
      statoLettura.textContent = 'richiesta non inviata: canale input chiuso';
      return false;
    }
    statoLettura.textContent = 'richiesta inviata, in attesa della risposta del cliente';
    clearTimeout(avviso);
    avviso = setTimeout(() => {
      statoLettura.textContent =
        "nessuna risposta finora: il computer del cliente risponde solo se il cliente ha concesso il controllo remoto";
    }, ATTESA_AVVISO_MS);
    return true;
  }

  function clipGet(timeoutMs) {
    return new Promise((resolve, reject) => {
      attese.push(resolve);
      if (!richiedi()) {
        attese = attese.filter((r) => r !== resolve);
        reject(new Error('canale input chiuso'));
        return;
      }
      if (timeoutMs !== undefined) {
        setTimeout(() => {
          if (!attese.includes(resolve)) return;
          attese = attese.filter((r) => r !== resolve);
          resolve(null);
        }, timeoutMs);
      }
    });
  }

  function sendClip(s) {
    const testo = String(s);
    const ok = session.send('input', { k: 'clip', s: testo });
    statoInvio.textContent = ok
      ? `inviati ${caratteri(testo)} caratteri (il computer del cliente li mette negli appunti solo con il consenso del cliente)`
      : 'testo non inviato: canale input chiuso';
    return ok;
  }

  leggi.addEventListener('click', () => richiedi());
  invia.addEventListener('click', () => sendClip(daInviare.value));
  copia.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(letti.value);
      statoLettura.textContent = 'copiati nei tuoi appunti';
    } catch (e) {
      statoLettura.textContent = `copia non riuscita: ${e?.message ?? e}`;
    }
  });

  return { clipGet, sendClip };
}
