// The console's login against a fake service: what it asks, and what each answer makes of it.
// Run with: node --test tools/
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Accesso, nomeMostrato } from './console/accesso.js';
import { PAROLE_ACCESSO, testoErrore } from './console/parole.js';

/** A fetch that records each request and answers with `risponde(percorso, richiesta)`. */
function finto(risponde) {
  const richieste = [];
  const fetch = async (percorso, richiesta) => {
    richieste.push({ percorso, ...richiesta, corpo: richiesta.body === undefined ? undefined : JSON.parse(richiesta.body) });
    return risponde(percorso, richiesta);
  };
  return { fetch, richieste };
}

const json = (status, valore) => new Response(JSON.stringify(valore), { status, headers: { 'Content-Type': 'application/json' } });

test('the service at load decides: open, login needed, or already logged in', async () => {
  const casi = [
    [() => json(404, { error: 'non trovato' }), { stato: 'aperto', utente: null, nome: null }],
    [() => Promise.reject(new TypeError('Failed to fetch')), { stato: 'aperto', utente: null, nome: null }],
    [() => json(503, { status: 'stopping' }), { stato: 'aperto', utente: null, nome: null }],
    [() => json(200, { accesso: 'open' }), { stato: 'aperto', utente: null, nome: null }],
    [() => json(200, { accesso: 'accounts' }), { stato: 'fuori', utente: null, nome: null }],
    [() => new Response('non json', { status: 200 }), { stato: 'fuori', utente: null, nome: null }],
    [() => json(200, { accesso: 'accounts', utente: 'mrossi', nome: 'Mario Rossi' }), { stato: 'dentro', utente: 'mrossi', nome: 'Mario Rossi' }],
    [() => json(200, { accesso: 'accounts', utente: 'mrossi' }), { stato: 'dentro', utente: 'mrossi', nome: 'mrossi' }],
  ];
  for (const [risponde, atteso] of casi) {
    const { fetch, richieste } = finto(risponde);
    const accesso = new Accesso({ fetch });
    assert.equal(accesso.stato.stato, 'verifica');
    const cambi = [];
    accesso.addEventListener('cambio', ({ detail }) => cambi.push(detail));
    assert.deepEqual(await accesso.verifica(), atteso);
    assert.deepEqual(accesso.stato, atteso);
    assert.deepEqual(cambi, [atteso]);
    assert.equal(richieste[0].percorso, '/api/sessione');
    assert.equal(richieste[0].method, 'GET');
    assert.equal(richieste[0].credentials, 'same-origin');
  }
});

test('a service that does not answer in time counts as none', async () => {
  const fetch = (_percorso, { signal }) =>
    new Promise((_resolve, reject) => signal.addEventListener('abort', () => reject(signal.reason)));
  const accesso = new Accesso({ fetch, attesaMs: 50 });
  assert.equal((await accesso.verifica()).stato, 'aperto');
  const esito = await accesso.accedi('mrossi', 'segreta');
  assert.deepEqual(esito, { ok: false, errore: PAROLE_ACCESSO.nessunaRisposta });
});

test('logging in: the request, and the answer that logs in', async () => {
  const { fetch, richieste } = finto((percorso) =>
    percorso === '/api/sessione' ? json(200, { accesso: 'accounts' }) : json(200, { utente: 'mrossi', nome: 'Mario Rossi' }),
  );
  const accesso = new Accesso({ fetch });
  await accesso.verifica();
  const esito = await accesso.accedi('  mrossi ', ' pass con spazi ', ' 123 456 ');
  assert.deepEqual(esito, { ok: true, utente: 'mrossi', nome: 'Mario Rossi' });
  assert.deepEqual(accesso.stato, { stato: 'dentro', utente: 'mrossi', nome: 'Mario Rossi' });
  const r = richieste[1];
  assert.equal(r.percorso, '/api/accesso');
  assert.equal(r.method, 'POST');
  assert.equal(r.credentials, 'same-origin');
  assert.equal(r.headers['Content-Type'], 'application/json');
  // The password exactly as typed; the code without the spaces a person may type in it.
  assert.deepEqual(r.corpo, { utente: 'mrossi', password: ' pass con spazi ', codice: '123456' });

  // Without a code, none is sent.
  await accesso.accedi('mrossi', 'x', '   ');
  assert.deepEqual(richieste[2].corpo, { utente: 'mrossi', password: 'x' });
});

