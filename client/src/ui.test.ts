import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadPage, logLines, settle, status, text } from './fakes/page';
import { LOG_MAX, errorText, installSessionFrame, log, logText, prependLine, setStatus } from './ui';

beforeEach(() => {
  loadPage();
});
afterEach(() => {
  vi.restoreAllMocks();
});

describe('status line', () => {
  test('sets text and kind, warn by default; the frame follows the kind "ok" only', async () => {
    installSessionFrame();
    const frame = () => document.body.classList.contains('session-active');
    const steps: [string, 'warn' | 'ok' | 'err' | undefined, boolean][] = [
      ['Operatore connesso', 'ok', true],
      ['Sessione attiva', 'ok', true],
      ['In attesa dell’operatore…', undefined, false],
      ['Sessione attiva', 'ok', true],
      ['Signaling disconnesso', 'err', false],
    ];
    for (const [message, kind, framed] of steps) {
      setStatus(message, kind);
      await settle();
      expect(status()).toEqual({ text: message, kind: kind ?? 'warn' });
      expect(frame()).toBe(framed);
    }
  });
});

describe('log', () => {
  test('puts each line on top with its time of day and copies it to the console', () => {
    const console = vi.spyOn(globalThis.console, 'log').mockImplementation(() => undefined);
    log('primo');
    log('secondo', 2, { a: 1 }, undefined, [true]);
    expect(logLines()).toEqual(['secondo 2 {"a":1}  [true]', 'primo']);
    expect(text('log')).toMatch(/^[^\n]*\d[^\n]* {2}secondo 2/);
    expect(console).toHaveBeenLastCalledWith('[client]', 'secondo', 2, { a: 1 }, undefined, [true]);
  });

  test('keeps at most 8000 characters, cutting the oldest text', () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    for (let i = 0; i < 400; i++) log(`riga ${i} ${'x'.repeat(30)}`);
    const panel = text('log');
    expect(panel).toHaveLength(LOG_MAX);
    expect(logLines()[0]).toBe(`riga 399 ${'x'.repeat(30)}`);
    expect(panel).not.toContain('riga 0 ');
  });

  test('a cut never leaves half a surrogate pair', () => {
    // "riga\n" + 6 × "a" is 11 code units; the emoji takes units 12 and 13.
    const previous = `${'a'.repeat(6)}😀tail`;
    expect(prependLine('riga', previous, 12)).toBe('riga\naaaaaa');
    expect(prependLine('riga', previous, 13)).toBe('riga\naaaaaa😀');
    expect(prependLine('riga', 'ok', 100)).toBe('riga\nok');
  });

  test('values become text: strings as they are, others as JSON, nothing for undefined', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect([logText('a b'), logText(12), logText(null), logText(undefined), logText({ x: [1] })]).toEqual([
      'a b',
      '12',
      'null',
      '',
      '{"x":[1]}',
    ]);
    expect(logText(cyclic)).toBe('[object Object]');
  });

  test('error texts come from errors and from host rejections', () => {
    expect(errorText(new Error('guasto'))).toBe('guasto');
    expect(errorText('apertura fallita: accesso negato')).toBe('apertura fallita: accesso negato');
    expect(errorText(new DOMException('annullato', 'AbortError'))).toBe('annullato');
  });
});
