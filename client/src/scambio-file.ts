/**
 * Files between operator and user on the `file` data channel, in both directions.
 *
 * - Reception: the operator offers ("off"); under the control consent the host opens a file
 *   (`file_apri`), binary pieces are gathered into batches handed to the host a few at a time
 *   and in order (coda-lotti.ts): LOTTO_CANALE batches on the byte channel when the host offers
 *   one (canale-byte.ts), else LOTTO_SCRITTURA batches to `file_pezzo` as Base64. "fine" closes
 *   the file (`file_chiudi`) once the host has answered the last batch, "stop" or a failure
 *   cancels it (`file_annulla`).
 * - Fetch: the operator asks ("pick"); the user alone chooses a file in the picker, the page
 *   offers it ("off") and on "ok" streams it in DIMENSIONE_PEZZO pieces, pausing while the
 *   channel's buffer holds SOGLIA_PAUSA bytes or more.
 *
 * Wiring (session module):
 *   const file = new ScambioFile({ invoke, log, canaleFile: () => fileChannel,
 *                                  isConsentGiven: () => operatore.isConsentGiven(),
 *                                  apriCanaleByte: aperturaCanaleByte({ invoke, log, Socket: WebSocket }) });
 *   file.collegaRichiesta(document);                 // once at start-up: file-ask, file-pick,
 *                                                    // file-deny, file-input
 *   ch = pc.createDataChannel('file', { ordered: true });
 *   ch.binaryType = 'arraybuffer';                   // pieces must arrive as ArrayBuffer
 *   ch.bufferedAmountLowThreshold = SOGLIA_RIPRESA;
 *   ch.addEventListener('message', (ev) => file.onFileMessage(ev));
 *   ch.addEventListener('close', () => file.chiusuraCanale(ch));
 *       // = annullaRicezione('canale chiuso') + dimenticaInvio('canale chiuso'), for what runs
 *       //   on that channel
 *   teardownPeer, before closing the channel: file.interrompiTutto('sessione chiusa');
 *       // = annullaRicezione + dimenticaInvio + dimenticaRichiesta, all with 'sessione chiusa'
 *
 * Every record remembers the channel it belongs to, so a late close event of a replaced channel
 * never cancels a transfer running on its successor. The operator's request for a file is such a
 * record too: it ends with the operator who asked, so a file the user picks afterwards never
 * goes to whoever connects next. All of this runs on the page's script thread.
 */

import { nomeDalPercorso, type Avviso } from './avvisi';
import { type UscitaByte, LOTTO_CANALE } from './canale-byte';
import { CodaLotti, LOTTI_IN_VOLO, MAX_TRATTENUTI } from './coda-lotti';
import { leggiMessaggio } from './messaggi';
import type { Registra } from './riepilogo';
import { Sha256 } from './sha256';
import { errorText } from './ui';
import {
  base64Da,
  BLOCCO_LETTURA,
  comeNumero,
  DIMENSIONE_PEZZO,
  descriviByte,
  SOGLIA_PAUSA,
  validaOfferta,
} from './trasferimento';

/** What the transfer needs of an RTCDataChannel. */
export interface CanaleDati {
  readonly readyState: string;
  readonly bufferedAmount: number;
  send(data: string | ArrayBuffer): void;
  addEventListener(type: 'bufferedamountlow' | 'close', listener: () => void): void;
  removeEventListener(type: 'bufferedamountlow' | 'close', listener: () => void): void;
}

/** A file the user chose (a DOM File). */
export interface FileScelto {
  readonly name: string;
  readonly size: number;
  slice(start: number, end: number): Blob;
}

