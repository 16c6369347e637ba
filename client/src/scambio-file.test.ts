import { Buffer } from 'node:buffer';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LOTTI_IN_VOLO, MAX_TRATTENUTI, MOTIVO_HOST_IN_RITARDO } from './coda-lotti';
import { aperturaCanaleByte, LOTTO_CANALE, MOTIVO_CANALE_BYTE_CHIUSO } from './canale-byte';
import { SocketByteFinto } from './fakes/socket-byte';
import { type CanaleDati, ESITO_INVIO, ScambioFile } from './scambio-file';
import { LOTTO_SCRITTURA } from './trasferimento';

class CanaleFinto extends EventTarget implements CanaleDati {
  readyState = 'open';
  bufferedAmount = 0;
  readonly inviati: (string | ArrayBuffer)[] = [];

  send(data: string | ArrayBuffer): void {
    if (this.readyState !== 'open') throw new Error('InvalidStateError');
    this.inviati.push(data);
  }

  /** Control messages sent, parsed. */
  controllo(): Record<string, unknown>[] {
    return this.inviati
      .filter((d): d is string => typeof d === 'string')
      .map((d) => JSON.parse(d) as Record<string, unknown>);
  }

  /** Everything sent, binary pieces as their byte counts. */
  sequenza(): unknown[] {
    return this.inviati.map((d) => (typeof d === 'string' ? JSON.parse(d) : d.byteLength));
  }

  chiudi(): void {
    this.readyState = 'closed';
    this.dispatchEvent(new Event('close'));
  }
}

interface Chiamata {
  cmd: string;
  args: Record<string, unknown>;
}

interface Sospesa {
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

/** A host that records every call; each command answers through its handler (default null). */
class HostFinto {
  readonly chiamate: Chiamata[] = [];
  readonly risposte = new Map<string, (args: Record<string, unknown>) => Promise<unknown>>();

  invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.chiamate.push({ cmd, args });
    const r = this.risposte.get(cmd);
    return r ? r(args) : Promise.resolve(null);
  };

  /** Makes the next calls of `cmd` pend; returns their settlers in call order. */
  sospendi(cmd: string): Sospesa[] {
    const sospese: Sospesa[] = [];
    this.risposte.set(
      cmd,
      () => new Promise((resolve, reject) => void sospese.push({ resolve, reject })),
    );
    return sospese;
  }

  comandi(): string[] {
    return this.chiamate.map((c) => c.cmd);
  }
}

const PERCORSO = 'C:\\Users\\anna\\Downloads\\Veltra\\a.bin';
const attesa = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

/** A page whose host, with `canaleByte`, answers the frame channel's port and token. */
function prepara(consenso = true, canaleByte = false) {
  const host = new HostFinto();
  host.risposte.set('file_apri', () => Promise.resolve(PERCORSO));
  host.risposte.set('file_chiudi', () => Promise.resolve(PERCORSO));
  const righe: string[] = [];
  const log = (...v: unknown[]): void => void righe.push(v.join(' '));
  let canale: CanaleFinto | null = new CanaleFinto();
  const stato = { consenso };
  if (canaleByte) {
    host.risposte.set('frame_port', () => Promise.resolve(9911));
    host.risposte.set('frame_token', () => Promise.resolve('abc'));
  }
  const file = new ScambioFile({
    invoke: host.invoke,
    log,
    canaleFile: () => canale,
    isConsentGiven: () => stato.consenso,
    apriCanaleByte: canaleByte
      ? aperturaCanaleByte({ invoke: host.invoke, log, Socket: SocketByteFinto, attesaMs: 50 })
      : undefined,
  });
  return {
    host,
    righe,
    file,
    stato,
    get canale(): CanaleFinto {
      if (!canale) throw new Error('nessun canale');
      return canale;
    },
    nuovoCanale(c: CanaleFinto | null): void {
      canale = c;
    },
    testo(msg: unknown): void {
      file.onFileMessage({ data: JSON.stringify(msg) });
    },
    pezzo(bytes: Uint8Array): void {
      file.onFileMessage({ data: bytes.slice().buffer });
    },
  };
}

function byteDi(n: number, seme = 0): Uint8Array<ArrayBuffer> {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (i * 7 + seme + (i >> 10)) & 0xff;
  return b;
}

