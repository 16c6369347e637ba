// Wires the operator session to the console page. Feature panels (input,
// clipboard, files, diagnostics) are modules that receive the session and the
// #tools element; they listen to its 'channel' and 'message' events.
//
// Handle for automated tests: window.veltraConsole, with
//   session, video, register                  the session, the <video>, panel registration
//   sendInput(obj) → boolean                  one input event as given, on `input`
//   sendText(s) → number                      {k:"txt"} events (split at 256 bytes of UTF-8)
//   releaseAll() → boolean                    {k:"reset"}
//   pauses() → object[]                       the customer's {k:"pausa"} notices so far, as {ms}
//   clipGet(timeoutMs?) → Promise<{s, tronc} | null>
//                                             "clipget", then the next "clip" answer; null on
//                                             timeout or when `input` closes; rejects at once
//                                             when `input` is not open
//   sendClip(s) → boolean                     {k:"clip", s}
//   sendFile(nome, Uint8Array|ArrayBuffer) → Promise<{esito, motivo?}>
//                                             esito "ok" once "fine" is sent, "no" (page refused),
//                                             "stop" (cancelled, stopped by the page, channel
//                                             closed) or "errore" (busy, `file` not open)
//   cancelSend() → boolean                    {k:"stop", motivo:"annullato dall'operatore"}
//   askFile() → boolean                       {k:"pick"}
//   nextFileOffer(timeoutMs?) → Promise<{nome, byte} | null>
//                                             the customer's pending offer, or the next one
//   acceptFile() → Promise<outcome>           "ok" to the pending offer; resolves when that file
//                                             completes or fails (outcome below)
//   refuseFile(motivo?) → boolean             "no" (default motivo "rifiutato dall'operatore")
//   nextReceivedFile(timeoutMs?) → Promise<outcome | null>
//                                             the next incoming file that completes or fails
//       outcome: {esito:"ok", nome, byte, sha256} | {esito:"stop", nome, motivo}
//                | {esito:"errore", motivo} (acceptFile with nothing to accept)
//   lastReceivedFile() → Promise<{nome, byte, sha256} | null>
//   fileMessages() → object[]                 the last 100 control messages received on `file`
//   accesso() → {stato, utente, nome}       the login: stato "verifica" (the service not asked
//                                             yet), "aperto" (no login needed), "fuori" (login
//                                             needed) or "dentro" (utente logged in, shown as nome)
//   accessoPronto() → Promise<{stato, utente, nome}>
//                                             the login once the service has said which it is
//   accedi(utente, password, codice?) → Promise<{ok: true, utente, nome} | {ok: false, errore}>
//                                             the login form filled in and sent; errore is the
//                                             sentence the form shows
//   esci() → Promise<{ok, errore?}>           the "Esci" of the login line: leaves the session,
//                                             ends the login, shows the login form
// Call acceptFile() (or nextReceivedFile()) before the file can complete: a small file may
// finish between two separate page.evaluate calls.
import { Accesso } from './accesso.js';
import { OperatorSession } from './operatore.js';
import { pannelloControllo } from './controllo.js';
import { pannelloAppunti } from './appunti.js';
import { pannelloFile } from './file.js';
import { oraItaliana } from './ora.js';
import { PAROLE_ACCESSO, dettaglioErrore, testoAccessoCome, testoErrore, testoStato } from './parole.js';

