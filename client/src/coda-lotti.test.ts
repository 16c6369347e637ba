import { describe, expect, it } from 'vitest';
import { CodaLotti, MOTIVO_HOST_IN_RITARDO } from './coda-lotti';

interface Scrittura {
  blocco: number[];
  resolve(v?: unknown): void;
  reject(e: unknown): void;
}

/** Batches of 4 bytes, 2 in flight, 16 bytes held at most; every write waits to be settled. */
function prepara() {
  const scritture: Scrittura[] = [];
  const fallimenti: string[] = [];
  const coda = new CodaLotti(
    {
      scrivi: (blocco) =>
        new Promise((resolve, reject) => void scritture.push({ blocco: [...blocco], resolve, reject })),
      fallita: (testo) => void fallimenti.push(testo),
    },
    { lotto: 4, inVolo: 2, maxTrattenuti: 16 },
  );
  const pezzo = (...b: number[]): void => coda.aggiungi(Uint8Array.from(b));
  return { coda, scritture, fallimenti, pezzo };
}

const attesa = (): Promise<void> => new Promise((r) => setTimeout(r, 0));

describe('CodaLotti', () => {
  it('hands batches over in arrival order, never more than the limit in flight', async () => {
    const t = prepara();
    for (let i = 0; i < 14; i += 2) t.pezzo(i, i + 1); // 3 full batches and half of one
    expect(t.scritture.map((s) => s.blocco)).toEqual([
      [0, 1, 2, 3],
      [4, 5, 6, 7],
    ]);
    expect(t.coda.byteTrattenuti).toBe(14);

    let chiusa: boolean | undefined;
    void t.coda.chiudi().then((v) => (chiusa = v));
    t.pezzo(99); // after the end: ignored
    await attesa();
    expect(chiusa).toBeUndefined(); // two batches still wait for room

    t.scritture[1].resolve(); // answers may come in any order; room is room
    await attesa();
    expect(t.scritture.map((s) => s.blocco).slice(2)).toEqual([[8, 9, 10, 11]]);
    expect(chiusa).toBeUndefined();
    t.scritture[0].resolve();
    await attesa();
    // The last, partial batch went out; the close waits for every answer.
    expect(t.scritture.map((s) => s.blocco).slice(3)).toEqual([[12, 13]]);
    t.scritture[3].resolve();
    await attesa();
    expect(chiusa).toBeUndefined(); // the third batch is still unanswered
    t.scritture[2].resolve();
    await attesa();
    expect(chiusa).toBe(true);
    expect(t.fallimenti).toEqual([]);
  });

  it('a piece larger than a batch goes whole, and a batch may exceed the size by a piece', () => {
    const t = prepara();
    t.pezzo(1, 2, 3);
    t.pezzo(4, 5, 6);
    t.pezzo(7, 8, 9, 10, 11);
    expect(t.scritture.map((s) => s.blocco)).toEqual([
      [1, 2, 3, 4, 5, 6],
      [7, 8, 9, 10, 11],
    ]);
  });

  it('a host falling behind by more than the cap fails once; nothing more is written', async () => {
    const t = prepara();
    for (let i = 0; i < 16; i++) t.pezzo(i); // 16 bytes held: at the cap, not above
    expect(t.fallimenti).toEqual([]);
    expect(t.scritture).toHaveLength(2);
    t.pezzo(16);
    t.pezzo(17);
    expect(t.fallimenti).toEqual([MOTIVO_HOST_IN_RITARDO]);
    expect(t.coda.byteTrattenuti).toBe(0);
    t.scritture[0].resolve();
    t.scritture[1].resolve();
    await attesa();
    expect(t.scritture).toHaveLength(2);
    expect(await t.coda.chiudi()).toBe(false);
  });

  it('answers free room: a steady host never reaches the cap', async () => {
    const t = prepara();
    for (let i = 0; i < 100; i++) {
      t.pezzo(i);
      for (const s of t.scritture) s.resolve();
      await attesa();
    }
    expect(t.fallimenti).toEqual([]);
    expect(t.scritture).toHaveLength(25);
    expect(t.scritture.flatMap((s) => s.blocco)).toEqual(Array.from({ length: 100 }, (_, i) => i));
  });

  it.each([
    ['a rejected write', (s: Scrittura) => s.reject('scrittura fallita: disco pieno'), 'scrittura fallita: disco pieno'],
    ['an Error', (s: Scrittura) => s.reject(new Error('x')), 'x'],
  ])('%s fails once, drops the waiting batches and ends a pending close', async (_caso, fallisci, testo) => {
    const t = prepara();
    for (let i = 0; i < 12; i++) t.pezzo(i);
    const chiusa = t.coda.chiudi();
    fallisci(t.scritture[0]);
    t.scritture[1].reject('nessun trasferimento aperto');
    expect(await chiusa).toBe(false);
    expect(t.fallimenti).toEqual([testo]);
    expect(t.scritture).toHaveLength(2);
  });

  it('a batch failing after the last one went out still fails the close', async () => {
    const t = prepara();
    t.pezzo(1, 2, 3, 4);
    t.pezzo(5);
    const chiusa = t.coda.chiudi();
    t.scritture[1].resolve();
    await attesa();
    t.scritture[0].reject('scrittura fallita: disco pieno');
    expect(await chiusa).toBe(false);
    expect(t.fallimenti).toEqual(['scrittura fallita: disco pieno']);
  });

  it('a write that throws counts as failed', async () => {
    const fallimenti: string[] = [];
    const coda = new CodaLotti(
      {
        scrivi: () => {
          throw new Error('host non disponibile');
        },
        fallita: (testo) => void fallimenti.push(testo),
      },
      { lotto: 1, inVolo: 2, maxTrattenuti: 16 },
    );
    coda.aggiungi(Uint8Array.of(1));
    await attesa();
    expect(fallimenti).toEqual(['host non disponibile']);
  });

  it('dropped: late answers and failures are ignored, a close resolves false', async () => {
    const t = prepara();
    for (let i = 0; i < 12; i++) t.pezzo(i);
    t.coda.scarta();
    t.scritture[0].reject('nessun trasferimento aperto');
    t.scritture[1].resolve();
    await attesa();
    expect(t.fallimenti).toEqual([]);
    expect(t.scritture).toHaveLength(2);
    expect(await t.coda.chiudi()).toBe(false);
  });

  it('closing with nothing held resolves at once', async () => {
    const t = prepara();
    expect(await t.coda.chiudi()).toBe(true);
    expect(t.scritture).toEqual([]);
  });
});