describe('reception', () => {
  it('gathers 300 KiB of 16 KiB pieces into 32 KiB batches, the rest on "fine", then file_chiudi', async () => {
    const t = prepara();
    const dati = byteDi(300 * 1024);
    t.testo({ k: 'off', nome: 'a.bin', byte: dati.length });
    await attesa();
    expect(t.host.chiamate[0]).toEqual({
      cmd: 'file_apri',
      args: { nome: 'a.bin', byte: 307_200 },
    });
    expect(t.canale.controllo()).toEqual([{ k: 'ok' }]);
    expect(t.righe).toEqual([`ricezione di "a.bin" (300,0 KB) -> ${PERCORSO}`]);

    for (let i = 0; i < dati.length; i += 16_384) {
      t.pezzo(dati.subarray(i, i + 16_384));
      if (i === 0) expect(t.host.comandi()).toEqual(['file_apri']);
      if (i === 16_384) expect(t.host.comandi()).toEqual(['file_apri', 'file_pezzo']);
    }
    const pezzi = (): string[] => Array<string>(9).fill('file_pezzo');
    expect(t.host.comandi()).toEqual(['file_apri', ...pezzi()]);
    t.testo({ k: 'fine' });
    await attesa();

    expect(t.host.comandi()).toEqual(['file_apri', ...pezzi(), 'file_pezzo', 'file_chiudi']);
    const lotti = t.host.chiamate
      .filter((c) => c.cmd === 'file_pezzo')
      .map((c) => Buffer.from(c.args.b64 as string, 'base64'));
    expect(lotti.map((l) => l.length)).toEqual([...Array<number>(9).fill(32_768), 12_288]);
    expect(Buffer.concat(lotti).equals(Buffer.from(dati))).toBe(true);
    expect(t.righe.at(-1)).toBe(`file ricevuto: ${PERCORSO}`);
    expect(t.file.ricezioneInCorso).toBe(false);
  });

  it.each([
    {
      caso: 'without consent',
      consenso: false,
      offerta: { k: 'off', nome: 'a.bin', byte: 10 },
      motivo: 'il controllo remoto non e stato concesso',
      righe: ["rifiutato un file dall'operatore: controllo non concesso"],
    },
    {
      caso: 'empty file',
      offerta: { k: 'off', nome: 'a.bin', byte: 0 },
      motivo: 'il file e vuoto',
      righe: ['rifiutato "a.bin": il file e vuoto'],
    },
    {
      caso: 'above the ceiling',
      offerta: { k: 'off', nome: 'a.bin', byte: 209_715_201 },
      motivo: 'il file supera il tetto di 200 MB',
      righe: ['rifiutato "a.bin": il file supera il tetto di 200 MB'],
    },
    {
      caso: 'without a name',
      offerta: { k: 'off', byte: 10 },
      motivo: 'offerta senza nome',
      righe: ['rifiutato "": offerta senza nome'],
    },
    {
      caso: 'refused by the host',
      apri: () => Promise.reject('controllo remoto non concesso'),
      offerta: { k: 'off', nome: 'a.bin', byte: '10' },
      motivo: 'controllo remoto non concesso',
      righe: ['apertura del file fallita: controllo remoto non concesso'],
    },
  ])('refuses an offer $caso with its reason', async (caso) => {
    const { consenso, apri, offerta, motivo, righe } = caso;
    const t = prepara(consenso ?? true);
    if (apri) t.host.risposte.set('file_apri', apri);
    t.testo(offerta);
    await attesa();
    expect(t.canale.controllo()).toEqual([{ k: 'no', motivo }]);
    expect(t.righe).toEqual(righe);
    expect(t.file.ricezioneInCorso).toBe(false);
    expect(t.host.comandi()).toEqual(apri ? ['file_apri'] : []);
  });

  it('accepts an offer of exactly 200 MiB and passes a numeric text size as a number', async () => {
    const t = prepara();
    t.testo({ k: 'off', nome: 'grande.iso', byte: '209715200' });
    await attesa();
    expect(t.host.chiamate[0].args).toEqual({ nome: 'grande.iso', byte: 209_715_200 });
    expect(t.canale.controllo()).toEqual([{ k: 'ok' }]);
  });

  it('is busy from the offer until file_chiudi answers', async () => {
    const t = prepara();
    const apri = t.host.sospendi('file_apri');
    const chiudi = t.host.sospendi('file_chiudi');
    const occupato = { k: 'no', motivo: 'un trasferimento e gia in corso' };

    t.testo({ k: 'off', nome: 'a.bin', byte: 4 });
    t.testo({ k: 'off', nome: 'b.bin', byte: 4 }); // while opening
    expect(t.canale.controllo()).toEqual([occupato]);
    apri[0].resolve(PERCORSO);
    await attesa();
    t.pezzo(byteDi(4));
    t.testo({ k: 'off', nome: 'b.bin', byte: 4 }); // while receiving
    t.testo({ k: 'fine' });
    t.testo({ k: 'fine' }); // a repeated "fine" does not close twice
    t.testo({ k: 'off', nome: 'b.bin', byte: 4 }); // while closing
    await attesa();
    expect(t.host.comandi()).toEqual(['file_apri', 'file_pezzo', 'file_chiudi']);
    expect(t.canale.controllo()).toEqual([occupato, { k: 'ok' }, occupato, occupato]);

    chiudi[0].resolve(PERCORSO);
    await attesa();
    expect(t.righe).toEqual([
      `ricezione di "a.bin" (4 B) -> ${PERCORSO}`,
      `file ricevuto: ${PERCORSO}`,
    ]);
    expect(t.righe).toHaveLength(2); // busy refusals are not logged
    t.host.risposte.set('file_apri', () => Promise.resolve(PERCORSO));
    t.testo({ k: 'off', nome: 'b.bin', byte: 4 });
    await attesa();
    expect(t.canale.controllo().at(-1)).toEqual({ k: 'ok' });
  });

  it.each([
    [{ k: 'stop' }, "ricezione file interrotta: interrotto dall'operatore"],
    [{ k: 'stop', motivo: 'annullato' }, 'ricezione file interrotta: annullato'],
  ])("operator's %j cancels the host file and drops later pieces", async (stop, riga) => {
    const t = prepara();
    t.testo({ k: 'off', nome: 'a.bin', byte: 400_000 });
    await attesa();
    t.pezzo(byteDi(16_384));
    t.testo(stop);
    t.pezzo(byteDi(300_000));
    t.testo({ k: 'fine' });
    await attesa();
    expect(t.host.comandi()).toEqual(['file_apri', 'file_annulla']);
    expect(t.righe.at(-1)).toBe(riga);
    expect(t.canale.controllo()).toEqual([{ k: 'ok' }]); // nothing sent back
  });

  it('a failed file_pezzo sends "stop" once and cancels; later batches are dropped', async () => {
    const t = prepara();
    const pezzi = t.host.sospendi('file_pezzo');
    t.testo({ k: 'off', nome: 'a.bin', byte: 1_000_000 });
    await attesa();
    t.pezzo(byteDi(262_144));
    t.pezzo(byteDi(262_144)); // two batches in flight
    pezzi[0].reject('scrittura fallita: disco pieno');
    pezzi[1].reject('nessun trasferimento aperto');
    await attesa();
    t.pezzo(byteDi(262_144));
    t.testo({ k: 'fine' });
    await attesa();

    expect(t.host.comandi()).toEqual(['file_apri', 'file_pezzo', 'file_pezzo', 'file_annulla']);
    expect(t.canale.controllo()).toEqual([
      { k: 'ok' },
      { k: 'stop', motivo: 'scrittura fallita: disco pieno' },
    ]);
    expect(t.righe.at(-1)).toBe('ricezione file interrotta: scrittura fallita: disco pieno');
  });

  it('a failed file_chiudi sends "stop" with the host text and cancels', async () => {
    const t = prepara();
    const motivo = "trasferimento incompleto: 4 byte su 8, il parziale e' stato rimosso";
    t.host.risposte.set('file_chiudi', () => Promise.reject(motivo));
    t.testo({ k: 'off', nome: 'a.bin', byte: 8 });
    await attesa();
    t.pezzo(byteDi(4));
    t.testo({ k: 'fine' });
    await attesa();
    expect(t.host.comandi()).toEqual(['file_apri', 'file_pezzo', 'file_chiudi', 'file_annulla']);
    expect(t.canale.controllo().at(-1)).toEqual({ k: 'stop', motivo });
    expect(t.righe.at(-1)).toBe(`ricezione file interrotta: ${motivo}`);
  });

  it('a slow host: a few batches in flight, the rest in order, file_chiudi only after the last', async () => {
    const t = prepara();
    const pezzi = t.host.sospendi('file_pezzo');
    const lotti = LOTTI_IN_VOLO + 3;
    const dati = byteDi(lotti * LOTTO_SCRITTURA + 100);
    t.testo({ k: 'off', nome: 'a.bin', byte: dati.length });
    await attesa();
    for (let i = 0; i < dati.length; i += 16_384) t.pezzo(dati.subarray(i, i + 16_384));
    t.testo({ k: 'fine' });
    await attesa();
    const scritti = (): number => t.host.comandi().filter((c) => c === 'file_pezzo').length;
    expect(scritti()).toBe(LOTTI_IN_VOLO);
    expect(t.host.comandi()).not.toContain('file_chiudi');
    expect(t.file.ricezioneInCorso).toBe(true);

    for (let i = 0; i < 3; i++) pezzi[i].resolve(null);
    await attesa();
    expect(scritti()).toBe(lotti);
    expect(t.host.comandi()).not.toContain('file_chiudi');
    pezzi[3].resolve(null);
    await attesa();
    // Every batch is out, but file_chiudi waits for the last answer.
    expect(scritti()).toBe(lotti + 1);
    expect(t.host.comandi()).not.toContain('file_chiudi');
    for (let i = 4; i < lotti; i++) pezzi[i].resolve(null);
    await attesa();
    expect(t.host.comandi()).not.toContain('file_chiudi');
    pezzi[lotti].resolve(null);
    await attesa();
    expect(t.host.comandi().slice(-2)).toEqual(['file_pezzo', 'file_chiudi']);
    const scritto = Buffer.concat(
      t.host.chiamate.filter((c) => c.cmd === 'file_pezzo').map((c) => Buffer.from(c.args.b64 as string, 'base64')),
    );
    expect(scritto.equals(Buffer.from(dati))).toBe(true);
    expect(t.righe.at(-1)).toBe(`file ricevuto: ${PERCORSO}`);
  });

  it('a host that stops answering ends the reception at the memory cap: "stop", file_annulla', async () => {
    const t = prepara();
    t.host.sospendi('file_pezzo');
    t.testo({ k: 'off', nome: 'a.bin', byte: 100_000_000 });
    await attesa();
    const pezzo = byteDi(16_384);
    let n = 0;
    while (t.file.ricezioneInCorso && n < 2 * (MAX_TRATTENUTI / 16_384)) {
      t.pezzo(pezzo);
      n += 1;
    }
    expect(n).toBe(MAX_TRATTENUTI / 16_384 + 1);
    expect(t.host.comandi().filter((c) => c === 'file_pezzo')).toHaveLength(LOTTI_IN_VOLO);
    expect(t.host.comandi().at(-1)).toBe('file_annulla');
    expect(t.canale.controllo()).toEqual([{ k: 'ok' }, { k: 'stop', motivo: MOTIVO_HOST_IN_RITARDO }]);
    expect(t.righe.at(-1)).toBe(`ricezione file interrotta: ${MOTIVO_HOST_IN_RITARDO}`);
  });

  it('the channel closing while the host opens the file cancels it, without "ok"', async () => {
    const t = prepara();
    const apri = t.host.sospendi('file_apri');
    t.testo({ k: 'off', nome: 'a.bin', byte: 8 });
    const canale = t.canale;
    canale.chiudi();
    t.file.chiusuraCanale(canale);
    apri[0].resolve(PERCORSO);
    await attesa();
    // file_annulla follows file_apri, so the host discards the file it has just opened.
    expect(t.host.comandi()).toEqual(['file_apri', 'file_annulla']);
    expect(canale.controllo()).toEqual([]);
    expect(t.righe).toEqual(['ricezione file interrotta: canale chiuso']);
    expect(t.file.ricezioneInCorso).toBe(false);
  });

  it('teardown cancels; late events of the old reception leave the next one alone', async () => {
    const t = prepara();
    const pezzi = t.host.sospendi('file_pezzo');
    t.testo({ k: 'off', nome: 'a.bin', byte: 300_000 });
    await attesa();
    t.pezzo(byteDi(262_144));
    const vecchio = t.canale;
    t.file.interrompiTutto('sessione chiusa');
    expect(t.righe.at(-1)).toBe('ricezione file interrotta: sessione chiusa');
    expect(t.host.comandi().at(-1)).toBe('file_annulla');

    t.nuovoCanale(new CanaleFinto());
    t.testo({ k: 'off', nome: 'b.bin', byte: 300_000 });
    await attesa();
    expect(t.canale.controllo()).toEqual([{ k: 'ok' }]);
    pezzi[0].reject('nessun trasferimento aperto'); // the old reception's batch
    vecchio.chiudi();
    t.file.chiusuraCanale(vecchio); // the old channel's close event, late
    await attesa();
    expect(t.file.ricezioneInCorso).toBe(true);
    expect(t.canale.controllo()).toEqual([{ k: 'ok' }]);
    expect(t.host.comandi().filter((c) => c === 'file_annulla')).toHaveLength(1);
  });

  it('ignores malformed messages and pieces without a reception', async () => {
    const t = prepara();
    const scarti = ['non json', '[1,2]', '"off"', '{"k":"boh"}', '{"k":5}', new ArrayBuffer(8)];
    for (const data of scarti) t.file.onFileMessage({ data });
    t.testo({ k: 'fine' });
    t.testo({ k: 'stop' });
    await attesa();
    expect(t.host.chiamate).toEqual([]);
    expect(t.canale.inviati).toEqual([]);
    expect(t.righe).toEqual([]);
  });
});