const $ = (id) => document.getElementById(id);
const session = new OperatorSession(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws`);
const video = $('remote');
const accesso = new Accesso();

function log(text) {
  const line = `${oraItaliana()}  ${text}`;
  $('log').textContent = `${line}\n${$('log').textContent}`.slice(0, 20000);
  console.log('[console]', text);
}

let accessoRichiesto = false;
session.addEventListener('state', ({ detail }) => {
  for (const key of ['signaling', 'pc', 'ice', 'input', 'file']) $(`state-${key}`).textContent = testoStato(key, detail[key]);
  // Written only when it changes, so the alert is announced once per error.
  const avviso = testoErrore(detail);
  if ($('avviso-errore').textContent !== avviso) $('avviso-errore').textContent = avviso;
  // The operator reads the sentence; the service's code waits in the details, for support.
  const dettaglio = avviso ? dettaglioErrore(detail) : '';
  $('errore-codice').textContent = dettaglio;
  $('errore-dettagli').hidden = dettaglio === '';
  // The service admits operators only with a login, and this console has none (or no longer
  // a valid one): back to the login form, the code and PIN kept for after it.
  const richiesto = String(detail.errore).startsWith('AUTH_REQUIRED');
  if (richiesto && !accessoRichiesto) {
    const eraDentro = accesso.stato.stato === 'dentro';
    queueMicrotask(() => {
      session.leave();
      accesso.richiesto();
      mostraAvvisoAccesso(eraDentro ? PAROLE_ACCESSO.nonPiuValido : PAROLE_ACCESSO.richiesto);
    });
  }
  accessoRichiesto = richiesto;
});
session.addEventListener('log', ({ detail }) => log(detail));
session.addEventListener('stream', ({ detail }) => {
  video.srcObject = detail;
  log('video ricevuto');
});
session.addEventListener('channel', ({ detail }) => log(`canale ${detail.label} annunciato`));

function showVideoSize() {
  $('state-video').textContent = video.videoWidth ? `${video.videoWidth}x${video.videoHeight}` : 'nessuno';
}
video.addEventListener('resize', showVideoSize);
video.addEventListener('emptied', showVideoSize);

$('join').addEventListener('submit', (event) => {
  event.preventDefault();
  session.join($('room').value.trim(), $('pin').value.trim());
});
$('leave-button').addEventListener('click', () => session.leave());

// The login. Without accounts the console is the session area alone; with them the login
// form comes first and the session area once logged in, under the line naming the operator.
let ultimoStatoAccesso = 'verifica';

let avvisoAccessoTimer = 0;
/** Writes the login form's alert; cleared first, so the same sentence twice is announced twice. */
function mostraAvvisoAccesso(testo) {
  clearTimeout(avvisoAccessoTimer);
  $('accesso-avviso').textContent = '';
  if (testo) avvisoAccessoTimer = setTimeout(() => ($('accesso-avviso').textContent = testo), 100);
}

accesso.addEventListener('cambio', ({ detail }) => {
  const prima = ultimoStatoAccesso;
  ultimoStatoAccesso = detail.stato;
  const fuori = detail.stato === 'fuori';
  const dentro = detail.stato === 'dentro';
  $('accesso').hidden = !fuori;
  $('accesso-utente').hidden = !dentro;
  $('accesso-come').textContent = dentro ? testoAccessoCome(detail.nome) : '';
  $('area-sessione').hidden = !(dentro || detail.stato === 'aperto');
  if (fuori && prima !== 'fuori') {
    log('accesso richiesto');
    $('password').value = '';
    $('codice').value = '';
    $('utente').focus();
  }
  if (dentro && prima !== 'dentro') {
    log(`accesso come ${detail.utente}`);
    $('accesso-avviso').textContent = '';
    $('password').value = '';
    $('codice').value = '';
    $('room').focus();
  }
});

let accessoInCorso = null;
/** The login form's one path, for the form and for the test hook. */
function accedi() {
  if (accessoInCorso) return accessoInCorso;
  mostraAvvisoAccesso('');
  accessoInCorso = accesso
    .accedi($('utente').value, $('password').value, $('codice').value)
    .then((esito) => {
      if (!esito.ok) {
        // The password and the code go after a refusal; the name stays, to be corrected or kept.
        $('password').value = '';
        $('codice').value = '';
        $('password').focus();
        mostraAvvisoAccesso(esito.errore);
        log('accesso non riuscito');
      }
      return esito;
    })
    .finally(() => (accessoInCorso = null));
  return accessoInCorso;
}
$('accesso-form').addEventListener('submit', (event) => {
  event.preventDefault();
  void accedi();
});

async function esci() {
  session.leave();
  const esito = await accesso.esci();
  mostraAvvisoAccesso(esito.ok ? '' : esito.errore);
  return esito;
}
$('esci-accesso').addEventListener('click', () => void esci());

const accessoPronto = accesso.verifica();

// Query parameters ?room=…&pin=… join at once (handy for tests and bookmarks); with accounts,
// once logged in.
const params = new URLSearchParams(location.search);
if (params.get('room') && params.get('pin')) {
  $('room').value = params.get('room');
  $('pin').value = params.get('pin');
  const entra = () => session.join(params.get('room'), params.get('pin'));
  void accessoPronto.then((stato) => {
    if (stato.stato !== 'fuori') return entra();
    const dopoAccesso = ({ detail }) => {
      if (detail.stato !== 'dentro') return;
      accesso.removeEventListener('cambio', dopoAccesso);
      entra();
    };
    accesso.addEventListener('cambio', dopoAccesso);
  });
}

/** Panels register here: register((session, toolsElement) => { ... }). */
export function register(panel) {
  return panel(session, $('tools'));
}

// Handle for automated tests driving the console.
window.veltraConsole = {
  session,
  video,
  register,
  accesso: () => ({ ...accesso.stato }),
  accessoPronto: () => accessoPronto.then(() => ({ ...accesso.stato })),
  accedi: (utente, password, codice = '') => {
    $('utente').value = String(utente ?? '');
    $('password').value = String(password ?? '');
    $('codice').value = String(codice ?? '');
    return accedi();
  },
  esci,
};
Object.assign(window.veltraConsole, register(pannelloControllo), register(pannelloAppunti), register(pannelloFile));