test('refusals leave the operator logged out, with one sentence whatever was wrong', async () => {
  const casi = [
    [() => json(401, { error: 'Accesso non riuscito: controlla nome utente, password e codice' }), PAROLE_ACCESSO.rifiutato],
    [() => json(401, {}), PAROLE_ACCESSO.rifiutato],
    [() => json(429, { error: 'troppi' }), PAROLE_ACCESSO.troppiTentativi],
    [() => json(403, { error: 'Origine della richiesta non ammessa' }), PAROLE_ACCESSO.altroIndirizzo],
    [() => json(500, { error: 'errore interno' }), PAROLE_ACCESSO.nessunaRisposta],
    [() => Promise.reject(new TypeError('Failed to fetch')), PAROLE_ACCESSO.nessunaRisposta],
    // An answer of 200 that names nobody logs nobody in.
    [() => json(200, { nome: 'Mario Rossi' }), PAROLE_ACCESSO.nessunaRisposta],
  ];
  for (const [risponde, errore] of casi) {
    const { fetch } = finto((percorso) => (percorso === '/api/sessione' ? json(200, { accesso: 'accounts' }) : risponde()));
    const accesso = new Accesso({ fetch });
    await accesso.verifica();
    const cambi = [];
    accesso.addEventListener('cambio', ({ detail }) => cambi.push(detail));
    const esito = await accesso.accedi('', '');
    if (esito.ok) assert.fail(`logged in on ${errore}`);
    assert.deepEqual(esito, { ok: false, errore });
    assert.equal(accesso.stato.stato, 'fuori');
    assert.deepEqual(cambi, []);
  }
  // The console's words for a refusal are the service's, word for word.
  assert.equal(PAROLE_ACCESSO.rifiutato, 'Accesso non riuscito: controlla nome utente, password e codice');
});

test('logging out, confirmed or not, and a refusal of the service, lead back to the login', async () => {
  for (const [risponde, atteso] of [
    [() => json(200, { ok: true }), { ok: true }],
    [() => new Response(null, { status: 204 }), { ok: true }],
    [() => json(500, {}), { ok: false, errore: PAROLE_ACCESSO.uscitaNonConfermata }],
    [() => Promise.reject(new TypeError('Failed to fetch')), { ok: false, errore: PAROLE_ACCESSO.uscitaNonConfermata }],
  ]) {
    const { fetch, richieste } = finto((percorso) =>
      percorso === '/api/sessione' ? json(200, { accesso: 'accounts', utente: 'mrossi', nome: 'Mario Rossi' }) : risponde(),
    );
    const accesso = new Accesso({ fetch });
    await accesso.verifica();
    assert.deepEqual(await accesso.esci(), atteso);
    assert.deepEqual(accesso.stato, { stato: 'fuori', utente: null, nome: null });
    assert.equal(richieste[1].percorso, '/api/uscita');
    assert.equal(richieste[1].method, 'POST');
  }

  // The service refused a join for want of a login: even a console that took it for open asks for one.
  const { fetch } = finto(() => json(404, {}));
  const accesso = new Accesso({ fetch });
  await accesso.verifica();
  accesso.richiesto();
  assert.deepEqual(accesso.stato, { stato: 'fuori', utente: null, nome: null });
  assert.match(testoErrore({ errore: 'AUTH_REQUIRED: Accesso operatore richiesto: accedi dalla console' }), /devi accedere.*«Accedi»/);
});

test('names from the service are shown as plain text of bounded length', () => {
  assert.equal(nomeMostrato('  Mario\u0000 Rossi\n '), 'Mario Rossi');
  assert.equal(nomeMostrato('\u2028\u0007'), '');
  assert.equal(nomeMostrato(42, 'mrossi'), 'mrossi');
  assert.equal(nomeMostrato('😀'.repeat(100)), '😀'.repeat(80));
});