export interface DipendenzeScambioFile {
  /** Host command call; rejects with the host's error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  log(...values: unknown[]): void;
  /** The current `file` channel, or null when there is none. */
  canaleFile(): CanaleDati | null;
  /** Whether the consent box is ticked. */
  isConsentGiven(): boolean;
  /** Tells the user, on the page, that a file arrived (name and size, never its content). */
  avvisa?(avviso: Avviso): void;
  /** Reports files received, refused, given and not given to the session's receipt. */
  registra?: Registra;
  /**
   * Opens the byte channel for the reception the host has just opened; null when the host
   * has none. Without it every reception goes through `file_pezzo`.
   */
  apriCanaleByte?: () => Promise<UscitaByte | null>;
}

type StatoRicezione = 'apertura' | 'aperta' | 'chiusura';

interface Ricezione {
  stato: StatoRicezione;
  /** The name the operator offered. */
  readonly nome: string;
  readonly canale: CanaleDati | null;
  /** The batches on their way to the host; from the moment the file is open. */
  coda: CodaLotti | null;
  /** The reception's byte channel, when the host offers one; closed when the reception ends. */
  canaleByte: UscitaByte | null;
  /** The offer's size, for the notice once the file is complete. */
  readonly byte: number;
}

/** The operator's request for a file, while its box is shown. */
interface Richiesta {
  readonly canale: CanaleDati | null;
}

interface Invio {
  readonly file: FileScelto;
  readonly canale: CanaleDati;
  inStreaming: boolean;
  inviati: number;
  /** Aborted when the transfer is forgotten, to wake a stream waiting for buffer room. */
  readonly fine: AbortController;
}

const MOTIVO_CANALE_CHIUSO = 'canale chiuso';

export const TESTO_RICHIESTA = 'L’operatore chiede un file.';

/** What the line under the request box says about the user's file, by how its sending went. */
export const ESITO_INVIO = {
  offerto: (nome: string) => `In attesa che l'operatore accetti il file: ${nome}`,
  inviato: (nome: string) => `File inviato all'operatore: ${nome}`,
  rifiutato: (nome: string) => `L'operatore non ha accettato il file: ${nome}`,
  interrotto: (nome: string) => `Invio del file non riuscito: ${nome}. Se serve ancora, l'operatore può chiederlo di nuovo.`,
} as const;

function testoOppure(valore: unknown, altrimenti: string): string {
  return typeof valore === 'string' && valore !== '' ? valore : altrimenti;
}

function comeByte(data: unknown): Uint8Array | null {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) {
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  }
  return null;
}

function manda(canale: CanaleDati | null, messaggio: Record<string, unknown>): void {
  if (canale?.readyState !== 'open') return;
  try {
    canale.send(JSON.stringify(messaggio));
  } catch {
    // The channel is closing: the message has nobody to reach.
  }
}

/**
 * Waits until the channel has room: at once when its buffered amount is below SOGLIA_PAUSA,
 * otherwise until it fires bufferedamountlow. Fails with "canale chiuso" if the channel closes
 * or `interruzione` is aborted first.
 */
export function attendiSpazio(canale: CanaleDati, interruzione?: AbortSignal): Promise<void> {
  if (interruzione?.aborted) return Promise.reject(new Error(MOTIVO_CANALE_CHIUSO));
  if (canale.bufferedAmount < SOGLIA_PAUSA) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const fine = (): void => {
      canale.removeEventListener('bufferedamountlow', libero);
      canale.removeEventListener('close', chiuso);
      interruzione?.removeEventListener('abort', chiuso);
    };
    const libero = (): void => {
      fine();
      resolve();
    };
    const chiuso = (): void => {
      fine();
      reject(new Error(MOTIVO_CANALE_CHIUSO));
    };
    canale.addEventListener('bufferedamountlow', libero);
    canale.addEventListener('close', chiuso);
    interruzione?.addEventListener('abort', chiuso);
  });
}

export class ScambioFile {
  private ricezione: Ricezione | null = null;
  private invio: Invio | null = null;
  private richiesta: Richiesta | null = null;
  private box: HTMLElement | null = null;
  private boxTesto: HTMLElement | null = null;
  private pulsanteScegli: HTMLElement | null = null;
  /** The line that tells the user how the sending of their file went. */
  private esito: HTMLElement | null = null;

