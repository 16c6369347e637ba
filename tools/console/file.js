// Files panel: files both ways on the `file` channel.
//
//   to the customer:   → {k:"off", nome, byte}   ← "ok" | "no" {motivo}
//                      → binary pieces of 16 KiB, pausing at 1 MiB buffered   → {k:"fine"}
//                      → {k:"stop", motivo} when the operator cancels
//   from the customer: → {k:"pick"}; the user picks a file (or refuses: "no")
//                      ← {k:"off", nome, byte}   → "ok" | "no" {motivo}
//                      ← binary pieces           ← "fine" (or "stop" {motivo})
//
// A "stop" from the customer's page names no direction: it ends whichever transfer it can
// concern (ours after its "ok", theirs after our "ok"), both if both are running.
//
// `Trasferimenti` holds the protocol and needs no DOM; `pannelloFile` draws it.

import { oraItaliana } from './ora.js';

export const DIMENSIONE_PEZZO = 16_384;
/** Bytes of the file read at a time while sending it (a whole number of pieces). */
const BLOCCO_LETTURA = 64 * DIMENSIONE_PEZZO;
/** Buffered amount at which sending pauses. */
export const SOGLIA_PAUSA = 1_048_576;
/** The channel's buffered-amount-low threshold: sending resumes below it. */
export const SOGLIA_RIPRESA = 262_144;
export const MOTIVO_ANNULLATO = "annullato dall'operatore";
export const MOTIVO_RIFIUTATO = "rifiutato dall'operatore";
/** The page's reason when its user refuses our request for a file (a protocol value, not shown). */
const RIFIUTO_RICHIESTA = 'richiesta rifiutata sul client';
const CANALE_CHIUSO = 'canale chiuso';
const MESSAGGI_RICORDATI = 100;

/** Sizes for people: "500 B", "1,3 KB", "5,0 MB" (decimal comma, a half rounds up). */
export function descriviByte(valore) {
  const n = Number(valore) || 0;
  const unaCifra = (x) => (Math.round(x * 10) / 10).toFixed(1).replace('.', ',');
  if (n < 1024) return `${n} B`;
  if (n < 1_048_576) return `${unaCifra(n / 1024)} KB`;
  return `${unaCifra(n / 1_048_576)} MB`;
}

/** Lower-case hex SHA-256 of a Blob or bytes. */
export async function sha256Hex(dati) {
  const buffer = dati instanceof Blob ? await dati.arrayBuffer() : dati;
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buffer));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** A name safe to offer as a download: the last path component, never empty. */
export function nomeSicuro(nome) {
  const base = String(nome).split(/[\\/]/).pop().replace(/[\u0000-\u001f\u007f]/g, '').trim();
  return base && base !== '.' && base !== '..' ? base : 'file';
}

function testoOppure(valore, altrimenti) {
  return typeof valore === 'string' && valore !== '' ? valore : altrimenti;
}

/** Resolves once the channel has room (buffered amount below SOGLIA_PAUSA). */
function attendiSpazio(canale, interruzione) {
  if (interruzione.aborted) return Promise.reject(new Error(CANALE_CHIUSO));
  if (canale.bufferedAmount < SOGLIA_PAUSA) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const fine = () => {
      canale.removeEventListener('bufferedamountlow', libero);
      canale.removeEventListener('close', chiuso);
      interruzione.removeEventListener('abort', chiuso);
    };
    const libero = () => {
      fine();
      resolve();
    };
    const chiuso = () => {
      fine();
      reject(new Error(CANALE_CHIUSO));
    };
    canale.addEventListener('bufferedamountlow', libero);
    canale.addEventListener('close', chiuso);
    interruzione.addEventListener('abort', chiuso);
  });
}

/**
 * The file protocol of one console. `session` is the OperatorSession (or anything with its
 * 'channel' and 'message' events and `channels`).
 *
 * Events (CustomEvent): 'cambio' (state changed: read `stato()`), 'avviso' (detail: one line
 * for people), 'ricevuto' (detail: {nome, byte, blob}).
 */
