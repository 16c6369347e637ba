// Wires the operator session to the console page. Feature panels (input,
// clipboard, files, diagnostics) are modules that receive the session and the
// #tools element; they listen to its 'channel' and 'message' events.
import { OperatorSession } from './operatore.js';

const $ = (id) => document.getElementById(id);
const session = new OperatorSession(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws`);
const video = $('remote');

function log(text) {
  const line = `${new Date().toLocaleTimeString()}  ${text}`;
  $('log').textContent = `${line}\n${$('log').textContent}`.slice(0, 20000);
  console.log('[console]', text);
}

session.addEventListener('state', ({ detail }) => {
  for (const key of ['signaling', 'pc', 'ice', 'input', 'file', 'errore']) $(`state-${key}`).textContent = detail[key];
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
  panel(session, $('tools'));
}

// Handle for automated tests driving the console.
window.veltraConsole = { session, video, register };
