import { afterEach, describe, expect, it, vi } from 'vitest';
import { Operatore } from './operatore';

interface Chiamata {
  cmd: string;
  args: Record<string, unknown>;
}

function prepara(consenso: boolean, risposte: Record<string, () => Promise<unknown>> = {}) {
  const chiamate: Chiamata[] = [];
  const righe: string[] = [];
  const inviati: Record<string, unknown>[] = [];
  const casella = document.createElement('input');
  casella.type = 'checkbox';
  casella.checked = consenso;
  const deps = {
    invoke: (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
      chiamate.push({ cmd, args });
      return risposte[cmd]?.() ?? Promise.resolve(null);
    },
    log: (...v: unknown[]) => void righe.push(v.join(' ')),
    sendToOperator: (msg: Record<string, unknown>) => void inviati.push(msg),
    applyCaptureConfig: vi.fn(),
    setStatsStreaming: vi.fn(),
  };
  const op = new Operatore(deps, casella);
  const manda = (data: unknown): void => op.onInputMessage({ data });
  return { op, deps, chiamate, righe, inviati, casella, manda };
}

const attesa = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

describe('dispatcher', () => {
  it('without consent only "cfg" and "diag" act; nothing is answered or logged', async () => {
    const t = prepara(false);
    const cfg = { k: 'cfg', mode: 'native', w: 1920 };
    t.manda(JSON.stringify(cfg));
    t.manda('{"k":"diag","on":1}');
    t.manda('{"k":"diag"}');
    t.manda('{"k":"clipget"}');
    t.manda('{"k":"clip","s":"segreto"}');
    t.manda('{"k":"d","b":"l","x":0.5,"y":0.5}');
    await attesa();
    expect(t.deps.applyCaptureConfig).toHaveBeenCalledWith(cfg);
    expect(t.deps.setStatsStreaming.mock.calls).toEqual([[true], [false]]);
    expect(t.chiamate).toEqual([]);
    expect(t.inviati).toEqual([]);
    expect(t.righe).toEqual([]);
  });

  it('drops messages that are not objects with a text "k"', async () => {
    const t = prepara(true);
    const scarti = ['{"k":5,"x":1}', '[{"k":"d"}]', 'ciao', '"d"', 'null', '{}'];
    t.manda(new ArrayBuffer(4));
    for (const data of scarti) t.manda(data);
    await attesa();
    expect(t.chiamate).toEqual([]);
    expect(t.righe).toEqual([]);
  });

  it('with consent hands other kinds whole to inject_input, in order; logs refusals', async () => {
    const errori = ['evento non valido: tasto sconosciuto'];
    const t = prepara(true, {
      inject_input: () => (errori.length ? Promise.reject(errori.shift()) : Promise.resolve(null)),
    });
    t.manda('{"k":"boh","z":[1]}');
    t.manda('{"k":"m","x":0.25,"y":0.75}');
    expect(t.chiamate).toEqual([
      { cmd: 'inject_input', args: { event: { k: 'boh', z: [1] } } },
      { cmd: 'inject_input', args: { event: { k: 'm', x: 0.25, y: 0.75 } } },
    ]);
    await attesa();
    expect(t.righe).toEqual(['inject_input: evento non valido: tasto sconosciuto']);
  });
});

describe('pause for the local user', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('logs and tells the operator once per pause, whatever the answers in between', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(100_000);
    const PAUSA = "[input] in pausa: l'utente sta usando mouse o tastiera";
    // Each step: the time, the host's answer to one event, and how many pauses have been told
    // after it (log lines and operator messages alike).
    const passi: [number, unknown, number][] = [
      [100_000, null, 0],
      [100_010, { pausa: true, ms: 990 }, 1], // a pause starts
      [100_200, { pausa: true, ms: 1000 }, 1], // the user goes on: the same pause, extended
      [101_100, { pausa: true, ms: 100 }, 1], // still within the extended pause
      [101_300, null, 1], // over: an answer is null again
      [101_310, { pausa: true, ms: 1000 }, 2], // the next pause
      [102_400, { pausa: true, ms: 1000 }, 3], // its time passed without a null answer: a new one
      [102_500, { pausa: 'si', ms: 1000 }, 3], // not a pause answer: treated as null
      [102_600, { pausa: true }, 4], // without a usable time: counted as 1000 ms
      [103_000, { pausa: true, ms: -5 }, 4],
    ];
    let risposta: unknown = null;
    const t = prepara(true, { inject_input: () => Promise.resolve(risposta) });
    for (const [ora, r, attese] of passi) {
      vi.setSystemTime(ora);
      risposta = r;
      t.manda('{"k":"m","x":0.5,"y":0.5}');
      await vi.advanceTimersByTimeAsync(0);
      expect(t.righe.filter((l) => l === PAUSA).length, `at ${ora}`).toBe(attese);
      expect(t.inviati.length, `at ${ora}`).toBe(attese);
    }
    expect(t.righe).toEqual(Array(4).fill(PAUSA));
    expect(t.inviati).toEqual([
      { k: 'pausa', ms: 990 },
      { k: 'pausa', ms: 1000 },
      { k: 'pausa', ms: 1000 },
      { k: 'pausa', ms: 1000 },
    ]);
    // Every event still went to the host: the host is the one that drops them.
    expect(t.chiamate.length).toBe(passi.length);
  });
});