describe('reception on the byte channel', () => {
  beforeEach(() => {
    SocketByteFinto.istanze = [];
  });

  /** An accepted offer of `byte` bytes whose byte channel greeted: the socket, after "ok". */
  async function accettata(t: ReturnType<typeof prepara>, byte: number): Promise<SocketByteFinto> {
    t.testo({ k: 'off', nome: 'a.bin', byte });
    await vi.waitFor(() => expect(SocketByteFinto.istanze).toHaveLength(1));
    const socket = SocketByteFinto.ultimo();
    expect(socket.url).toBe('ws://127.0.0.1:9911/file?t=abc');
    expect(t.canale.controllo()).toEqual([]); // "ok" waits for the queue, so no piece is lost
    socket.saluta();
    await attesa();
    expect(t.canale.controllo()).toEqual([{ k: 'ok' }]);
    return socket;
  }

  /** Answers every batch the host has not answered yet. */
  function rispondiTutti(socket: SocketByteFinto, giaRisposti: number): number {
    for (const lotto of socket.inviati.slice(giaRisposti)) socket.rispondiScritto(lotto.length);
    return socket.inviati.length;
  }

  it('bytes go in order in 256 KiB batches, no file_pezzo; file_chiudi only after every answer', async () => {
    const t = prepara(true, true);
    const dati = byteDi(2 * LOTTO_CANALE + 50_000);
    const socket = await accettata(t, dati.length);
    expect(t.host.comandi()).toEqual(['file_apri', 'frame_port', 'frame_token']);
    for (let i = 0; i < dati.length; i += 16_384) t.pezzo(dati.subarray(i, i + 16_384));
    expect(socket.inviati.map((b) => b.length)).toEqual([LOTTO_CANALE, LOTTO_CANALE]);
    socket.rispondiScritto(LOTTO_CANALE);
    t.testo({ k: 'fine' });
    await attesa();
    expect(socket.inviati.map((b) => b.length)).toEqual([LOTTO_CANALE, LOTTO_CANALE, 50_000]);
    expect(t.host.comandi()).not.toContain('file_chiudi');
    socket.rispondiScritto(LOTTO_CANALE);
    await attesa();
    expect(t.host.comandi()).not.toContain('file_chiudi'); // the last batch is still unanswered
    expect(socket.chiusoDallaPagina).toBe(false);
    rispondiTutti(socket, 2);
    await attesa();

    expect(t.host.comandi()).toEqual(['file_apri', 'frame_port', 'frame_token', 'file_chiudi']);
    expect(Buffer.concat(socket.inviati).equals(Buffer.from(dati))).toBe(true);
    expect(socket.chiusoDallaPagina).toBe(true);
    expect(t.righe).toEqual([
      `ricezione di "a.bin" (${(dati.length / 1024).toFixed(1).replace('.', ',')} KB) -> ${PERCORSO}`,
      `file ricevuto: ${PERCORSO}`,
    ]);
    expect(t.file.ricezioneInCorso).toBe(false);
  });

  it.each([
    {
      caso: 'an "errore" answer',
      fallisci: (s: SocketByteFinto) => s.rispondi({ type: 'errore', testo: 'superato il tetto di dimensione' }),
      motivo: 'superato il tetto di dimensione',
    },
    {
      caso: 'the host closing the socket',
      fallisci: (s: SocketByteFinto) => s.chiudiDalComputer(),
      motivo: MOTIVO_CANALE_BYTE_CHIUSO,
    },
  ])('$caso: "stop" with the reason, file_annulla, no file_chiudi', async ({ fallisci, motivo }) => {
    const t = prepara(true, true);
    const socket = await accettata(t, 1_000_000);
    t.pezzo(byteDi(LOTTO_CANALE));
    t.pezzo(byteDi(LOTTO_CANALE));
    fallisci(socket);
    await attesa();
    t.testo({ k: 'fine' });
    await attesa();
    expect(t.canale.controllo()).toEqual([{ k: 'ok' }, { k: 'stop', motivo }]);
    expect(t.host.comandi().slice(-1)).toEqual(['file_annulla']);
    expect(t.host.comandi()).not.toContain('file_chiudi');
    expect(t.righe.at(-1)).toBe(`ricezione file interrotta: ${motivo}`);
    expect(socket.inviati).toHaveLength(2);
  });

  it('a host without the channel: file_pezzo as before, and no second try for the next file', async () => {
    const t = prepara(true, true);
    for (const [i, nome] of ['a.bin', 'b.bin'].entries()) {
      t.testo({ k: 'off', nome, byte: 40_000 });
      if (i === 0) {
        await vi.waitFor(() => expect(SocketByteFinto.istanze).toHaveLength(1));
        SocketByteFinto.ultimo().rispondi({ type: 'meta', fps: 12 }); // a frame channel's first words
      }
      await vi.waitFor(() => expect(t.canale.controllo()).toHaveLength(i + 1));
      expect(t.canale.controllo().at(-1)).toEqual({ k: 'ok' });
      const dati = byteDi(40_000);
      for (let p = 0; p < dati.length; p += 16_384) t.pezzo(dati.subarray(p, p + 16_384));
      t.testo({ k: 'fine' });
      await vi.waitFor(() => expect(t.file.ricezioneInCorso).toBe(false));
    }
    expect(SocketByteFinto.istanze).toHaveLength(1);
    expect(t.host.comandi()).toEqual([
      'file_apri', 'frame_port', 'frame_token', 'file_pezzo', 'file_pezzo', 'file_chiudi',
      'file_apri', 'file_pezzo', 'file_pezzo', 'file_chiudi',
    ]);
    expect(t.righe.filter((r) => r.startsWith('canale dei byte'))).toEqual([
      'canale dei byte non disponibile: il computer non offre il canale dei byte',
    ]);
    expect(t.righe.filter((r) => r.startsWith('file ricevuto'))).toHaveLength(2);
    // Today's batches: 32 KiB of Base64, then the rest.
    const lotti = t.host.chiamate.filter((c) => c.cmd === 'file_pezzo');
    expect(lotti.map((c) => Buffer.from(c.args.b64 as string, 'base64').length)).toEqual([32_768, 7_232, 32_768, 7_232]);
  });

  it.each([
    ["the operator's stop", (t: ReturnType<typeof prepara>) => t.testo({ k: 'stop' })],
    ['the channel closing', (t: ReturnType<typeof prepara>) => {
      const canale = t.canale;
      canale.chiudi();
      t.file.chiusuraCanale(canale);
    }],
    ['the teardown', (t: ReturnType<typeof prepara>) => t.file.interrompiTutto('sessione chiusa')],
    ['a failed file_chiudi', (t: ReturnType<typeof prepara>) => {
      t.host.risposte.set('file_chiudi', () => Promise.reject('trasferimento incompleto'));
      t.testo({ k: 'fine' });
    }],
  ])('%s closes the socket', async (_caso, fine) => {
    const t = prepara(true, true);
    const socket = await accettata(t, 40_000);
    t.pezzo(byteDi(1000));
    socket.rispondiScritto(1000);
    fine(t);
    await attesa();
    await attesa();
    expect(t.file.ricezioneInCorso).toBe(false);
    expect(socket.chiusoDallaPagina).toBe(true);
    expect(t.host.comandi().at(-1)).toBe('file_annulla');
  });

  it('cancelled while the socket waits for the greeting: closed, no "ok"', async () => {
    const t = prepara(true, true);
    t.testo({ k: 'off', nome: 'a.bin', byte: 10 });
    await vi.waitFor(() => expect(SocketByteFinto.istanze).toHaveLength(1));
    t.testo({ k: 'stop', motivo: 'annullato' });
    const socket = SocketByteFinto.ultimo();
    socket.saluta();
    await attesa();
    expect(socket.chiusoDallaPagina).toBe(true);
    expect(t.canale.controllo()).toEqual([]);
    expect(t.host.comandi()).toEqual(['file_apri', 'frame_port', 'frame_token', 'file_annulla']);
    expect(t.righe).toEqual(['ricezione file interrotta: annullato']);
  });
});