  constructor(private readonly deps: DipendenzeScambioFile) {}

  /** Whether a reception is in progress (from an accepted offer until it ends). */
  get ricezioneInCorso(): boolean {
    return this.ricezione !== null;
  }

  /** Whether the operator's request for a file is waiting for the user. */
  get richiestaInAttesa(): boolean {
    return this.richiesta !== null;
  }

  /** Whether an offer of the user's file is pending or streaming. */
  get invioInCorso(): boolean {
    return this.invio !== null;
  }

  /** Connects the file request box: "Scegli file…", "Rifiuta" and the hidden picker. */
  collegaRichiesta(doc: Document): void {
    this.box = doc.getElementById('file-ask');
    this.boxTesto = doc.getElementById('file-ask-text');
    this.pulsanteScegli = doc.getElementById('file-pick');
    this.esito = doc.getElementById('file-esito');
    const input = doc.getElementById('file-input') as HTMLInputElement | null;
    doc.getElementById('file-deny')?.addEventListener('click', () => this.rifiutaRichiesta());
    if (!input) return;
    // The user's click is both the gesture the picker needs and the consent to send a file.
    doc.getElementById('file-pick')?.addEventListener('click', () => input.click());
    input.addEventListener('change', () => {
      const scelto = input.files?.[0] ?? null;
      input.value = ''; // so the same file can be chosen again later
      if (!scelto) return; // cancelled picker: the request stays on screen
      if (!this.richiesta) {
        // The picker stayed open while the operator who asked left.
        this.deps.log('file scelto dopo la fine della richiesta: non inviato');
        return;
      }
      this.chiudiRichiesta();
      this.inviaFile(scelto);
    });
  }

  /** Handles every message event of the `file` channel. */
  onFileMessage(ev: { data: unknown }): void {
    if (typeof ev.data !== 'string') {
      this.accumulaPezzo(ev.data);
      return;
    }
    const m = leggiMessaggio(ev.data);
    if (m === null) return;
    switch (m.k) {
      case 'off':
        void this.accettaOfferta(m);
        break;
      case 'fine':
        void this.chiudiRicezione();
        break;
      case 'stop':
        this.annullaRicezione(testoOppure(m.motivo, "interrotto dall'operatore"));
        break;
      case 'pick':
        this.chiediFileAllUtente();
        break;
      case 'ok':
      case 'no':
        this.rispostaAllInvio(m);
        break;
      default:
        break;
    }
  }

  /** Sends a control message on the current `file` channel if it is open; otherwise drops it. */
  mandaSuFile(messaggio: Record<string, unknown>): void {
    manda(this.deps.canaleFile(), messaggio);
  }

  // ---- Reception -------------------------------------------------------------------------

