// Who is assisting: the operator's name from the signaling service, cleaned, and the line that shows it.
import { describe, expect, test } from 'vitest';
import { ChiAssiste, MAX_NOME, nomeOperatore, pulisciNome } from './chi-assiste';

const lungo = 'a'.repeat(500);

describe('nomeOperatore', () => {
  test.each([
    { what: 'a name', operatorName: 'Mario Rossi', helpdeskName: undefined, expected: 'Mario Rossi' },
    {
      what: 'a name and a helpdesk',
      operatorName: 'Mario Rossi',
      helpdeskName: 'Assistenza Rossi Srl',
      expected: 'Mario Rossi (Assistenza Rossi Srl)',
    },
    {
      what: 'direction marks, overrides, isolates and control characters',
      operatorName: '\u202EMario\u202C \u2066Rossi\u2069\u200E\u200F\u061C\u202A\u202B\u202D\u2067\u2068\u0000\u0007\u001B\u007F\u0085\u009F',
      helpdeskName: 'Assistenza\n\r\t Rossi\u2028\u2029',
      expected: 'Mario Rossi (Assistenza Rossi)',
    },
    { what: 'spaces at the ends', operatorName: '  \u00A0Mario Rossi\u3000 ', helpdeskName: ' ', expected: 'Mario Rossi' },
    {
      what: 'spaces a removed character leaves at the ends',
      operatorName: '\u202E Mario \u0000',
      helpdeskName: '\u2066 \u2069',
      expected: 'Mario',
    },
    { what: '500 characters', operatorName: lungo, helpdeskName: lungo, expected: `${'a'.repeat(80)} (${'a'.repeat(80)})` },
    // Counted in code points: a character outside the basic plane is one, never cut in half.
    { what: 'characters beyond the basic plane', operatorName: '😀'.repeat(100), helpdeskName: null, expected: '😀'.repeat(80) },
    { what: 'lone surrogates', operatorName: 'Ma\uD800rio\uDC00', helpdeskName: undefined, expected: 'Mario' },
    { what: 'markup, kept as text', operatorName: '<b>Mario</b>', helpdeskName: '&amp;', expected: '<b>Mario</b> (&amp;)' },
    { what: 'a number', operatorName: 42, helpdeskName: 'Assistenza', expected: null },
    { what: 'null', operatorName: null, helpdeskName: 'Assistenza', expected: null },
    { what: 'an object', operatorName: { toString: (): string => 'Mario' }, helpdeskName: undefined, expected: null },
    { what: 'a list', operatorName: ['Mario'], helpdeskName: undefined, expected: null },
    { what: 'no name', operatorName: undefined, helpdeskName: undefined, expected: null },
    { what: 'only a helpdesk', operatorName: undefined, helpdeskName: 'Assistenza Rossi Srl', expected: null },
    { what: 'an empty name', operatorName: '', helpdeskName: 'Assistenza', expected: null },
    { what: 'a name of nothing but marks and spaces', operatorName: ' \u202E\u2066 \n', helpdeskName: undefined, expected: null },
    { what: 'a helpdesk that is no text', operatorName: 'Mario', helpdeskName: 7, expected: 'Mario' },
  ])('$what', ({ operatorName, helpdeskName, expected }) => {
    expect(nomeOperatore(operatorName, helpdeskName)).toBe(expected);
  });

  test('a cleaned name comes out of cleaning unchanged, within the limit', () => {
    const nome = pulisciNome(`  \u202E${'ab\u0000'.repeat(60)}😀 `);
    expect(nome).not.toBeNull();
    expect(Array.from(nome ?? '')).toHaveLength(MAX_NOME);
    expect(pulisciNome(nome)).toBe(nome);
  });
});

describe('ChiAssiste', () => {
  function elementi() {
    const riga = document.createElement('p');
    riga.hidden = true;
    const annuncio = document.createElement('div');
    return { riga, annuncio, vista: new ChiAssiste({ riga, annuncio }) };
  }

  test('shows the name as text only, announces it, and hides it again', () => {
    const { riga, annuncio, vista } = elementi();
    vista.mostra('<img src=x onerror=alert(1)> (Assistenza)');
    expect(riga.hidden).toBe(false);
    expect(riga.textContent).toBe('Ti sta assistendo: <img src=x onerror=alert(1)> (Assistenza)');
    expect(riga.children).toHaveLength(0);
    expect(annuncio.textContent).toBe(riga.textContent);
    expect(annuncio.children).toHaveLength(0);

    vista.mostra('Luca Verdi');
    expect(riga.textContent).toBe('Ti sta assistendo: Luca Verdi');
    expect(annuncio.textContent).toBe('Ti sta assistendo: Luca Verdi');

    vista.mostra(null);
    expect(riga.hidden).toBe(true);
    expect(riga.textContent).toBe('');
    expect(annuncio.textContent).toBe('');
  });
});
