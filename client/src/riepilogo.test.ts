// What the page reports to the session's receipt, and how it shows the receipt.
import { createHash } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Operatore } from './operatore';
import { type EventoRiepilogo, Riepilogo } from './riepilogo';
import { type CanaleDati, ScambioFile } from './scambio-file';

const attesa = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

class Canale extends EventTarget implements CanaleDati {
  readyState = 'open';
  bufferedAmount = 0;
  readonly inviati: (string | ArrayBuffer)[] = [];
  send(data: string | ArrayBuffer): void {
    this.inviati.push(data);
  }
  controllo(): Record<string, unknown>[] {
    return this.inviati.filter((d): d is string => typeof d === 'string').map((d) => JSON.parse(d));
  }
}

function host(risposte: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {}) {
  const chiamate: [string, Record<string, unknown>][] = [];
  return {
    chiamate,
    invoke: (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
      chiamate.push([cmd, args]);
      return risposte[cmd]?.(args) ?? Promise.resolve(null);
    },
  };
}

describe('Riepilogo', () => {
  it('sends events only during an operator session, in order, and shows the receipt at its end', async () => {
    const h = host({
      riepilogo_evento: (a) =>
        (a.evento as EventoRiepilogo).k === 'pausa' ? Promise.reject('evento non valido') : Promise.resolve(null),
      riepilogo_chiudi: () => Promise.resolve({ percorso: '/d/riepilogo-1.txt', testo: 'testo del riepilogo' }),
    });
    const righe: string[] = [];
    document.body.innerHTML = '<details id="riepilogo" hidden><pre id="riepilogo-testo"></pre></details>';
    const r = new Riepilogo({ invoke: h.invoke, log: (...v) => void righe.push(v.join(' ')) }, document);

    r.registra({ k: 'controllo', concesso: true });
    await r.chiudi('stop');
    expect(h.chiamate).toEqual([]);

    r.inizio('123456');
    // Before the connection nothing the operator does can happen: dropped.
    r.registra({ k: 'controllo', concesso: true });
    expect(r.connessa).toBe(false);
    r.segnaConnessa();
    r.segnaConnessa(); // a recovered connection is not a second one
    expect(r.connessa).toBe(true);
    r.registra({ k: 'pausa', ms: 10 });
    r.registra({ k: 'pausa', ms: 20 });
    r.registra({ k: 'appunti', verso: 'all_operatore', caratteri: 3 });
    await r.chiudi('uscito');
    await r.chiudi('uscito'); // once only
    expect(r.connessa).toBe(false);
    r.segnaConnessa(); // outside a session
    expect(h.chiamate.map(([c, a]) => [c, a.evento ?? a.motivo])).toEqual([
      ['riepilogo_evento', { k: 'inizio', codice: '123456', connessa: false }],
      ['riepilogo_evento', { k: 'connessa' }],
      ['riepilogo_evento', { k: 'pausa', ms: 10 }],
      ['riepilogo_evento', { k: 'pausa', ms: 20 }],
      ['riepilogo_evento', { k: 'appunti', verso: 'all_operatore', caratteri: 3 }],
      ['riepilogo_chiudi', 'uscito'],
    ]);
    // A refused event is logged once per session, not once per event.
    expect(righe).toEqual(['riepilogo_evento: evento non valido', 'riepilogo della sessione salvato: /d/riepilogo-1.txt']);
    expect(document.getElementById('riepilogo')?.hidden).toBe(false);
    expect(document.getElementById('riepilogo-testo')?.textContent).toBe('testo del riepilogo');
  });

  it('logs a receipt the host could not write, and shows nothing when there was none', async () => {
    const righe: string[] = [];
    const fallito = new Riepilogo({
      invoke: host({ riepilogo_chiudi: () => Promise.reject('scrittura fallita: disco pieno') }).invoke,
      log: (...v) => void righe.push(v.join(' ')),
    });
    fallito.inizio('123456');
    await fallito.chiudi('stop');
    expect(righe).toEqual(['riepilogo della sessione non salvato: scrittura fallita: disco pieno']);

    const vuoto = new Riepilogo({ invoke: host().invoke, log: (...v) => void righe.push(v.join(' ')) });
    vuoto.inizio('123456');
    await vuoto.chiudi('stop');
    expect(righe).toHaveLength(1);
  });
  it("shows the file's path and opens its folder; a folder that cannot be opened is said on the page", async () => {
    let apertura: () => Promise<unknown> = () => Promise.resolve(null);
    const h = host({
      riepilogo_chiudi: () => Promise.resolve({ percorso: '/home/u/Scaricati/Veltra/riepilogo-1.txt', testo: 'testo' }),
      open_download_folder: () => apertura(),
    });
    const righe: string[] = [];
    document.body.innerHTML = `
      <section id="riepilogo-salvato" hidden>
        <span id="riepilogo-percorso"></span><button id="riepilogo-apri">Apri la cartella</button>
        <p id="riepilogo-errore" hidden></p>
      </section>
      <details id="riepilogo" hidden><pre id="riepilogo-testo"></pre></details>`;
    const r = new Riepilogo({ invoke: h.invoke, log: (...v) => void righe.push(v.join(' ')) }, document);
    r.collega();
    const el = (id: string) => document.getElementById(id) as HTMLElement;
    r.inizio('123456');
    await r.chiudi('stop');
    expect(el('riepilogo-salvato').hidden).toBe(false);
    expect(el('riepilogo-percorso').textContent).toBe('/home/u/Scaricati/Veltra/riepilogo-1.txt');

    el('riepilogo-apri').click();
    await attesa();
    expect(h.chiamate.at(-1)).toEqual(['open_download_folder', {}]);
    expect(el('riepilogo-errore').hidden).toBe(true);

    // The host's own sentence, with the folder, is shown as it is; another error text gets a lead.
    const frase = 'Impossibile aprire la cartella. I file ricevuti sono in: /home/u/Scaricati/Veltra';
    apertura = () => Promise.reject(frase);
    el('riepilogo-apri').click();
    await attesa();
    expect(el('riepilogo-errore').hidden).toBe(false);
    expect(el('riepilogo-errore').textContent).toBe(frase);
    expect(righe.at(-1)).toBe(`open_download_folder: ${frase}`);
    apertura = () => Promise.reject('cartella non creata: permesso negato');
    el('riepilogo-apri').click();
    await attesa();
    expect(el('riepilogo-errore').textContent).toBe('Impossibile aprire la cartella: cartella non creata: permesso negato');
    // A later try that works takes the sentence away.
    apertura = () => Promise.resolve(null);
    el('riepilogo-apri').click();
    await attesa();
    expect(el('riepilogo-errore').hidden).toBe(true);
  });
});