describe('clipboard', () => {
  const INVIATI = "appunti inviati all'operatore";
  const RICEVUTI = "appunti ricevuti dall'operatore";

  it.each([
    [{ s: 'ciao', tronc: false }, { s: 'ciao', tronc: false }, `${INVIATI} (4 caratteri)`],
    [{ s: '😀', tronc: 0 }, { s: '😀', tronc: false }, `${INVIATI} (1 caratteri)`],
    [
      { s: 'a😀b', tronc: true },
      { s: 'a😀b', tronc: true },
      `${INVIATI} (3 caratteri, troncati)`,
    ],
    [{ s: '', tronc: false }, { s: '', tronc: false }, 'appunti vuoti: inviata una risposta vuota'],
  ])('"clipget" reading %j answers %j', async (letti, risposta, riga) => {
    const t = prepara(true, { leggi_appunti: () => Promise.resolve(letti) });
    t.manda('{"k":"clipget"}');
    await attesa();
    expect(t.inviati).toEqual([{ k: 'clip', ...risposta }]);
    expect(t.righe).toEqual([riga]);
  });

  it('a failed read still answers, empty and not cut', async () => {
    const rifiuto = () => Promise.reject('controllo remoto non concesso');
    const t = prepara(true, { leggi_appunti: rifiuto });
    t.manda('{"k":"clipget"}');
    await attesa();
    expect(t.inviati).toEqual([{ k: 'clip', s: '', tronc: false }]);
    expect(t.righe).toEqual(['lettura appunti fallita: controllo remoto non concesso']);
  });

  it.each([
    ['{"k":"clip","s":"héllo 👋"}', 'héllo 👋', `${RICEVUTI} (7 caratteri)`],
    ['{"k":"clip"}', '', `${RICEVUTI} (0 caratteri)`],
    ['{"k":"clip","s":42}', '', `${RICEVUTI} (0 caratteri)`],
  ])('%s writes %j', async (data, testo, riga) => {
    const t = prepara(true);
    t.manda(data);
    await attesa();
    expect(t.chiamate).toEqual([{ cmd: 'scrivi_appunti', args: { testo } }]);
    expect(t.righe).toEqual([riga]);
    expect(t.inviati).toEqual([]);
  });

  it('a failed write is only logged', async () => {
    const t = prepara(true, { scrivi_appunti: () => Promise.reject('appunti non disponibili') });
    t.manda('{"k":"clip","s":"x"}');
    await attesa();
    expect(t.righe).toEqual(['scrittura appunti fallita: appunti non disponibili']);
    expect(t.inviati).toEqual([]);
  });
});

describe('consent', () => {
  it('ticking and unticking set the host switch and log once it holds', async () => {
    const t = prepara(false);
    t.op.collegaConsenso();
    t.casella.checked = true;
    t.casella.dispatchEvent(new Event('change'));
    await attesa();
    t.casella.checked = false;
    t.casella.dispatchEvent(new Event('change'));
    await attesa();
    expect(t.chiamate).toEqual([
      { cmd: 'set_control_enabled', args: { enabled: true } },
      { cmd: 'set_control_enabled', args: { enabled: false } },
    ]);
    expect(t.righe).toEqual(['controllo remoto concesso', 'controllo remoto revocato']);
  });

  it('a failed switch leaves the box as the user set it and logs nothing', async () => {
    const t = prepara(false, { set_control_enabled: () => Promise.reject('stato non leggibile') });
    t.op.collegaConsenso();
    t.casella.checked = true;
    t.casella.dispatchEvent(new Event('change'));
    await attesa();
    expect(t.casella.checked).toBe(true);
    expect(t.righe).toEqual([]);
  });

  it('revokeControl unticks silently, switches control off and closes the gate', async () => {
    const t = prepara(true, { set_control_enabled: () => Promise.reject('errore') });
    t.op.collegaConsenso();
    t.op.revokeControl();
    await attesa();
    expect(t.casella.checked).toBe(false);
    expect(t.op.isConsentGiven()).toBe(false);
    expect(t.chiamate).toEqual([{ cmd: 'set_control_enabled', args: { enabled: false } }]);
    expect(t.righe).toEqual([]);
    t.manda('{"k":"d","b":"l","x":0,"y":0}');
    expect(t.chiamate).toHaveLength(1);
  });
});

describe('consent state to the operator', () => {
  const CONCESSO = { k: 'consenso', concesso: true };
  const NEGATO = { k: 'consenso', concesso: false };

  it('each change of the box tells the operator at once, even if the host switch fails', async () => {
    const t = prepara(false, { set_control_enabled: () => Promise.reject('errore') });
    t.op.collegaConsenso();
    t.casella.checked = true;
    t.casella.dispatchEvent(new Event('change'));
    expect(t.inviati).toEqual([CONCESSO]);
    t.casella.checked = false;
    t.casella.dispatchEvent(new Event('change'));
    await attesa();
    expect(t.inviati).toEqual([CONCESSO, NEGATO]);
  });

  it('revokeControl tells the operator that control is no longer granted', () => {
    const t = prepara(true);
    t.op.revokeControl();
    expect(t.inviati).toEqual([NEGATO]);
  });

  it('annunciaConsenso sends the current state, for an operator that joins again', () => {
    const t = prepara(true);
    t.op.annunciaConsenso();
    t.casella.checked = false;
    t.op.annunciaConsenso();
    expect(t.inviati).toEqual([CONCESSO, NEGATO]);
  });
});
