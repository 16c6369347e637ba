import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { aperturaCanaleByte, CanaleByte, indirizzoCanaleByte, MOTIVO_CANALE_BYTE_CHIUSO } from './canale-byte';
import { SocketByteFinto } from './fakes/socket-byte';

const URL_CANALE = 'ws://127.0.0.1:9911/file?t=abc';
const attesa = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

/** Settles as "ok", or as the rejection's text; "pending" while it has not settled. */
function esito(p: Promise<unknown>): { valore: string } {
  const e = { valore: 'pending' };
  p.then(
    () => (e.valore = 'ok'),
    (err: unknown) => (e.valore = err instanceof Error ? err.message : String(err)),
  );
  return e;
}

async function aperto(): Promise<{ canale: CanaleByte; socket: SocketByteFinto }> {
  const apertura = CanaleByte.apri(URL_CANALE, SocketByteFinto);
  const socket = SocketByteFinto.ultimo();
  socket.saluta();
  return { canale: await apertura, socket };
}

beforeEach(() => {
  SocketByteFinto.istanze = [];
});

afterEach(() => {
  vi.useRealTimers();
});

describe('CanaleByte', () => {
  it('waits for the greeting; then each answer settles the oldest batch, an error only its own', async () => {
    const apertura = CanaleByte.apri(URL_CANALE, SocketByteFinto);
    const socket = SocketByteFinto.ultimo();
    expect(socket.url).toBe(URL_CANALE);
    expect(socket.binaryType).toBe('arraybuffer');
    const prima = esito(apertura);
    await attesa();
    expect(prima.valore).toBe('pending'); // nothing can be written before the greeting
    socket.saluta();
    const canale = await apertura;

    const lotti = [Uint8Array.of(1, 2, 3), new Uint8Array(10).subarray(2, 6), Uint8Array.of(9)];
    const esiti = lotti.map((b) => esito(canale.scrivi(b)));
    expect(socket.inviati.map((b) => b.length)).toEqual([3, 4, 1]); // a view sends only its own bytes
    socket.rispondiScritto(3);
    socket.rispondi({ type: 'errore', testo: 'superato il tetto di dimensione' });
    await attesa();
    expect(esiti.map((e) => e.valore)).toEqual(['ok', 'superato il tetto di dimensione', 'pending']);
    socket.rispondiScritto(1);
    await attesa();
    expect(esiti[2].valore).toBe('ok');
    expect(socket.chiusoDallaPagina).toBe(false);
  });

  it.each([
    ['another message first', (s: SocketByteFinto) => s.rispondi({ type: 'meta', fps: 12 }), 'il computer non offre il canale dei byte'],
    ['a binary message first', (s: SocketByteFinto) => s.rispondi(new ArrayBuffer(4)), 'il computer non offre il canale dei byte'],
    ['text that is not JSON', (s: SocketByteFinto) => s.rispondi('ciao'), 'il computer non offre il canale dei byte'],
    ['a refused connection', (s: SocketByteFinto) => s.fallisci(), 'connessione non riuscita'],
    ['a close', (s: SocketByteFinto) => s.chiudiDalComputer(), 'connessione chiusa'],
  ])('%s instead of the greeting: fails with its reason and closes', async (_caso, primo, motivo) => {
    const apertura = CanaleByte.apri(URL_CANALE, SocketByteFinto);
    const socket = SocketByteFinto.ultimo();
    primo(socket);
    await expect(apertura).rejects.toThrow(motivo);
    expect(socket.inviati).toEqual([]);
    socket.saluta(); // too late
    await attesa();
  });

  it('no greeting within 2000 ms from the construction: fails and closes', async () => {
    vi.useFakeTimers();
    const apertura = CanaleByte.apri(URL_CANALE, SocketByteFinto);
    const e = esito(apertura);
    await vi.advanceTimersByTimeAsync(1999);
    expect(e.valore).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(e.valore).toBe('nessun saluto entro 2000 ms');
    expect(SocketByteFinto.ultimo().chiusoDallaPagina).toBe(true);
  });

  it('a socket that cannot be made fails the opening', async () => {
    class Rotto extends SocketByteFinto {
      constructor(url: string) {
        super(url);
        throw new SyntaxError('indirizzo non valido');
      }
    }
    await expect(CanaleByte.apri('ws://x', Rotto)).rejects.toThrow('indirizzo non valido');
  });

  it.each([
    ['the host closing', (s: SocketByteFinto) => s.chiudiDalComputer(), false],
    ['an error', (s: SocketByteFinto) => s.fallisci(), true],
    ['a wrong byte count', (s: SocketByteFinto) => s.rispondiScritto(2), true],
    ['an unreadable answer', (s: SocketByteFinto) => s.rispondi('{"type":'), true],
    ['an unknown answer', (s: SocketByteFinto) => s.rispondi({ type: 'meta' }), true],
    ['an error without a text', (s: SocketByteFinto) => s.rispondi({ type: 'errore' }), true],
    ['a binary answer', (s: SocketByteFinto) => s.rispondi(new ArrayBuffer(1)), true],
    ['the page closing', (_s: SocketByteFinto, c: CanaleByte) => c.chiudi(), true],
  ])('%s fails every waiting batch and every later one', async (_caso, evento, chiusoDallaPagina) => {
    const { canale, socket } = await aperto();
    const esiti = [esito(canale.scrivi(Uint8Array.of(1))), esito(canale.scrivi(Uint8Array.of(2)))];
    evento(socket, canale);
    await attesa();
    expect(esiti.map((e) => e.valore)).toEqual([MOTIVO_CANALE_BYTE_CHIUSO, MOTIVO_CANALE_BYTE_CHIUSO]);
    expect(socket.chiusoDallaPagina).toBe(chiusoDallaPagina);
    await expect(canale.scrivi(Uint8Array.of(3))).rejects.toBe(MOTIVO_CANALE_BYTE_CHIUSO);
    expect(socket.inviati).toHaveLength(2);
  });

  it('an answer while no batch waits breaks the connection', async () => {
    const { canale, socket } = await aperto();
    socket.rispondiScritto(1);
    expect(socket.chiusoDallaPagina).toBe(true);
    await expect(canale.scrivi(Uint8Array.of(1))).rejects.toBe(MOTIVO_CANALE_BYTE_CHIUSO);
  });
});