export class Trasferimenti extends EventTarget {
  constructor(session) {
    super();
    this.session = session;
    /** {nome, byte, blob, canale, stato: 'offerto'|'invio'|'inviato', inviati, interrompi, esito} */
    this.invio = null;
    /** {nome, byte, canale, stato: 'offerta'|'ricezione', pezzi, ricevuti} */
    this.ricezione = null;
    this.richiestaInCorso = false;
    /** The last outcome of each direction, for people. */
    this.esitoInvio = '';
    this.esitoRicezione = '';
    this.ultimoRicevuto = null;
    this.messaggi = [];
    this.attesaOfferte = [];
    this.attesaRicevuti = [];
    session.addEventListener('channel', ({ detail: canale }) => {
      if (canale.label !== 'file') return;
      canale.bufferedAmountLowThreshold = SOGLIA_RIPRESA;
      canale.addEventListener('close', () => this.chiusuraCanale(canale));
    });
    session.addEventListener('message', ({ detail }) => {
      if (detail.channel === 'file') this.suMessaggio(detail.data);
    });
  }

  canale() {
    return this.session.channels.file ?? null;
  }

  canaleAperto() {
    return this.canale()?.readyState === 'open';
  }

  manda(messaggio, canale = this.canale()) {
    if (canale?.readyState !== 'open') return false;
    try {
      canale.send(JSON.stringify(messaggio));
      return true;
    } catch {
      return false; // closing: nobody left to read it
    }
  }

  avvisa(testo) {
    this.dispatchEvent(new CustomEvent('avviso', { detail: testo }));
  }

  cambiato() {
    this.dispatchEvent(new CustomEvent('cambio'));
  }

  /** A snapshot for the panel. */
  stato() {
    const inv = this.invio;
    const ric = this.ricezione;
    return {
      canale: this.canaleAperto(),
      richiesta: this.richiestaInCorso,
      esitoInvio: this.esitoInvio,
      esitoRicezione: this.esitoRicezione,
      invio: inv && { nome: inv.nome, byte: inv.byte, stato: inv.stato, inviati: inv.inviati, inCoda: inv.canale.bufferedAmount ?? 0 },
      ricezione: ric && { nome: ric.nome, byte: ric.byte, stato: ric.stato, ricevuti: ric.ricevuti },
    };
  }

  // ---- Messages from the page -------------------------------------------------------------

