// The console panels' logic without a browser: picture geometry, wheel notches, text
// splitting and the file protocol against a fake data channel. Run with: node --test tools/
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { describe, test } from 'node:test';
import { readFileSync } from 'node:fs';
import {
  AccumulatoreRotella,
  areaImmagine,
  avvisoConsenso,
  avvisoPausa,
  azioneTasto,
  bottoniPremuti,
  normalizza,
  spezzaTesto,
  testoConsenso,
  testoPausa,
  testoTastiera,
} from './console/controllo.js';
import { dettaglioErrore, testoErrore, testoStato } from './console/parole.js';
import { oraItaliana } from './console/ora.js';
import { rispostaAppunti } from './console/appunti.js';
import { descriviByte, DIMENSIONE_PEZZO, nomeSicuro, SOGLIA_PAUSA, SOGLIA_RIPRESA, Trasferimenti } from './console/file.js';

describe('posizione sul video', () => {
  test('the picture inside the element, per object-fit', () => {
    const box = { left: 10, top: 20, width: 1000, height: 1000 };
    const cases = [
      // 16:9 in a square: bands above and below
      ['contain', { left: 10, top: 20 + 218.75, width: 1000, height: 562.5 }],
      ['fill', { left: 10, top: 20, width: 1000, height: 1000 }],
      ['cover', { left: 10 - (1777.777 - 1000) / 2, top: 20, width: 1777.777, height: 1000 }],
      ['none', { left: 10 + (1000 - 1920) / 2, top: 20 + (1000 - 1080) / 2, width: 1920, height: 1080 }],
      ['scale-down', { left: 10, top: 20 + 218.75, width: 1000, height: 562.5 }],
    ];
    for (const [fit, atteso] of cases) {
      const a = areaImmagine(box, 1920, 1080, fit);
      for (const k of ['left', 'top', 'width', 'height']) assert.ok(Math.abs(a[k] - atteso[k]) < 0.01, `${fit} ${k}: ${a[k]}`);
    }
    assert.equal(areaImmagine(box, 0, 0), null);
  });

  test('at full size every video pixel maps to the same screen pixel', () => {
    const area = areaImmagine({ left: 5, top: 7, width: 1920, height: 1080 }, 1920, 1080);
    for (const px of [0, 1, 959, 960, 1918, 1919]) {
      const p = normalizza(5 + px + 0.5, 7 + 0.5, area, 1920, 1080);
      // The receiving side lands on round(x × (width − 1)).
      assert.equal(Math.round(p.x * 1919), px);
      assert.equal(Math.round(p.y * 1079), 0);
      assert.ok(p.dentro);
    }
  });

  test('a letterboxed picture: bands are outside and clamp to the edge', () => {
    const box = { left: 0, top: 0, width: 1000, height: 1000 };
    const area = areaImmagine(box, 1920, 1080);
    const sopra = normalizza(500, 100, area, 1920, 1080); // in the top band
    assert.equal(sopra.dentro, false);
    assert.equal(sopra.y, 0);
    const sotto = normalizza(1000, 999, area, 1920, 1080); // bottom-right band
    assert.deepEqual(sotto, { x: 1, y: 1, dentro: false });
    const centro = normalizza(500, 500, area, 1920, 1080);
    assert.ok(centro.dentro && Math.abs(centro.x - 0.5) < 0.001 && Math.abs(centro.y - 0.5) < 0.001);
  });

  test('buttons bit mask', () => {
    assert.deepEqual([...bottoniPremuti(0)], []);
    assert.deepEqual([...bottoniPremuti(1 | 2 | 4)].sort(), ['l', 'm', 'r']);
    assert.deepEqual([...bottoniPremuti(2)], ['r']);
  });
});