describe('aperturaCanaleByte', () => {
  function prepara(risposte: Partial<Record<string, () => Promise<unknown>>>, attesaMs = 20) {
    const chiamate: string[] = [];
    const righe: string[] = [];
    const apri = aperturaCanaleByte({
      invoke: (cmd) => {
        chiamate.push(cmd);
        return risposte[cmd]?.() ?? Promise.resolve(null);
      },
      log: (...v: unknown[]) => void righe.push(v.join(' ')),
      Socket: SocketByteFinto,
      attesaMs,
    });
    return { apri, chiamate, righe };
  }

  it('asks port and token together and connects to /file with the token encoded', async () => {
    let porta: (v: unknown) => void = () => {};
    const t = prepara({
      frame_port: () => new Promise((r) => (porta = r)),
      frame_token: () => Promise.resolve('a&t=b c'),
    }, 2000);
    const apertura = t.apri();
    expect(t.chiamate).toEqual(['frame_port', 'frame_token']);
    porta(9911);
    await vi.waitFor(() => expect(SocketByteFinto.istanze).toHaveLength(1));
    expect(SocketByteFinto.ultimo().url).toBe('ws://127.0.0.1:9911/file?t=a%26t%3Db%20c');
    expect(indirizzoCanaleByte(9911, 'a&t=b c')).toBe(SocketByteFinto.ultimo().url);
    SocketByteFinto.ultimo().saluta();
    expect(await apertura).toBeInstanceOf(CanaleByte);
    expect(t.righe).toEqual([]);
  });

  it.each([
    {
      caso: 'a host that does not greet',
      risposte: { frame_port: () => Promise.resolve(9911), frame_token: () => Promise.resolve('abc') },
      socket: true,
      riga: 'canale dei byte non disponibile: nessun saluto entro 20 ms',
    },
    {
      caso: 'a failed frame_port',
      risposte: { frame_port: () => Promise.reject('canale frame non disponibile') },
      socket: false,
      riga: 'canale dei byte non disponibile: canale frame non disponibile',
    },
    {
      caso: 'a port that is not one',
      risposte: { frame_port: () => Promise.resolve(null), frame_token: () => Promise.resolve('abc') },
      socket: false,
      riga: 'canale dei byte non disponibile: porta o token del computer non validi',
    },
  ])('$caso: null, one log line, and no further try', async ({ risposte, socket, riga }) => {
    const t = prepara(risposte);
    expect(await t.apri()).toBeNull();
    expect(SocketByteFinto.istanze).toHaveLength(socket ? 1 : 0);
    if (socket) expect(SocketByteFinto.ultimo().chiusoDallaPagina).toBe(true);
    const chiamate = t.chiamate.length;
    expect(await t.apri()).toBeNull();
    expect(t.chiamate).toHaveLength(chiamate);
    expect(SocketByteFinto.istanze).toHaveLength(socket ? 1 : 0);
    expect(t.righe).toEqual([riga]);
  });
});