  /** Handles the operator's offer ("off"). Resolves once it has been accepted or refused. */
  async accettaOfferta(msg: Record<string, unknown>): Promise<void> {
    const nome = typeof msg.nome === 'string' ? msg.nome : '';
    const rifiutata = (motivo: string): void =>
      this.deps.registra?.({ k: 'ricevuto_no', nome, esito: 'rifiutato', motivo });
    if (!this.deps.isConsentGiven()) {
      this.mandaSuFile({ k: 'no', motivo: 'il controllo remoto non e stato concesso' });
      this.deps.log("rifiutato un file dall'operatore: controllo non concesso");
      rifiutata('il controllo remoto non era concesso');
      return;
    }
    if (this.ricezione) {
      this.mandaSuFile({ k: 'no', motivo: 'un trasferimento e gia in corso' });
      rifiutata('un altro file era già in arrivo');
      return;
    }
    const rifiuto = validaOfferta(msg.nome, msg.byte);
    if (rifiuto !== null) {
      this.mandaSuFile({ k: 'no', motivo: rifiuto });
      this.deps.log(`rifiutato "${nome}": ${rifiuto}`);
      rifiutata(rifiuto);
      return;
    }
    const byte = comeNumero(msg.byte);
    const rec: Ricezione = {
      stato: 'apertura',
      nome,
      canale: this.deps.canaleFile(),
      coda: null,
      canaleByte: null,
      byte,
    };
    this.ricezione = rec; // busy from here on, while the host opens its file
    let percorso: unknown;
    try {
      percorso = await this.deps.invoke('file_apri', { nome, byte });
    } catch (e) {
      if (this.ricezione !== rec) return;
      this.ricezione = null;
      const testo = errorText(e);
      this.mandaSuFile({ k: 'no', motivo: testo });
      this.deps.log(`apertura del file fallita: ${testo}`);
      rifiutata(testo);
      return;
    }
    // Cancelled while opening: the file_annulla issued then follows file_apri on the host.
    if (this.ricezione !== rec) return;
    // The byte channel belongs to the reception open on the host, so it is opened only now.
    // The operator sends nothing before "ok", which goes once the queue exists.
    let canaleByte: UscitaByte | null = null;
    try {
      canaleByte = (await this.deps.apriCanaleByte?.()) ?? null;
    } catch {
      // No byte channel this time: file_pezzo carries the file.
    }
    if (this.ricezione !== rec) {
      canaleByte?.chiudi();
      return;
    }
    rec.canaleByte = canaleByte;
    rec.stato = 'aperta';
    const fallita = (testo: string): void => {
      // Only the first failure of this very reception acts.
      if (this.ricezione !== rec) return;
      this.mandaSuFile({ k: 'stop', motivo: testo });
      this.annullaRicezione(testo);
    };
    // On the byte channel LOTTI_IN_VOLO batches in flight are 4 MiB, under the cap on what the
    // page holds.
    rec.coda = canaleByte
      ? new CodaLotti(
          { scrivi: (blocco) => canaleByte.scrivi(blocco), fallita },
          { lotto: LOTTO_CANALE, inVolo: LOTTI_IN_VOLO, maxTrattenuti: MAX_TRATTENUTI },
        )
      : new CodaLotti({ scrivi: (blocco) => this.scaricaLotto(blocco), fallita });
    this.mandaSuFile({ k: 'ok' });
    this.deps.log(`ricezione di "${nome}" (${descriviByte(byte)}) -> ${String(percorso)}`);
  }

  /** Takes one binary piece of the file being received. */
  accumulaPezzo(data: unknown): void {
    const rec = this.ricezione;
    if (rec?.stato !== 'aperta') return;
    const pezzo = comeByte(data);
    if (pezzo) rec.coda?.aggiungi(pezzo);
  }

  /** Hands one batch to the host as Base64; the queue waits for a few answers at most. */
  scaricaLotto(blocco: Uint8Array): Promise<unknown> {
    return this.deps.invoke('file_pezzo', { b64: base64Da(blocco) });
  }

  /** Handles "fine": writes the rest and has the host finish the file. */
  async chiudiRicezione(): Promise<void> {
    const rec = this.ricezione;
    // Only an open reception can end; a repeated "fine" while closing does nothing.
    if (rec?.stato !== 'aperta') return;
    rec.stato = 'chiusura';
    // file_chiudi goes once the host has answered the last batch: bytes on the byte channel
    // and host commands are not ordered with each other.
    const scritti = (await rec.coda?.chiudi()) ?? true;
    if (!scritti || this.ricezione !== rec) return;
    let percorso: unknown;
    try {
      percorso = await this.deps.invoke('file_chiudi');
    } catch (e) {
      if (this.ricezione !== rec) return;
      const testo = errorText(e);
      this.mandaSuFile({ k: 'stop', motivo: testo });
      this.annullaRicezione(testo);
      return;
    }
    if (this.ricezione === rec) this.ricezione = null;
    rec.canaleByte?.chiudi();
    this.deps.log(`file ricevuto: ${String(percorso)}`);
    // The name the file has on disk: the host may have numbered it.
    const suDisco = typeof percorso === 'string' ? nomeDalPercorso(percorso) : '';
    this.deps.avvisa?.({ tipo: 'file-ricevuto', nome: suDisco || rec.nome, byte: rec.byte });
    // The host knows the size and digest of what it wrote; the page names the file only.
    if (typeof percorso === 'string') this.deps.registra?.({ k: 'ricevuto', percorso });
  }