test('wheel deltas become whole notches, remainders add up, a reversal drops them', () => {
  const r = new AccumulatoreRotella();
  assert.deepEqual(r.aggiungi(0, 100), { dx: 0, dy: 1 });
  assert.deepEqual(r.aggiungi(0, 40), { dx: 0, dy: 0 });
  assert.deepEqual(r.aggiungi(0, 70), { dx: 0, dy: 1 }); // 40 + 70 = 1.1 notches
  assert.deepEqual(r.aggiungi(0, -50), { dx: 0, dy: 0 }); // reversal: the 0.1 left is dropped
  assert.deepEqual(r.aggiungi(0, -60), { dx: 0, dy: -1 });
  assert.deepEqual(r.aggiungi(-250, 0), { dx: -2, dy: 0 });
  assert.deepEqual(r.aggiungi(0, 3, 1), { dx: 0, dy: 1 }); // three lines
  assert.deepEqual(r.aggiungi(0, 1, 2), { dx: 0, dy: 3 }); // one page
  assert.deepEqual(r.aggiungi(NaN, 0), { dx: 0, dy: 0 });
});

test('text is split at 256 bytes of UTF-8, never inside a character', () => {
  const bytes = (s) => Buffer.byteLength(s, 'utf8');
  const cases = [
    ['a'.repeat(256), [256]],
    ['a'.repeat(300), [256, 44]],
    ['€'.repeat(86), [255, 3]], // 3 bytes each
    ['😀'.repeat(65), [256, 4]], // 4 bytes each, surrogate pairs kept whole
    ['', []],
  ];
  for (const [testo, attesi] of cases) {
    const pezzi = spezzaTesto(testo);
    assert.deepEqual(pezzi.map(bytes), attesi);
    assert.equal(pezzi.join(''), testo);
  }
});

test('the customer\'s pause notices', () => {
  const cases = [
    ['{"k":"pausa","ms":1000}', { ms: 1000 }],
    ['{"k":"pausa","ms":640}', { ms: 640 }],
    ['{"k":"pausa"}', { ms: 1000 }],
    ['{"k":"pausa","ms":"x"}', { ms: 1000 }],
    ['{"k":"pausa","ms":1e12}', { ms: 60000 }],
    ['{"k":"clip","s":"a"}', null],
    ['pausa', null],
    [new ArrayBuffer(2), null],
  ];
  for (const [data, atteso] of cases) assert.deepEqual(avvisoPausa(data), atteso, String(data));
  assert.equal(testoPausa(1000), 'in pausa: il cliente sta usando mouse o tastiera (circa 1 s)');
  assert.equal(testoPausa(640), 'in pausa: il cliente sta usando mouse o tastiera (circa 0,6 s)');
});

test("the customer's consent state", () => {
  assert.equal(avvisoConsenso('{"k":"consenso","concesso":true}'), true);
  assert.equal(avvisoConsenso('{"k":"consenso","concesso":false}'), false);
  for (const altro of ['{"k":"consenso"}', '{"k":"consenso","concesso":1}', '{"k":"pausa","ms":5}', 'x', new ArrayBuffer(2)]) {
    assert.equal(avvisoConsenso(altro), null, String(altro));
  }
  assert.equal(testoConsenso(true), 'Controllo concesso dal cliente');
  assert.equal(testoConsenso(false), 'Controllo non concesso dal cliente');
  assert.match(testoConsenso(null), /non ha comunicato/);
});

test('keys on the video: sent only while the toggle is on; Escape always turns it off', () => {
  for (const codice of ['Tab', 'KeyA', 'Escape', 'Enter']) assert.equal(azioneTasto(codice, false), 'lascia', codice);
  for (const codice of ['Tab', 'KeyA', 'Enter', 'ShiftLeft']) assert.equal(azioneTasto(codice, true), 'invia', codice);
  assert.equal(azioneTasto('Escape', true), 'esci');
  assert.match(testoTastiera(true, 2), /inviata al cliente \(tasti premuti: 2\); Esc per smettere/);
  assert.match(testoTastiera(false, 0), /non inviata/);
});

