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
// Call acceptFile() (or nextReceivedFile()) before the file can complete: a small file may
// finish between two separate page.evaluate calls.
import { OperatorSession } from './operatore.js';
import { pannelloControllo } from './controllo.js';
import { pannelloAppunti } from './appunti.js';
import { pannelloFile } from './file.js';
import { testoErrore, testoStato } from './parole.js';

const $ = (id) => document.getElementById(id);
const session = new OperatorSession(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws`);
const video = $('remote');

function log(text) {
  const line = `${new Date().toLocaleTimeString()}  ${text}`;
  $('log').textContent = `${line}\n${$('log').textContent}`.slice(0, 20000);
  console.log('[console]', text);
}

session.addEventListener('state', ({ detail }) => {
  for (const key of ['signaling', 'pc', 'ice', 'input', 'file', 'errore']) $(`state-${key}`).textContent = testoStato(key, detail[key]);
  // Written only when it changes, so the alert is announced once per error.
  const avviso = testoErrore(detail);
  if ($('avviso-errore').textContent !== avviso) $('avviso-errore').textContent = avviso;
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

// Query parameters ?room=…&pin=… join at once (handy for tests and bookmarks).
const params = new URLSearchParams(location.search);
if (params.get('room') && params.get('pin')) {
  $('room').value = params.get('room');
  $('pin').value = params.get('pin');
  session.join(params.get('room'), params.get('pin'));
}

/** Panels register here: register((session, toolsElement) => { ... }). */
export function register(panel) {
  return panel(session, $('tools'));
}

// Handle for automated tests driving the console.
window.veltraConsole = { session, video, register };
Object.assign(window.veltraConsole, register(pannelloControllo), register(pannelloAppunti), register(pannelloFile));