  /** Cancels the reception in progress, if any; the host discards its partial file. */
  annullaRicezione(motivo: string): void {
    const rec = this.ricezione;
    if (!rec) return;
    this.ricezione = null;
    rec.coda?.scarta();
    rec.canaleByte?.chiudi();
    // No wait for the byte channel: the host refuses bytes of a cancelled reception by itself.
    this.deps.invoke('file_annulla').catch(() => {});
    this.deps.log(`ricezione file interrotta: ${motivo}`);
    this.deps.registra?.({ k: 'ricevuto_no', nome: rec.nome, esito: 'interrotto', motivo });
  }

  // ---- Fetch -----------------------------------------------------------------------------

  /** Handles "pick": shows the request box. No consent is needed: the user chooses in person. */
  chiediFileAllUtente(): void {
    this.richiesta = { canale: this.deps.canaleFile() };
    if (this.boxTesto) this.boxTesto.textContent = TESTO_RICHIESTA;
    if (this.box) {
      this.box.hidden = false;
      // The request may appear below the fold and the focus anywhere: bring both to it.
      this.box.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
      this.pulsanteScegli?.focus();
    }
    this.deps.log("l'operatore ha chiesto un file");
  }

  /** The user pressed "Rifiuta". */
  rifiutaRichiesta(): void {
    const attesa = this.richiesta !== null;
    this.chiudiRichiesta();
    if (!attesa) return;
    this.mandaSuFile({ k: 'no', motivo: 'richiesta rifiutata sul client' });
    this.deps.log('richiesta di file rifiutata');
  }

  /** Forgets the operator's request, if any, and hides its box: the operator who asked is gone. */
  dimenticaRichiesta(motivo: string): void {
    if (!this.richiesta) return;
    this.chiudiRichiesta();
    this.deps.log(`richiesta di file decaduta: ${motivo}`);
  }

  /** Offers the user's chosen file to the operator. */
  inviaFile(file: FileScelto): void {
    if (this.invio) {
      this.deps.log('un invio e gia in corso');
      return;
    }
    const canale = this.deps.canaleFile();
    if (canale?.readyState !== 'open') {
      // No operator could answer: keeping the offer would block every later fetch.
      this.deps.log(`invio interrotto: ${MOTIVO_CANALE_CHIUSO}`);
      this.mostraEsito(ESITO_INVIO.interrotto(file.name));
      return;
    }
    this.invio = { file, canale, inStreaming: false, inviati: 0, fine: new AbortController() };
    manda(canale, { k: 'off', nome: file.name, byte: file.size });
    this.deps.log(`offerto "${file.name}" (${descriviByte(file.size)}), in attesa dell'operatore`);
    this.mostraEsito(ESITO_INVIO.offerto(file.name));
  }

  /** Handles the operator's "ok" or "no" to the page's offer. */
  rispostaAllInvio(msg: Record<string, unknown>): void {
    const rec = this.invio;
    if (!rec) return;
    if (msg.k === 'no') {
      const motivo = testoOppure(msg.motivo, 'senza motivo');
      this.deps.log(`l'operatore ha rifiutato: ${motivo}`);
      this.deps.registra?.({ k: 'invio_no', nome: rec.file.name, motivo: `l'operatore l'ha rifiutato (${motivo})` });
      this.mostraEsito(ESITO_INVIO.rifiutato(rec.file.name));
      this.chiudiInvio(rec);
      return;
    }
    if (msg.k !== 'ok' || rec.inStreaming) return; // a second "ok" never starts a second stream
    rec.inStreaming = true;
    void this.streamFile(rec);
  }