test('states in plain Italian; unknown values shown as they are', () => {
  const attesi = [
    ['signaling', 'chiuso', 'non collegato'],
    ['signaling', 'in stanza, agente presente', 'collegato, cliente presente'],
    ['pc', 'connected', 'collegata'],
    ['pc', 'failed', 'non riuscita'],
    ['ice', 'checking', 'ricerca di un percorso verso il cliente'],
    ['ice', 'completed', 'collegata'],
    ['input', 'connessione', 'in apertura'],
    ['file', 'aperto', 'aperto'],
    ['pc', 'qualcosa', 'qualcosa'],
    ['errore', 'BAD_PIN: PIN errato', 'BAD_PIN: PIN errato'],
  ];
  for (const [chiave, valore, testo] of attesi) assert.equal(testoStato(chiave, valore), testo, `${chiave}=${valore}`);
  // No English word of the browser's state machine survives.
  const inglesi = /\b(new|checking|connecting|connected|completed|disconnected|failed|closed)\b/;
  for (const valore of ['new', 'checking', 'connecting', 'connected', 'completed', 'disconnected', 'failed', 'closed']) {
    assert.doesNotMatch(testoStato('ice', valore), inglesi);
    assert.doesNotMatch(testoStato('pc', valore), inglesi);
  }
});

test('errors say in plain Italian what to do', () => {
  const base = { signaling: 'in stanza', pc: 'nessuna', ice: 'nessuna', errore: '' };
  assert.equal(testoErrore(base), '');
  assert.equal(testoErrore({ ...base, pc: 'connected' }), '');
  const casi = [
    [{ errore: 'signaling non raggiungibile' }, /server di collegamento non risponde.*premi «Entra»/],
    [{ errore: 'BAD_PIN: PIN errato' }, /PIN non è corretto.*premi «Entra»/],
    [{ errore: 'NO_ROOM: Sessione inesistente' }, /codice.*«Avvia sessione».*«Entra»/],
    [{ errore: 'ROLE_TAKEN: La stanza ha gia un operatore' }, /altro operatore/],
    [{ errore: 'ROOM_LOCKED: Troppi PIN errati: la sessione non accetta operatori' }, /bloccata.*«Avvia sessione»/],
    [{ errore: 'RATE_LIMITED: Troppi tentativi da questo indirizzo, riprova piu tardi' }, /Attendi un minuto.*«Entra»/],
    [{ errore: 'UNAVAILABLE: Servizio momentaneamente non disponibile' }, /occupato.*«Entra»/],
    [{ errore: 'SHUTDOWN: Servizio in arresto' }, /riavviando.*«Entra»/],
    [{ errore: 'BAD_MESSAGE: Messaggio non valido' }, /Ricarica la pagina/],
    [{ errore: 'XYZ: boh' }, /rifiutato la richiesta\. Premi «Entra»/],
    [{ pc: 'failed' }, /non è riuscito.*«Entra»/],
    [{ ice: 'failed' }, /non è riuscito/],
  ];
  for (const [cambi, atteso] of casi) {
    const stato = { ...base, ...cambi };
    const frase = testoErrore(stato);
    assert.match(frase, atteso, JSON.stringify(cambi));
    // The operator reads Italian only: the service's code and words wait in the details.
    assert.doesNotMatch(frase, /[A-Z]{2,}_|XYZ|boh|failed|\w+: /, frase);
    assert.equal(dettaglioErrore(stato), cambi.errore ?? `connessione: ${stato.pc}, percorso di rete: ${stato.ice}`);
  }
  assert.equal(dettaglioErrore(base), '');
});

test('times of the console read hh:mm:ss on the 24-hour clock, whatever the browser speaks', () => {
  const casi = [
    [new Date(2026, 11, 18, 1, 21, 51), '01:21:51'],
    [new Date(2026, 11, 18, 13, 5, 7), '13:05:07'],
    [new Date(2026, 11, 18, 0, 0, 0), '00:00:00'],
    [new Date(2026, 11, 18, 23, 59, 59), '23:59:59'],
  ];
  for (const [quando, atteso] of casi) assert.equal(oraItaliana(quando), atteso);
  assert.match(oraItaliana(), /^\d\d:\d\d:\d\d$/);
});

