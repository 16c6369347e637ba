import { describe, expect, test } from 'vitest';
import {
  classificaErroreCattura,
  descriviMonitor,
  erroreSorgenteSbagliata,
  fpsDaMeta,
  indirizzoCanaleFrame,
  larghezzaRichiesta,
  leggiSceltaMonitor,
  MOTIVI,
  posizioneNellElenco,
} from './cattura';

describe('classificaErroreCattura', () => {
  test.each([
    ['the wrong-source mark wins over the name', Object.assign(erroreSorgenteSbagliata('x'), { name: 'NotAllowedError' }), 'sorgente-sbagliata'],
    ['cancelled picker or denied permission', new DOMException('Permission denied', 'NotAllowedError'), 'annullato'],
    ['no source', new DOMException('', 'NotFoundError'), 'non-supportato'],
    ['not supported', new DOMException('', 'NotSupportedError'), 'non-supportato'],
    ['a plain object with a name', { name: 'NotAllowedError' }, 'annullato'],
    ['a source that cannot be read', new DOMException('', 'NotReadableError'), 'altro'],
    ['a plain error', new Error('boom'), 'altro'],
    ['a host text', 'host non disponibile', 'altro'],
    ['nothing', undefined, 'altro'],
    ['a mark that is not true', Object.assign(new Error('x'), { sorgenteSbagliata: 'si' }), 'altro'],
  ])('%s', (_caso, errore, classe) => {
    expect(classificaErroreCattura(errore)).toBe(classe);
  });

  test('every class has its text', () => {
    expect(MOTIVI).toEqual({
      annullato: 'selezione dello schermo non completata',
      'sorgente-sbagliata': 'condivisa una sorgente che il controllo remoto non raggiunge',
      'non-supportato': 'cattura nativa non disponibile su questo sistema',
      altro: 'errore imprevisto della cattura nativa',
    });
  });
});

test.each([
  [{ name: 'DELL P2419H', width: 1920, height: 1080, primary: true }, 'DELL P2419H — 1920x1080 (principale)'],
  [{ name: 'Unknown Monitor 65537', width: 1080, height: 1920, primary: false }, 'Unknown Monitor 65537 — 1080x1920'],
  [{ name: '', width: 2560, height: 1440, primary: false }, 'Schermo senza nome — 2560x1440'],
  [{ width: 1366, height: 768, primary: true } as never, 'Schermo senza nome — 1366x768 (principale)'],
])('descriviMonitor %#', (monitor, etichetta) => {
  expect(descriviMonitor(monitor)).toBe(etichetta);
});

test('a candidate is found in the full list by its rectangle, not by name or flags', () => {
  const a = { x: 0, y: 0, width: 1920, height: 1080, name: 'A', primary: true, matched: false };
  const b = { x: 1920, y: 0, width: 1920, height: 1080, name: 'B', primary: false, matched: false };
  expect(posizioneNellElenco({ ...b, name: 'altro', matched: true }, [a, b])).toBe(1);
  expect(posizioneNellElenco({ ...a, matched: true }, [a, b, a])).toBe(0);
  expect(posizioneNellElenco({ ...a, y: 1 }, [a, b])).toBe(-1);
});

test('a malformed selection answer reads as no monitor', () => {
  for (const risposta of [null, 'testo', [], { scelto: 5, candidati: 'x' }]) {
    expect(leggiSceltaMonitor(risposta)).toEqual({ scelto: null, candidati: [], tutti: [] });
  }
});

test.each([
  [{ mode: 'fit', w: 1024 }, 1024],
  [{ mode: 'fit', w: 1023.5 }, 1024],
  [{ mode: 'fit', w: '1600' }, 1600],
  [{ mode: 'fit', w: 0 }, 1280],
  [{ mode: 'fit' }, 1280],
  [{ mode: 'fit', w: 'largo' }, 1280],
  [{ w: Infinity }, 1280],
  [{ mode: 'native', w: 1024 }, 0],
])('larghezzaRichiesta %j', (msg, larghezza) => {
  expect(larghezzaRichiesta(msg)).toBe(larghezza);
});

test('meta fps: 12 when missing, 0 or not a number', () => {
  expect([fpsDaMeta(12), fpsDaMeta(30), fpsDaMeta(0), fpsDaMeta(undefined), fpsDaMeta('12'), fpsDaMeta(-5)]).toEqual([
    12, 30, 12, 12, 12, 12,
  ]);
});

test('the frame-channel token travels URL-encoded', () => {
  expect(indirizzoCanaleFrame(9911, 'a'.repeat(64))).toBe(`ws://127.0.0.1:9911/?t=${'a'.repeat(64)}`);
  expect(indirizzoCanaleFrame(9911, 'a&t=b c')).toBe('ws://127.0.0.1:9911/?t=a%26t%3Db%20c');
});