describe('fetch', () => {
  let t: ReturnType<typeof prepara>;
  let input: HTMLInputElement;
  let box: HTMLElement;

  const scegli = (file: File | null): void => {
    Object.defineProperty(input, 'files', { value: file ? [file] : [], configurable: true });
    input.dispatchEvent(new Event('change'));
  };
  const fileDi = (n: number, nome = 'x.bin'): File => new File([byteDi(n)], nome);
  const fineStream = (): Promise<void> => vi.waitFor(() => expect(t.file.invioInCorso).toBe(false));

  beforeEach(() => {
    document.body.innerHTML = `
      <div id="file-ask" class="file-ask" hidden>
        <span id="file-ask-text">L’operatore chiede un file.</span>
        <button id="file-pick" class="button">Scegli file…</button>
        <button id="file-deny" class="button">Rifiuta</button>
      </div>
      <p id="file-esito" hidden></p>
      <input id="file-input" type="file" hidden />
      <button id="altrove">altrove</button>`;
    t = prepara(false); // the fetch needs no consent: the user picks the file in person
    t.file.collegaRichiesta(document);
    input = document.getElementById('file-input') as HTMLInputElement;
    box = document.getElementById('file-ask') as HTMLElement;
  });

  it('"pick" shows the request; cancel keeps it; a 16 KiB file goes as one piece', async () => {
    t.testo({ k: 'pick' });
    expect(box.hidden).toBe(false);
    const testo = document.getElementById('file-ask-text')?.textContent;
    expect(testo).toBe('L’operatore chiede un file.');
    scegli(null);
    expect(box.hidden).toBe(false);

    scegli(fileDi(16_384));
    expect(box.hidden).toBe(true);
    expect(t.canale.controllo()).toEqual([{ k: 'off', nome: 'x.bin', byte: 16_384 }]);
    t.testo({ k: 'ok' });
    await fineStream();
    const offerta = { k: 'off', nome: 'x.bin', byte: 16_384 };
    expect(t.canale.sequenza()).toEqual([offerta, 16_384, { k: 'fine' }]);
    expect(t.righe).toEqual([
      "l'operatore ha chiesto un file",
      `offerto "x.bin" (16,0 KB), in attesa dell'operatore`,
      'inviato "x.bin" (16,0 KB)',
    ]);
  });

  it('"pick" brings the request into view and moves the focus to "Scegli file…"', () => {
    const scorri = vi.fn();
    box.scrollIntoView = scorri;
    document.getElementById('altrove')?.focus();
    t.testo({ k: 'pick' });
    expect(scorri).toHaveBeenCalledTimes(1);
    expect(document.activeElement?.id).toBe('file-pick');
  });

  // The user sees how the sending of their file ended, not only the log.
  const rotto = {
    name: 'rotto.bin',
    size: 20_000,
    slice: () => ({ arrayBuffer: () => Promise.reject(new Error('file illeggibile')) }) as Blob,
  };
  it.each([
    { come: 'sent', file: () => fileDi(20, 'nome.pdf'), poi: async () => t.testo({ k: 'ok' }), esito: ESITO_INVIO.inviato('nome.pdf') },
    { come: 'refused by the operator', file: () => fileDi(20, 'nome.pdf'), poi: async () => t.testo({ k: 'no' }), esito: ESITO_INVIO.rifiutato('nome.pdf') },
    { come: 'unreadable', file: () => rotto, poi: async () => t.testo({ k: 'ok' }), esito: ESITO_INVIO.interrotto('rotto.bin') },
    { come: 'cut by the teardown', file: () => fileDi(20, 'nome.pdf'), poi: async () => t.file.interrompiTutto('sessione chiusa'), esito: ESITO_INVIO.interrotto('nome.pdf') },
    { come: 'chosen with no channel open', file: () => (t.nuovoCanale(null), fileDi(20, 'nome.pdf')), poi: async () => undefined, esito: ESITO_INVIO.interrotto('nome.pdf') },
  ])('a file $come: the line under the request says so', async ({ file, poi, esito }) => {
    const riga = document.getElementById('file-esito') as HTMLElement;
    t.testo({ k: 'pick' });
    scegli(file() as File);
    if (t.file.invioInCorso) {
      expect(riga.hidden).toBe(false);
      expect(riga.textContent).toBe(ESITO_INVIO.offerto(file().name));
    }
    await poi();
    await fineStream();
    expect(riga.hidden).toBe(false);
    expect(riga.textContent).toBe(esito);
  });

  it('sends pieces of 16 KiB with the exact bytes, the last one shorter', async () => {
    const dati = byteDi(40_000);
    t.file.inviaFile(new File([dati], 'y.bin'));
    t.testo({ k: 'ok' });
    await fineStream();
    const binari = t.canale.inviati.filter((d): d is ArrayBuffer => typeof d !== 'string');
    expect(binari.map((b) => b.byteLength)).toEqual([16_384, 16_384, 7_232]);
    expect(Buffer.concat(binari.map((b) => Buffer.from(b))).equals(Buffer.from(dati))).toBe(true);
  });

  it('an empty file is announced and followed by "fine" once the operator says "ok"', async () => {
    t.file.inviaFile(fileDi(0, 'vuoto.txt'));
    expect(t.canale.sequenza()).toEqual([{ k: 'off', nome: 'vuoto.txt', byte: 0 }]);
    t.testo({ k: 'ok' });
    await fineStream();
    expect(t.canale.sequenza()).toEqual([{ k: 'off', nome: 'vuoto.txt', byte: 0 }, { k: 'fine' }]);
  });

  it('pauses at 1 MiB buffered until bufferedamountlow; a second "ok" starts nothing', async () => {
    t.canale.bufferedAmount = 1_048_576;
    t.file.inviaFile(fileDi(40_000));
    t.testo({ k: 'ok' });
    await attesa();
    t.testo({ k: 'ok' });
    await attesa();
    expect(t.canale.sequenza()).toHaveLength(1); // only the offer
    t.canale.bufferedAmount = 262_144;
    t.canale.dispatchEvent(new Event('bufferedamountlow'));
    await fineStream();
    expect(t.canale.sequenza().slice(1)).toEqual([16_384, 16_384, 7_232, { k: 'fine' }]);
  });

  it('the channel closing during the pause ends the send and frees the next one', async () => {
    t.canale.bufferedAmount = 2_000_000;
    t.file.inviaFile(fileDi(40_000));
    t.testo({ k: 'ok' });
    await attesa();
    const canale = t.canale;
    canale.chiudi(); // the close event alone wakes the waiting stream
    await fineStream();
    expect(canale.sequenza()).toHaveLength(1); // no piece, and no "stop" on a closed channel
    expect(t.righe.at(-1)).toBe('invio interrotto: Error: canale chiuso');
    expect(t.righe.filter((r) => r.startsWith('invio interrotto'))).toHaveLength(1);

    t.nuovoCanale(new CanaleFinto());
    t.file.inviaFile(fileDi(10));
    expect(t.canale.controllo()).toEqual([{ k: 'off', nome: 'x.bin', byte: 10 }]);
  });

  it('an unreadable file sends "stop" with the error text', async () => {
    const rotto = {
      name: 'rotto.bin',
      size: 20_000,
      slice: () => ({ arrayBuffer: () => Promise.reject(new Error('file illeggibile')) }) as Blob,
    };
    t.file.inviaFile(rotto);
    t.testo({ k: 'ok' });
    await fineStream();
    expect(t.canale.controllo().at(-1)).toEqual({ k: 'stop', motivo: 'Error: file illeggibile' });
    expect(t.righe.at(-1)).toBe('invio interrotto: Error: file illeggibile');
  });

  it.each([
    [{ k: 'no' }, "l'operatore ha rifiutato: senza motivo"],
    [{ k: 'no', motivo: 'non ora' }, "l'operatore ha rifiutato: non ora"],
  ])('%j ends the offer', (risposta, riga) => {
    t.file.inviaFile(fileDi(10));
    t.testo(risposta);
    expect(t.righe.at(-1)).toBe(riga);
    expect(t.file.invioInCorso).toBe(false);
  });

  it('a pending offer is forgotten when its channel closes', () => {
    t.file.inviaFile(fileDi(10, 'uno.bin'));
    const canale = t.canale;
    canale.chiudi();
    t.nuovoCanale(new CanaleFinto());
    t.file.chiusuraCanale(canale);
    expect(t.righe.at(-1)).toBe('invio interrotto: canale chiuso');
    t.file.inviaFile(fileDi(10, 'due.bin'));
    expect(t.canale.controllo()).toEqual([{ k: 'off', nome: 'due.bin', byte: 10 }]);
  });

  it('one offer at a time; a pending offer is forgotten at teardown', () => {
    t.file.inviaFile(fileDi(10, 'uno.bin'));
    t.file.inviaFile(fileDi(10, 'due.bin'));
    expect(t.righe.at(-1)).toBe('un invio e gia in corso');
    expect(t.canale.controllo()).toHaveLength(1);

    t.file.interrompiTutto('sessione chiusa');
    expect(t.righe.at(-1)).toBe('invio interrotto: sessione chiusa');
    t.testo({ k: 'ok' }); // an answer to the forgotten offer starts nothing
    t.file.inviaFile(fileDi(10, 'tre.bin'));
    expect(t.canale.controllo().map((m) => m.nome)).toEqual(['uno.bin', 'tre.bin']);
  });

  it('a file chosen while no channel is open is not offered and blocks nothing', () => {
    t.nuovoCanale(null);
    t.file.inviaFile(fileDi(10));
    expect(t.righe.at(-1)).toBe('invio interrotto: canale chiuso');
    expect(t.file.invioInCorso).toBe(false);
  });

  it('the request ends with the operator who asked: teardown, or its channel closing', () => {
    for (const fine of ['teardown', 'canale'] as const) {
      t.testo({ k: 'pick' });
      expect(box.hidden).toBe(false);
      const canale = t.canale;
      if (fine === 'teardown') {
        t.file.interrompiTutto('sessione chiusa');
        expect(t.righe.at(-1)).toBe('richiesta di file decaduta: sessione chiusa');
      } else {
        canale.chiudi();
        t.file.chiusuraCanale(canale);
        expect(t.righe.at(-1)).toBe('richiesta di file decaduta: canale chiuso');
      }
      expect(box.hidden).toBe(true);
      expect(t.file.richiestaInAttesa).toBe(false);

      // A file chosen in a picker left open goes to nobody, not to the next operator.
      t.nuovoCanale(new CanaleFinto());
      scegli(fileDi(10));
      expect(t.canale.inviati).toEqual([]);
      expect(t.righe.at(-1)).toBe('file scelto dopo la fine della richiesta: non inviato');
      expect(t.file.invioInCorso).toBe(false);
    }
  });

  it("a replaced channel's late close leaves the new operator's request alone", () => {
    const vecchio = t.canale;
    t.nuovoCanale(new CanaleFinto());
    t.testo({ k: 'pick' });
    vecchio.chiudi();
    t.file.chiusuraCanale(vecchio);
    expect(box.hidden).toBe(false);
    scegli(fileDi(10));
    expect(t.canale.controllo()).toEqual([{ k: 'off', nome: 'x.bin', byte: 10 }]);
  });

  it('"Rifiuta" hides the request and answers "no"', () => {
    t.testo({ k: 'pick' });
    document.getElementById('file-deny')?.dispatchEvent(new Event('click'));
    expect(box.hidden).toBe(true);
    expect(t.canale.controllo()).toEqual([{ k: 'no', motivo: 'richiesta rifiutata sul client' }]);
    expect(t.righe.at(-1)).toBe('richiesta di file rifiutata');
  });
});