test('user-visible words of the console say "cliente", never "client"', () => {
  // Markup and strings only: identifiers (clientX, …) and comments are code, not words shown.
  const testi = ['index.html', 'app.js', 'appunti.js', 'controllo.js', 'diagnostica.js', 'file.js', 'operatore.js', 'parole.js'].flatMap((f) => {
    const sorgente = readFileSync(new URL(`./console/${f}`, import.meta.url), 'utf8').replace(/^\s*(\/\/|\*|\/\*\*).*$/gm, '');
    return [...sorgente.matchAll(/'[^'\n]*'|"[^"\n]*"|`[^`]*`|>[^<]+</g)].map((m) => `${f}: ${m[0]}`);
  });
  // The page's own reason for a refused request is a protocol value, matched, never shown.
  const mostrati = testi.filter((t) => !t.endsWith("'richiesta rifiutata sul client'"));
  assert.deepEqual(mostrati.filter((t) => /\bclient\b/i.test(t)), []);
  assert.ok(mostrati.length > 100, 'the strings were read');
});

/** WCAG contrast ratio of two #rrggbb colours. */
function contrasto(a, b) {
  const luminanza = (hex) => {
    const [r, g, v] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
    const lin = (c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(v);
  };
  const [chiaro, scuro] = [luminanza(a), luminanza(b)].sort((x, y) => y - x);
  return (chiaro + 0.05) / (scuro + 0.05);
}

test('control borders stand out at 3:1 from the fields and from every background they sit on', () => {
  const css = readFileSync(new URL('./console/console.css', import.meta.url), 'utf8');
  // The controls' borders, inside the rules that also give the controls their own background.
  const controlli = [...css.matchAll(/(?:input,\s*button,\s*select|\.pannello textarea) \{[^}]*border: 1px solid (#[0-9a-f]{6});/g)].map((m) => m[1]);
  assert.equal(controlli.length, 2);
  for (const bordo of controlli) {
    for (const sfondo of ['#0b1120', '#0f172a', '#111827', '#1e293b']) {
      assert.ok(contrasto(bordo, sfondo) >= 3, `${bordo} on ${sfondo}: ${contrasto(bordo, sfondo).toFixed(2)}`);
    }
  }
});

test('clipboard answers', () => {
  assert.deepEqual(rispostaAppunti('{"k":"clip","s":"ciao","tronc":true}'), { s: 'ciao', tronc: true });
  assert.deepEqual(rispostaAppunti('{"k":"clip"}'), { s: '', tronc: false });
  for (const altro of ['{"k":"stats"}', 'non json', '[1]', 'null', new ArrayBuffer(2)]) assert.equal(rispostaAppunti(altro), null);
});

test('sizes and download names', () => {
  assert.equal(descriviByte(500), '500 B');
  assert.equal(descriviByte(1280), '1,3 KB');
  assert.equal(descriviByte(5_242_880), '5,0 MB');
  assert.equal(nomeSicuro('C:\\Users\\x\\relazione.pdf'), 'relazione.pdf');
  assert.equal(nomeSicuro('../../etc/passwd'), 'passwd');
  assert.equal(nomeSicuro('..'), 'file');
});

// ---- File protocol against a fake channel -------------------------------------------------

class CanaleFinto extends EventTarget {
  constructor() {
    super();
    this.label = 'file';
    this.readyState = 'open';
    this.bufferedAmount = 0;
    this.bufferedAmountLowThreshold = 0;
    /** When true, binary sends stay in the buffer until svuota(). */
    this.trattieni = false;
    this.inviati = [];
  }

  send(data) {
    if (this.readyState !== 'open') throw new Error('InvalidStateError');
    this.inviati.push(data);
    if (this.trattieni && typeof data !== 'string') this.bufferedAmount += data.byteLength;
  }

  svuota() {
    this.bufferedAmount = 0;
    this.dispatchEvent(new Event('bufferedamountlow'));
  }

  chiudi() {
    this.readyState = 'closed';
    this.dispatchEvent(new Event('close'));
  }

  controllo() {
    return this.inviati.filter((d) => typeof d === 'string').map((d) => JSON.parse(d));
  }

  binari() {
    return this.inviati.filter((d) => typeof d !== 'string');
  }
}

function banco() {
  const session = new EventTarget();
  const canale = new CanaleFinto();
  session.channels = { file: canale };
  const t = new Trasferimenti(session);
  session.dispatchEvent(new CustomEvent('channel', { detail: canale }));
  const avvisi = [];
  t.addEventListener('avviso', ({ detail }) => avvisi.push(detail));
  const dallaPagina = (data) =>
    session.dispatchEvent(new CustomEvent('message', { detail: { channel: 'file', data: typeof data === 'object' && !(data instanceof ArrayBuffer) ? JSON.stringify(data) : data } }));
  return { session, canale, t, avvisi, dallaPagina };
}

const pausa = () => new Promise((r) => setTimeout(r, 5));

function contenuto(n) {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (i * 7 + 3) & 0xff;
  return b;
}

describe('invio di un file al cliente', () => {
  test('offer, "ok", 16 KiB pieces in order, then "fine"', async () => {
    const { canale, t, dallaPagina } = banco();
    assert.equal(canale.bufferedAmountLowThreshold, SOGLIA_RIPRESA);
    const dati = contenuto(40_000);
    const esito = t.inviaFile(new Blob([dati]), 'prova.bin');
    assert.deepEqual(canale.controllo(), [{ k: 'off', nome: 'prova.bin', byte: 40_000 }]);
    assert.equal(canale.binari().length, 0, 'nothing before "ok"');
    dallaPagina({ k: 'ok' });
    dallaPagina({ k: 'ok' }); // a repeated "ok" starts no second stream
    assert.deepEqual(await esito, { esito: 'ok' });
    assert.deepEqual(canale.binari().map((b) => b.byteLength), [DIMENSIONE_PEZZO, DIMENSIONE_PEZZO, 40_000 - 2 * DIMENSIONE_PEZZO]);
    assert.deepEqual(Buffer.concat(canale.binari().map((b) => Buffer.from(b))), Buffer.from(dati));
    assert.deepEqual(canale.controllo().at(-1), { k: 'fine' });
  });

  test('an empty file is announced and followed directly by "fine"', async () => {
    const { canale, t, dallaPagina } = banco();
    const esito = t.inviaFile(new Blob([]), 'vuoto.txt');
    dallaPagina({ k: 'ok' });
    assert.deepEqual(await esito, { esito: 'ok' });
    assert.deepEqual(canale.controllo(), [{ k: 'off', nome: 'vuoto.txt', byte: 0 }, { k: 'fine' }]);
  });

  test('sending pauses at 1 MiB buffered and resumes on bufferedamountlow', async () => {
    const { canale, t, dallaPagina } = banco();
    canale.trattieni = true;
    const esito = t.inviaFile(new Blob([contenuto(3 * SOGLIA_PAUSA)]), 'grande.bin');
    dallaPagina({ k: 'ok' });
    await pausa();
    assert.equal(canale.binari().length, SOGLIA_PAUSA / DIMENSIONE_PEZZO);
    assert.equal(canale.bufferedAmount, SOGLIA_PAUSA);
    canale.svuota();
    await pausa();
    assert.equal(canale.binari().length, (2 * SOGLIA_PAUSA) / DIMENSIONE_PEZZO);
    canale.svuota();
    await pausa();
    canale.svuota();
    assert.deepEqual(await esito, { esito: 'ok' });
    assert.equal(canale.binari().length, (3 * SOGLIA_PAUSA) / DIMENSIONE_PEZZO);
  });

  test('endings: refusal, cancel, the page\'s stop, channel closed, busy', async () => {
    {
      const { t, dallaPagina } = banco();
      const esito = t.inviaFile(new Blob([contenuto(10)]), 'a');
      dallaPagina({ k: 'no', motivo: 'il controllo remoto non e stato concesso' });
      assert.deepEqual(await esito, { esito: 'no', motivo: 'il controllo remoto non e stato concesso' });
      assert.equal(t.invio, null);
    }
    {
      const { canale, t, dallaPagina } = banco();
      canale.trattieni = true;
      const esito = t.inviaFile(new Blob([contenuto(2 * SOGLIA_PAUSA)]), 'b');
      dallaPagina({ k: 'ok' });
      await pausa();
      assert.equal(t.annullaInvio(), true);
      assert.deepEqual(await esito, { esito: 'stop', motivo: "annullato dall'operatore" });
      const pezzi = canale.binari().length;
      canale.svuota();
      await pausa();
      assert.equal(canale.binari().length, pezzi, 'no piece after the cancel');
      assert.deepEqual(canale.controllo().at(-1), { k: 'stop', motivo: "annullato dall'operatore" });
      assert.ok(!canale.controllo().some((m) => m.k === 'fine'));
    }
    {
      const { canale, t, dallaPagina } = banco();
      canale.trattieni = true;
      const esito = t.inviaFile(new Blob([contenuto(2 * SOGLIA_PAUSA)]), 'c');
      dallaPagina({ k: 'ok' });
      await pausa();
      dallaPagina({ k: 'stop', motivo: 'disco pieno' });
      assert.deepEqual(await esito, { esito: 'stop', motivo: 'disco pieno' });
    }
    {
      const { canale, t, dallaPagina, avvisi } = banco();
      canale.trattieni = true;
      const esito = t.inviaFile(new Blob([contenuto(2 * SOGLIA_PAUSA)]), 'd');
      dallaPagina({ k: 'ok' });
      await pausa();
      canale.chiudi();
      assert.deepEqual(await esito, { esito: 'stop', motivo: 'canale chiuso' });
      assert.equal(avvisi.filter((a) => a.includes('interrotto')).length, 1, avvisi.join('\n'));
    }
    {
      const { t } = banco();
      void t.inviaFile(new Blob([contenuto(10)]), 'e');
      assert.deepEqual(await t.inviaFile(new Blob([contenuto(10)]), 'f'), { esito: 'errore', motivo: 'un invio e gia in corso' });
    }
    {
      const { canale, t } = banco();
      canale.readyState = 'closed';
      assert.deepEqual(await t.inviaFile(new Blob([contenuto(10)]), 'g'), { esito: 'errore', motivo: 'canale file chiuso' });
    }
  });

  test('a refusal of our request for a file does not end a pending offer', async () => {
    const { t, dallaPagina, avvisi } = banco();
    assert.equal(t.chiediFile(), true);
    const esito = t.inviaFile(new Blob([contenuto(10)]), 'x');
    dallaPagina({ k: 'no', motivo: 'richiesta rifiutata sul client' });
    assert.equal(t.invio.stato, 'offerto');
    assert.equal(t.richiestaInCorso, false);
    // In the operator's words: the page's protocol reason is not repeated after the sentence.
    assert.equal(t.esitoRicezione, 'il cliente ha rifiutato la richiesta di un file');
    assert.ok(avvisi.includes('il cliente ha rifiutato la richiesta di un file'));
    dallaPagina({ k: 'no', motivo: 'un trasferimento e gia in corso' });
    assert.deepEqual(await esito, { esito: 'no', motivo: 'un trasferimento e gia in corso' });
  });
});

describe('ricezione di un file dal cliente', () => {
  const sha = (b) => createHash('sha256').update(b).digest('hex');

  test('pick, offer, accept, pieces, "fine": the assembled file and its SHA-256', async () => {
    const { canale, t, dallaPagina } = banco();
    t.chiediFile();
    assert.deepEqual(canale.controllo(), [{ k: 'pick' }]);
    const offerta = t.prossimaOfferta();
    dallaPagina({ k: 'off', nome: 'foto.jpg', byte: 40_000 });
    assert.deepEqual(await offerta, { nome: 'foto.jpg', byte: 40_000 });
    const dati = contenuto(40_000);
    dallaPagina(dati.slice(0, 10).buffer); // before "ok": dropped
    const esito = t.accettaEAttendi();
    assert.deepEqual(canale.controllo().at(-1), { k: 'ok' });
    for (let i = 0; i < dati.length; i += DIMENSIONE_PEZZO) dallaPagina(dati.slice(i, i + DIMENSIONE_PEZZO).buffer);
    dallaPagina({ k: 'fine' });
    assert.deepEqual(await esito, { esito: 'ok', nome: 'foto.jpg', byte: 40_000, sha256: sha(dati) });
    assert.equal(t.ultimoRicevuto.blob.size, 40_000);
  });

  test('failures: short file, extra bytes, the page\'s stop, channel closed, bad offer, refusal', async () => {
    const cases = [
      ['short', (p) => (p(new ArrayBuffer(10)), p({ k: 'fine' })), 'ricevuti 10 byte su 20 annunciati'],
      ['long', (p) => p(new ArrayBuffer(21)), 'il cliente ha inviato piu dei 20 byte annunciati'],
      ['stop', (p) => p({ k: 'stop', motivo: 'Error: file illeggibile' }), 'interrotto dal cliente: Error: file illeggibile'],
      ['closed', (p, c) => c.chiudi(), 'canale chiuso'],
    ];
    for (const [nome, azione, motivo] of cases) {
      const { canale, t, dallaPagina } = banco();
      dallaPagina({ k: 'off', nome, byte: 20 });
      const esito = t.accettaEAttendi();
      azione(dallaPagina, canale);
      assert.deepEqual(await esito, { esito: 'stop', nome, motivo }, nome);
      assert.equal(t.ricezione, null);
    }
    {
      const { canale, dallaPagina, t } = banco();
      for (const off of [{ k: 'off', byte: 5 }, { k: 'off', nome: 'x', byte: -1 }, { k: 'off', nome: 'x', byte: 'tanti' }]) dallaPagina(off);
      assert.deepEqual(canale.controllo(), Array(3).fill({ k: 'no', motivo: 'offerta non valida' }));
      assert.equal(t.offertaInAttesa(), null);
      assert.deepEqual(await t.accettaEAttendi(), { esito: 'errore', motivo: 'nessuna offerta da accettare' });
      assert.equal(t.attesaRicevuti.length, 0);
    }
    {
      const { canale, dallaPagina, t } = banco();
      dallaPagina({ k: 'off', nome: 'y', byte: 5 });
      assert.equal(t.rifiuta(), true);
      assert.deepEqual(canale.controllo(), [{ k: 'no', motivo: "rifiutato dall'operatore" }]);
    }
  });

  test('an empty file from the customer completes on "fine"', async () => {
    const { t, dallaPagina } = banco();
    dallaPagina({ k: 'off', nome: 'vuoto', byte: 0 });
    const esito = t.accettaEAttendi();
    dallaPagina({ k: 'fine' });
    assert.deepEqual(await esito, { esito: 'ok', nome: 'vuoto', byte: 0, sha256: sha(Buffer.alloc(0)) });
  });

  test('a "stop" while both directions run ends both', async () => {
    const { t, dallaPagina, canale } = banco();
    canale.trattieni = true;
    const invio = t.inviaFile(new Blob([contenuto(2 * SOGLIA_PAUSA)]), 'mio');
    dallaPagina({ k: 'ok' });
    dallaPagina({ k: 'off', nome: 'suo', byte: 100 });
    const ricezione = t.accettaEAttendi();
    await pausa();
    dallaPagina({ k: 'stop', motivo: 'errore' });
    assert.equal((await invio).esito, 'stop');
    assert.equal((await ricezione).esito, 'stop');
  });
});