describe('the operator module reports', () => {
  afterEach(() => vi.useRealTimers());

  function prepara(risposte: Record<string, () => Promise<unknown>> = {}) {
    const eventi: EventoRiepilogo[] = [];
    const casella = document.createElement('input');
    casella.type = 'checkbox';
    const op = new Operatore(
      {
        invoke: (cmd) => risposte[cmd]?.() ?? Promise.resolve(null),
        log: () => undefined,
        sendToOperator: () => undefined,
        applyCaptureConfig: () => undefined,
        setStatsStreaming: () => undefined,
        registra: (e) => void eventi.push(e),
      },
      casella,
    );
    return { op, eventi, casella };
  }

  it('each period of control with the reason it ended, and nothing for a refused switch', async () => {
    const t = prepara();
    t.casella.checked = true;
    await t.op.consensoCambiato();
    t.casella.checked = false;
    await t.op.consensoCambiato();
    t.op.revokeControl('uscito'); // not granted: nothing to end
    t.casella.checked = true;
    await t.op.consensoCambiato();
    t.op.revokeControl('connessione');
    expect(t.eventi).toEqual([
      { k: 'controllo', concesso: true },
      { k: 'controllo', concesso: false, motivo: 'utente' },
      { k: 'controllo', concesso: true },
      { k: 'controllo', concesso: false, motivo: 'connessione' },
    ]);
    const rifiutato = prepara({ set_control_enabled: () => Promise.reject('errore') });
    rifiutato.casella.checked = true;
    await rifiutato.op.consensoCambiato();
    expect(rifiutato.eventi).toEqual([]);
  });

  it('each pause of the local user once, with its length, ended by a null answer or by the revocation', async () => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ['Date'] });
    let risposta: unknown = { pausa: true, ms: 1000 };
    const t = prepara({ inject_input: () => Promise.resolve(risposta) });
    t.casella.checked = true;
    const evento = JSON.stringify({ k: 'm', x: 0.5, y: 0.5 });
    t.op.onInputMessage({ data: evento });
    await attesa();
    vi.setSystemTime(1_000_400);
    t.op.onInputMessage({ data: evento }); // the same pause, now ending at 1 001 400
    await attesa();
    vi.setSystemTime(1_003_000);
    risposta = null;
    t.op.onInputMessage({ data: evento });
    await attesa();
    expect(t.eventi).toEqual([{ k: 'pausa', ms: 1400 }]);

    risposta = { pausa: true, ms: 800 };
    t.op.onInputMessage({ data: evento });
    await attesa();
    vi.setSystemTime(1_003_300);
    t.op.revokeControl('stop');
    expect(t.eventi.slice(1)).toEqual([
      { k: 'pausa', ms: 300 },
      { k: 'controllo', concesso: false, motivo: 'stop' },
    ]);
  });

  it('clipboard transfers by direction and length, never their text', async () => {
    const t = prepara({ leggi_appunti: () => Promise.resolve({ s: 'password123 🔑', tronc: false }) });
    t.casella.checked = true;
    await t.op.mandaAppunti();
    await t.op.applicaAppunti('ciao');
    await t.op.applicaAppunti(undefined);
    expect(t.eventi).toEqual([
      { k: 'appunti', verso: 'all_operatore', caratteri: 13 },
      { k: 'appunti', verso: 'dall_operatore', caratteri: 4 },
      { k: 'appunti', verso: 'dall_operatore', caratteri: 0 },
    ]);
    expect(JSON.stringify(t.eventi)).not.toContain('password');
  });
});