  /**
   * Forgets the outgoing offer or stream, if any (its channel closed or the peer was torn down).
   * A pending offer is logged as interrupted; a stream notices it and logs its own failure.
   */
  dimenticaInvio(motivo: string): void {
    const rec = this.invio;
    if (!rec) return;
    this.chiudiInvio(rec);
    if (rec.inStreaming) return; // the stream logs and reports its own failure
    this.deps.log(`invio interrotto: ${motivo}`);
    this.deps.registra?.({ k: 'invio_no', nome: rec.file.name, motivo });
    this.mostraEsito(ESITO_INVIO.interrotto(rec.file.name));
  }

  /** Ends both directions and the request: called at the peer's teardown with "sessione chiusa". */
  interrompiTutto(motivo: string): void {
    this.annullaRicezione(motivo);
    this.dimenticaInvio(motivo);
    this.dimenticaRichiesta(motivo);
  }

  /** The close event of a `file` channel: ends what ran on that very channel. */
  chiusuraCanale(canale: CanaleDati): void {
    if (this.ricezione?.canale === canale) this.annullaRicezione(MOTIVO_CANALE_CHIUSO);
    if (this.invio?.canale === canale) this.dimenticaInvio(MOTIVO_CANALE_CHIUSO);
    if (this.richiesta?.canale === canale) this.dimenticaRichiesta(MOTIVO_CANALE_CHIUSO);
  }

  /** Sends the accepted file piece by piece, then "fine". */
  async streamFile(rec: Invio): Promise<void> {
    const { file, canale } = rec;
    const verifica = (): void => {
      if (this.invio !== rec || canale.readyState !== 'open') {
        throw new Error(MOTIVO_CANALE_CHIUSO);
      }
    };
    // The file is read a block of pieces at a time: one read per 16 KiB piece
    // costs more than sending it and would hold the transfer well below the
    // channel's rate. What goes on the wire is the same 16 KiB pieces.
    let blocco = new ArrayBuffer(0);
    let inizioBlocco = 0;
    // The digest for the session's receipt, of the bytes as they are read for sending.
    const impronta = new Sha256();
    try {
      for (let posizione = 0; posizione < file.size; posizione += DIMENSIONE_PEZZO) {
        verifica();
        await attendiSpazio(canale, rec.fine.signal);
        if (posizione >= inizioBlocco + blocco.byteLength) {
          inizioBlocco = posizione;
          blocco = await file.slice(posizione, posizione + BLOCCO_LETTURA).arrayBuffer();
          verifica();
          impronta.update(new Uint8Array(blocco));
        }
        const da = posizione - inizioBlocco;
        const pezzo = blocco.slice(da, da + DIMENSIONE_PEZZO);
        canale.send(pezzo);
        rec.inviati += pezzo.byteLength;
      }
      verifica();
      manda(canale, { k: 'fine' });
      this.deps.log(`inviato "${file.name}" (${descriviByte(file.size)})`);
      this.deps.registra?.({ k: 'inviato', nome: file.name, byte: file.size, sha256: impronta.hex() });
      this.mostraEsito(ESITO_INVIO.inviato(file.name));
    } catch (e) {
      const testo = String(e);
      manda(canale, { k: 'stop', motivo: testo });
      this.deps.log(`invio interrotto: ${testo}`);
      this.deps.registra?.({ k: 'invio_no', nome: file.name, motivo: e instanceof Error ? e.message : testo });
      this.mostraEsito(ESITO_INVIO.interrotto(file.name));
    }
    this.chiudiInvio(rec);
  }

  private mostraEsito(testo: string): void {
    if (!this.esito) return;
    this.esito.textContent = testo;
    this.esito.hidden = false;
  }

  private chiudiRichiesta(): void {
    this.richiesta = null;
    if (this.box) this.box.hidden = true;
  }

  private chiudiInvio(rec: Invio): void {
    if (this.invio === rec) this.invio = null;
    rec.fine.abort();
  }
}