  suMessaggio(data) {
    if (typeof data !== 'string') {
      this.pezzo(data);
      return;
    }
    let msg;
    try {
      msg = JSON.parse(data);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return;
    this.messaggi.push(msg);
    if (this.messaggi.length > MESSAGGI_RICORDATI) this.messaggi.shift();
    switch (msg.k) {
      case 'ok':
        this.suOk();
        break;
      case 'no':
        this.suNo(testoOppure(msg.motivo, 'senza motivo'));
        break;
      case 'stop':
        this.suStop(testoOppure(msg.motivo, 'senza motivo'));
        break;
      case 'off':
        this.suOfferta(msg);
        break;
      case 'fine':
        this.completaRicezione();
        break;
      default:
        break;
    }
  }

  suOk() {
    const inv = this.invio;
    if (inv?.stato !== 'offerto') return; // a repeated "ok" never starts a second stream
    inv.stato = 'invio';
    this.avvisa(`il cliente ha accettato "${inv.nome}": invio in corso`);
    this.cambiato();
    void this.stream(inv);
  }

  suNo(motivo) {
    const inv = this.invio;
    const perRichiesta = this.richiestaInCorso && motivo === RIFIUTO_RICHIESTA;
    if (inv?.stato === 'offerto' && !perRichiesta) {
      this.chiudiInvio(inv, { esito: 'no', motivo });
      this.esitoInvio = `il cliente ha rifiutato "${inv.nome}": ${motivo}`;
      this.avvisa(this.esitoInvio);
    } else if (this.richiestaInCorso) {
      this.richiestaInCorso = false;
      // The page's own reason for a plain refusal says nothing more than the sentence itself.
      this.esitoRicezione =
        motivo === RIFIUTO_RICHIESTA
          ? 'il cliente ha rifiutato la richiesta di un file'
          : `il cliente ha rifiutato la richiesta di un file: ${motivo}`;
      this.avvisa(this.esitoRicezione);
    } else {
      this.avvisa(`il cliente ha risposto no: ${motivo}`);
    }
    this.cambiato();
  }

  suStop(motivo) {
    let trovato = false;
    const inv = this.invio;
    if (inv && (inv.stato === 'invio' || inv.stato === 'inviato')) {
      trovato = true;
      this.esitoInvio = `il cliente ha interrotto la ricezione di "${inv.nome}": ${motivo}`;
      this.avvisa(this.esitoInvio);
      this.chiudiInvio(inv, { esito: 'stop', motivo });
      this.invio = null;
    }
    const ric = this.ricezione;
    if (ric?.stato === 'ricezione') {
      trovato = true;
      this.fallisciRicezione(ric, `interrotto dal cliente: ${motivo}`);
    }
    if (!trovato) this.avvisa(`il cliente ha segnalato un'interruzione: ${motivo}`);
    this.cambiato();
  }

  // ---- Sending a file to the customer -----------------------------------------------------

  /**
   * Offers a file (a Blob or File; `nome` defaults to its name). Resolves with
   * {esito: 'ok'} once "fine" is sent, {esito: 'no', motivo} when the page refuses,
   * {esito: 'stop', motivo} when interrupted (operator, page or channel), or
   * {esito: 'errore', motivo} when it cannot start.
   */
  inviaFile(blob, nome = blob.name) {
    if (this.invio && this.invio.stato !== 'inviato') {
      return Promise.resolve({ esito: 'errore', motivo: 'un invio e gia in corso' });
    }
    const canale = this.canale();
    if (canale?.readyState !== 'open') return Promise.resolve({ esito: 'errore', motivo: 'canale file chiuso' });
    return new Promise((risolvi) => {
      const inv = {
        nome: String(nome),
        byte: blob.size,
        blob,
        canale,
        stato: 'offerto',
        inviati: 0,
        interrompi: new AbortController(),
        esito: null,
        risolvi,
      };
      this.invio = inv;
      this.manda({ k: 'off', nome: inv.nome, byte: inv.byte }, canale);
      this.avvisa(`offerto "${inv.nome}" (${descriviByte(inv.byte)}), in attesa del cliente`);
      this.cambiato();
    });
  }

  /** The operator cancels the offer or the stream in progress. */
  annullaInvio() {
    const inv = this.invio;
    if (!inv || inv.stato === 'inviato') return false;
    this.manda({ k: 'stop', motivo: MOTIVO_ANNULLATO }, inv.canale);
    this.chiudiInvio(inv, { esito: 'stop', motivo: MOTIVO_ANNULLATO });
    this.invio = null;
    this.esitoInvio = `invio di "${inv.nome}" annullato`;
    this.avvisa(this.esitoInvio);
    this.cambiato();
    return true;
  }

  /** Settles the outgoing transfer's promise once and wakes a stream waiting for room. */
  chiudiInvio(inv, esito) {
    inv.interrompi.abort();
    if (this.invio === inv && esito.esito !== 'ok') this.invio = null;
    if (inv.esito) return;
    inv.esito = esito;
    inv.risolvi(esito);
  }

  async stream(inv) {
    const { blob, canale } = inv;
    const verifica = () => {
      if (inv.interrompi.signal.aborted || canale.readyState !== 'open') throw new Error(CANALE_CHIUSO);
    };
    // The Blob is read a block of pieces at a time: one read per 16 KiB piece costs more than
    // sending it and holds the transfer well below the channel's rate. What goes on the wire is
    // the same 16 KiB pieces.
    let blocco = new ArrayBuffer(0);
    let inizioBlocco = 0;
    try {
      for (let posizione = 0; posizione < blob.size; posizione += DIMENSIONE_PEZZO) {
        verifica();
        await attendiSpazio(canale, inv.interrompi.signal);
        if (posizione >= inizioBlocco + blocco.byteLength) {
          inizioBlocco = posizione;
          blocco = await blob.slice(posizione, posizione + BLOCCO_LETTURA).arrayBuffer();
          verifica();
        }
        const da = posizione - inizioBlocco;
        const pezzo = blocco.slice(da, da + DIMENSIONE_PEZZO);
        canale.send(pezzo);
        inv.inviati += pezzo.byteLength;
        this.cambiato();
      }
      verifica();
      canale.send(JSON.stringify({ k: 'fine' }));
      // Kept as the last transfer until the next one, so a late "stop" can still be shown.
      inv.stato = 'inviato';
      inv.blob = null;
      this.chiudiInvio(inv, { esito: 'ok' });
      this.esitoInvio = `inviato "${inv.nome}" (${descriviByte(inv.byte)})`;
      this.avvisa(this.esitoInvio);
    } catch (e) {
      if (inv.esito) return; // cancelled or stopped: already reported
      const motivo = e?.message ?? String(e);
      this.manda({ k: 'stop', motivo }, canale);
      this.chiudiInvio(inv, { esito: 'stop', motivo });
      this.esitoInvio = `invio di "${inv.nome}" interrotto: ${motivo}`;
      this.avvisa(this.esitoInvio);
    }
    this.cambiato();
  }

  // ---- Receiving a file from the customer ---------------------------------------------------

  /** Asks the customer's user to pick a file. */
  chiediFile() {
    if (!this.manda({ k: 'pick' })) return false;
    this.richiestaInCorso = true;
    this.avvisa('richiesta inviata: il cliente deve scegliere un file');
    this.cambiato();
    return true;
  }

  suOfferta(msg) {
    const byte = Number(msg.byte);
    if (typeof msg.nome !== 'string' || msg.nome === '' || !Number.isSafeInteger(byte) || byte < 0) {
      this.manda({ k: 'no', motivo: 'offerta non valida' });
      this.avvisa('offerta di file non valida dal cliente: rifiutata');
      return;
    }
    if (this.ricezione) this.fallisciRicezione(this.ricezione, 'sostituita da una nuova offerta');
    this.richiestaInCorso = false;
    const offerta = { nome: msg.nome, byte };
    this.ricezione = { ...offerta, canale: this.canale(), stato: 'offerta', pezzi: [], ricevuti: 0 };
    this.avvisa(`il cliente offre "${offerta.nome}" (${descriviByte(byte)})`);
    for (const risolvi of this.attesaOfferte.splice(0)) risolvi(offerta);
    this.cambiato();
  }

  /** The pending offer from the customer, if any: {nome, byte}. */
  offertaInAttesa() {
    const ric = this.ricezione;
    return ric?.stato === 'offerta' ? { nome: ric.nome, byte: ric.byte } : null;
  }

  accetta() {
    const ric = this.ricezione;
    if (ric?.stato !== 'offerta' || !this.manda({ k: 'ok' }, ric.canale)) return false;
    ric.stato = 'ricezione';
    this.avvisa(`ricezione di "${ric.nome}" in corso`);
    this.cambiato();
    return true;
  }

  /** Accepts the pending offer and resolves with that file's outcome (as prossimoRicevuto). */
  accettaEAttendi() {
    let risolvi;
    const esito = new Promise((resolve) => (risolvi = resolve));
    this.attesaRicevuti.push(risolvi);
    if (this.accetta()) return esito;
    this.attesaRicevuti.splice(this.attesaRicevuti.indexOf(risolvi), 1);
    return Promise.resolve({ esito: 'errore', motivo: 'nessuna offerta da accettare' });
  }

  rifiuta(motivo = MOTIVO_RIFIUTATO) {
    const ric = this.ricezione;
    if (ric?.stato !== 'offerta') return false;
    this.ricezione = null;
    this.manda({ k: 'no', motivo: String(motivo) }, ric.canale);
    this.esitoRicezione = `rifiutato "${ric.nome}"`;
    this.avvisa(this.esitoRicezione);
    this.cambiato();
    return true;
  }

  pezzo(data) {
    const ric = this.ricezione;
    if (ric?.stato !== 'ricezione' || !(data instanceof ArrayBuffer)) return;
    ric.pezzi.push(data);
    ric.ricevuti += data.byteLength;
    if (ric.ricevuti > ric.byte) {
      this.fallisciRicezione(ric, `il cliente ha inviato piu dei ${ric.byte} byte annunciati`);
    }
    this.cambiato();
  }

  completaRicezione() {
    const ric = this.ricezione;
    if (ric?.stato !== 'ricezione') return;
    if (ric.ricevuti !== ric.byte) {
      this.fallisciRicezione(ric, `ricevuti ${ric.ricevuti} byte su ${ric.byte} annunciati`);
      this.cambiato();
      return;
    }
    this.ricezione = null;
    const blob = new Blob(ric.pezzi, { type: 'application/octet-stream' });
    const ricevuto = { nome: ric.nome, byte: ric.byte, blob, sha256: null };
    this.ultimoRicevuto = ricevuto;
    this.esitoRicezione = `ricevuto "${ric.nome}" (${descriviByte(ric.byte)})`;
    this.avvisa(this.esitoRicezione);
    this.dispatchEvent(new CustomEvent('ricevuto', { detail: ricevuto }));
    const attese = this.attesaRicevuti.splice(0);
    if (attese.length > 0) {
      void this.descrivi(ricevuto).then((d) => attese.forEach((risolvi) => risolvi({ esito: 'ok', ...d })));
    }
    this.cambiato();
  }

  fallisciRicezione(ric, motivo) {
    if (this.ricezione === ric) this.ricezione = null;
    ric.pezzi = [];
    this.esitoRicezione = `ricezione di "${ric.nome}" fallita: ${motivo}`;
    this.avvisa(this.esitoRicezione);
    const esito = { esito: 'stop', nome: ric.nome, motivo };
    for (const risolvi of this.attesaRicevuti.splice(0)) risolvi(esito);
  }

  /** {nome, byte, sha256} of a received file (the hash computed once). */
  async descrivi(ricevuto) {
    ricevuto.sha256 ??= sha256Hex(ricevuto.blob);
    return { nome: ricevuto.nome, byte: ricevuto.byte, sha256: await ricevuto.sha256 };
  }

  /** Resolves with the next offer from the customer (at once if one is pending). */
  prossimaOfferta(timeoutMs) {
    const ora = this.offertaInAttesa();
    if (ora) return Promise.resolve(ora);
    return this.attendi(this.attesaOfferte, timeoutMs);
  }

  /** Resolves with the outcome of the next incoming file that completes or fails. */
  prossimoRicevuto(timeoutMs) {
    return this.attendi(this.attesaRicevuti, timeoutMs);
  }

  attendi(lista, timeoutMs) {
    return new Promise((resolve) => {
      lista.push(resolve);
      if (timeoutMs === undefined) return;
      setTimeout(() => {
        const i = lista.indexOf(resolve);
        if (i < 0) return;
        lista.splice(i, 1);
        resolve(null);
      }, timeoutMs);
    });
  }

  /** The close event of a `file` channel: ends what ran on that very channel. */
  chiusuraCanale(canale) {
    const inv = this.invio;
    if (inv?.canale === canale) {
      if (!inv.esito) {
        this.esitoInvio = `invio di "${inv.nome}" interrotto: ${CANALE_CHIUSO}`;
        this.avvisa(this.esitoInvio);
      }
      this.chiudiInvio(inv, { esito: 'stop', motivo: CANALE_CHIUSO });
      this.invio = null;
    }
    if (this.ricezione?.canale === canale) this.fallisciRicezione(this.ricezione, CANALE_CHIUSO);
    this.richiestaInCorso = false;
    this.cambiato();
  }
}

function crea(tag, props = {}, ...figli) {
  const el = Object.assign(document.createElement(tag), props);
  el.append(...figli);
  return el;
}

/**
 * The panel. Returns the test hooks:
 *   sendFile(nome, bytes)       → Promise<{esito: 'ok'|'no'|'stop'|'errore', motivo?}>
 *   cancelSend()                → boolean
 *   askFile()                   → boolean
 *   nextFileOffer(timeoutMs?)   → Promise<{nome, byte} | null>
 *   acceptFile()                → Promise<outcome of that file, as nextReceivedFile; or
 *                                  {esito: 'errore', motivo} when no offer is pending>
 *   refuseFile(motivo?)         → boolean
 *   nextReceivedFile(timeoutMs?) → Promise<{esito: 'ok', nome, byte, sha256} | {esito: 'stop', nome, motivo} | null>
 *   lastReceivedFile()          → Promise<{nome, byte, sha256} | null>
 *   fileMessages()              → the last control messages received on `file` (objects)
 */
export function pannelloFile(session, strumenti) {
  const t = new Trasferimenti(session);

  const scegli = crea('input', { id: 'file-scegli', type: 'file', hidden: true });
  const invia = crea('button', { id: 'file-invia', type: 'button', textContent: 'Invia file…' });
  const annulla = crea('button', { id: 'file-annulla', type: 'button', textContent: 'Annulla invio', disabled: true });
  const statoInvio = crea('p', { className: 'nota', id: 'file-stato-invio', textContent: 'nessun invio' });
  const barraInvio = crea('progress', { id: 'file-progresso-invio', max: 1, value: 0 });
  const chiedi = crea('button', { id: 'file-chiedi', type: 'button', textContent: 'Chiedi un file al cliente' });
  const testoOfferta = crea('span', { id: 'file-offerta-testo' });
  const accetta = crea('button', { id: 'file-accetta', type: 'button', textContent: 'Accetta' });
  const rifiuta = crea('button', { id: 'file-rifiuta', type: 'button', textContent: 'Rifiuta' });
  const offerta = crea('div', { className: 'riga offerta', id: 'file-offerta', hidden: true }, testoOfferta, accetta, rifiuta);
  const statoRicezione = crea('p', { className: 'nota', id: 'file-stato-ricezione', textContent: 'nessuna ricezione' });
  const barraRicezione = crea('progress', { id: 'file-progresso-ricezione', max: 1, value: 0 });
  const scarica = crea('a', { id: 'file-scarica', hidden: true });
  const avvisi = crea('ul', { className: 'avvisi', id: 'file-avvisi' });
  strumenti.append(
    crea(
      'section',
      { className: 'pannello', id: 'pannello-file' },
      crea('h2', { textContent: 'File' }),
      crea('div', { className: 'riga' }, invia, annulla, scegli),
      statoInvio,
      barraInvio,
      crea('div', { className: 'riga' }, chiedi),
      offerta,
      statoRicezione,
      barraRicezione,
      scarica,
      avvisi,
    ),
  );

  let urlScarica = '';
  let aggiornamento = 0;

  function disegna() {
    const s = t.stato();
    invia.disabled = !s.canale || (s.invio !== null && s.invio.stato !== 'inviato');
    chiedi.disabled = !s.canale;
    annulla.disabled = !s.invio || s.invio.stato === 'inviato';

    const inv = s.invio;
    if (inv?.stato === 'offerto') {
      barraInvio.value = 0;
      statoInvio.textContent = `"${inv.nome}" (${descriviByte(inv.byte)}): in attesa che il cliente accetti`;
    } else if (inv?.stato === 'invio') {
      // Bytes still in the channel's buffer have not left this machine yet.
      const partiti = Math.max(0, inv.inviati - inv.inCoda);
      barraInvio.value = inv.byte > 0 ? partiti / inv.byte : 0;
      statoInvio.textContent = `"${inv.nome}": ${descriviByte(partiti)} di ${descriviByte(inv.byte)}`;
    } else {
      if (inv?.stato === 'inviato') barraInvio.value = 1;
      statoInvio.textContent = s.esitoInvio || 'nessun invio';
    }

    const ric = s.ricezione;
    offerta.hidden = ric?.stato !== 'offerta';
    if (ric?.stato === 'offerta') {
      testoOfferta.textContent = `Il cliente offre "${ric.nome}" (${descriviByte(ric.byte)}).`;
      statoRicezione.textContent = 'offerta in attesa della tua risposta';
      barraRicezione.value = 0;
    } else if (ric?.stato === 'ricezione') {
      barraRicezione.value = ric.byte > 0 ? ric.ricevuti / ric.byte : 0;
      statoRicezione.textContent = `"${ric.nome}": ${descriviByte(ric.ricevuti)} di ${descriviByte(ric.byte)}`;
    } else if (s.richiesta) {
      statoRicezione.textContent = 'richiesta inviata: in attesa che il cliente scelga un file';
    } else {
      statoRicezione.textContent = s.esitoRicezione || 'nessuna ricezione';
    }

    // While bytes drain from the channel's buffer the progress moves without events: poll.
    const attivo = inv?.stato === 'invio';
    if (attivo && !aggiornamento) aggiornamento = setInterval(disegna, 250);
    if (!attivo && aggiornamento) {
      clearInterval(aggiornamento);
      aggiornamento = 0;
    }
  }

  let ridisegno = 0;
  t.addEventListener('cambio', () => {
    // Pieces arrive by the hundred: draw at most every 100 ms (a timer, unlike animation
    // frames, also runs while the console's tab is in the background).
    if (!ridisegno) ridisegno = setTimeout(() => ((ridisegno = 0), disegna()), 100);
  });
  t.addEventListener('avviso', ({ detail }) => {
    session.log(detail);
    avvisi.prepend(crea('li', { textContent: `${oraItaliana()}  ${detail}` }));
    while (avvisi.children.length > 8) avvisi.lastElementChild.remove();
  });
  t.addEventListener('ricevuto', ({ detail }) => {
    if (urlScarica) URL.revokeObjectURL(urlScarica);
    urlScarica = URL.createObjectURL(detail.blob);
    scarica.href = urlScarica;
    scarica.download = nomeSicuro(detail.nome);
    scarica.textContent = `Scarica "${detail.nome}" (${descriviByte(detail.byte)})`;
    scarica.hidden = false;
    barraRicezione.value = 1;
  });
  session.addEventListener('state', disegna);

  invia.addEventListener('click', () => scegli.click());
  scegli.addEventListener('change', () => {
    const file = scegli.files?.[0];
    scegli.value = ''; // so the same file can be chosen again
    if (file) void t.inviaFile(file);
  });
  annulla.addEventListener('click', () => t.annullaInvio());
  chiedi.addEventListener('click', () => t.chiediFile());
  accetta.addEventListener('click', () => t.accetta());
  rifiuta.addEventListener('click', () => t.rifiuta());
  disegna();

  return {
    sendFile: (nome, bytes) => t.inviaFile(new Blob([bytes]), nome),
    cancelSend: () => t.annullaInvio(),
    askFile: () => t.chiediFile(),
    nextFileOffer: (timeoutMs) => t.prossimaOfferta(timeoutMs),
    acceptFile: () => t.accettaEAttendi(),
    refuseFile: (motivo) => t.rifiuta(motivo),
    nextReceivedFile: (timeoutMs) => t.prossimoRicevuto(timeoutMs),
    lastReceivedFile: () => (t.ultimoRicevuto ? t.descrivi(t.ultimoRicevuto) : Promise.resolve(null)),
    fileMessages: () => t.messaggi.map((m) => ({ ...m })),
  };
}