describe('the file module reports', () => {
  function prepara(consenso = true) {
    const eventi: EventoRiepilogo[] = [];
    const canale = new Canale();
    const stato = { consenso };
    const h = host({
      file_apri: (a) => (a.nome === 'no.txt' ? Promise.reject('apertura fallita: negato') : Promise.resolve('/d/a.txt')),
      file_chiudi: () => Promise.resolve('/d/a.txt'),
    });
    const file = new ScambioFile({
      invoke: h.invoke,
      log: () => undefined,
      canaleFile: () => canale,
      isConsentGiven: () => stato.consenso,
      registra: (e) => void eventi.push(e),
    });
    const testo = (m: unknown): void => file.onFileMessage({ data: JSON.stringify(m) });
    return { file, eventi, canale, stato, testo };
  }

  it('files received, refused and interrupted', async () => {
    const t = prepara(false);
    t.testo({ k: 'off', nome: 'x.txt', byte: 3 });
    t.stato.consenso = true;
    t.testo({ k: 'off', nome: 'vuoto.txt', byte: 0 });
    t.testo({ k: 'off', nome: 'no.txt', byte: 3 });
    await attesa();
    t.testo({ k: 'off', nome: 'a.txt', byte: 3 });
    t.testo({ k: 'off', nome: 'b.txt', byte: 3 }); // while a.txt opens
    await attesa();
    t.file.onFileMessage({ data: new Uint8Array([1, 2, 3]).buffer });
    t.testo({ k: 'fine' });
    await attesa();
    t.testo({ k: 'off', nome: 'c.txt', byte: 5 });
    await attesa();
    t.testo({ k: 'stop' });
    expect(t.eventi).toEqual([
      { k: 'ricevuto_no', nome: 'x.txt', esito: 'rifiutato', motivo: 'il controllo remoto non era concesso' },
      { k: 'ricevuto_no', nome: 'vuoto.txt', esito: 'rifiutato', motivo: 'il file e vuoto' },
      { k: 'ricevuto_no', nome: 'no.txt', esito: 'rifiutato', motivo: 'apertura fallita: negato' },
      { k: 'ricevuto_no', nome: 'b.txt', esito: 'rifiutato', motivo: 'un altro file era già in arrivo' },
      { k: 'ricevuto', percorso: '/d/a.txt' },
      { k: 'ricevuto_no', nome: 'c.txt', esito: 'interrotto', motivo: "interrotto dall'operatore" },
    ]);
  });

  it('a file given with the SHA-256 of the bytes sent; a refused or cut one with its reason', async () => {
    const t = prepara();
    const dati = new Uint8Array(300_000).map((_, i) => (i * 31 + (i >> 9)) & 0xff);
    t.file.inviaFile(new File([dati], 'foto.jpg'));
    t.testo({ k: 'ok' });
    for (let i = 0; i < 200 && !t.canale.controllo().some((m) => m.k === 'fine'); i++) await attesa();
    expect(t.eventi).toEqual([
      { k: 'inviato', nome: 'foto.jpg', byte: 300_000, sha256: createHash('sha256').update(dati).digest('hex') },
    ]);

    t.file.inviaFile(new File([dati.slice(0, 10)], 'b.txt'));
    t.testo({ k: 'no' });
    t.file.inviaFile(new File([dati.slice(0, 10)], 'c.txt'));
    t.file.interrompiTutto('sessione chiusa');
    expect(t.eventi.slice(1)).toEqual([
      { k: 'invio_no', nome: 'b.txt', motivo: "l'operatore l'ha rifiutato (senza motivo)" },
      { k: 'invio_no', nome: 'c.txt', motivo: 'sessione chiusa' },
    ]);
  });
});
