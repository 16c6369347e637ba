/**
 * Session logic of the assistance page: credentials, the start and stop
 * buttons, the signaling socket (the page is the room's agent and always the
 * offering side), the capture source and the peer connection.
 */
import { TARGET_FPS } from './cattura';
import { SIGNALING_URL } from './config';
import { installCopyButton, installPinToggle } from './controlli';
import { newCredentials, type Credentials } from './credenziali';
import { invoke } from './host';
import { byId, errorText, installSessionFrame, log, setStatus } from './ui';

const READY_TEXT = 'Pronto. Premi "Avvia sessione".';
const WAITING_TEXT = 'In attesa dell’operatore…';
/** New registrations after a "ROLE_TAKEN" before the page gives up. */
const MAX_COLLISION_RETRIES = 5;
const COLLISION_RETRY_MS = 100;

const roomField = byId<HTMLInputElement>('room');
const pinField = byId<HTMLInputElement>('pin');
const startButton = byId<HTMLButtonElement>('start');
const stopButton = byId<HTMLButtonElement>('stop');
const allowControl = byId<HTMLInputElement>('allowControl');

// ---------------------------------------------------------------------------
// Session state
// ---------------------------------------------------------------------------

let session: Credentials = { room: '', pin: '' };
/** True from a successful start until the stop button. */
let running = false;
/** Counts starts, so that a retry timer of an earlier session never acts in a later one. */
let sessionEpoch = 0;
/** The current signaling socket; events of any other socket are ignored. */
let ws: WebSocket | null = null;
let iceServers: RTCIceServer[] = [];
let iceTransportPolicy: RTCIceTransportPolicy = 'all';
let collisionAttempts = 0;
/** Remote candidates that arrived before the remote description. */
let pendingIce: RTCIceCandidateInit[] = [];
/** Host-pipeline frames dropped while another was decoding. */
let framesDropped = 0;
/** The session's video source: lives from start to stop, across operator connections. */
let sessionStream: MediaStream | null = null;
/** Loopback socket of the host's frame channel, when the host captures. */
let frameWs: WebSocket | null = null;

function refreshSessionCredentials(): void {
  session = newCredentials();
  roomField.value = session.room;
  pinField.value = session.pin;
  log('generate nuove credenziali di sessione');
}

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

async function start(): Promise<void> {
  startButton.disabled = true;
  refreshSessionCredentials();
  collisionAttempts = 0;
  framesDropped = 0;
  try {
    const stream = await avviaCattura();
    sessionStream = stream;
    running = true;
    sessionEpoch += 1;
    connectSignaling();
    stopButton.disabled = false;
  } catch (e) {
    const text = errorText(e);
    startButton.disabled = false;
    setStatus(text, 'err');
    log('avvio fallito:', text);
    stopSessionStream();
    invoke('set_sharing_enabled', { enabled: false }).catch(() => undefined);
  }
}

async function stop(): Promise<void> {
  running = false;
  teardownPeer();
  stopSessionStream();
  if (frameWs) {
    const socket = frameWs;
    frameWs = null;
    closeQuietly(socket);
  }
  if (ws) {
    const socket = ws;
    ws = null;
    closeQuietly(socket);
  }
  await invoke('set_control_enabled', { enabled: false }).catch(() => undefined);
  await invoke('set_sharing_enabled', { enabled: false }).catch(() => undefined);
  startButton.disabled = false;
  stopButton.disabled = true;
  setStatus('Sessione terminata');
  if (framesDropped !== 0) log(`frame scartati per backpressure: ${framesDropped}`);
}

function closeQuietly(socket: WebSocket): void {
  try {
    socket.close();
  } catch {
    /* already closing */
  }
}

/** Window closing or reload: no control and no sharing may outlive the page. */
let unloadSent = false;
function onUnload(): void {
  if (unloadSent) return;
  unloadSent = true;
  invoke('set_control_enabled', { enabled: false }).catch(() => undefined);
  invoke('set_sharing_enabled', { enabled: false }).catch(() => undefined);
}

// ---------------------------------------------------------------------------
// Signaling
// ---------------------------------------------------------------------------

/** Sends one message on the current socket if it is open; otherwise drops it. */
function sig(message: Record<string, unknown>): void {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
}

function connectSignaling(): void {
  const socket = new WebSocket(SIGNALING_URL);
  ws = socket;
  socket.addEventListener('open', () => {
    if (ws !== socket || !running) return;
    setStatus(WAITING_TEXT);
    sig({ t: 'hello', role: 'agent', room: session.room, pin: session.pin });
  });
  socket.addEventListener('message', (event: MessageEvent) => {
    if (ws !== socket) return;
    void onSignalingMessage(socket, event.data);
  });
  socket.addEventListener('close', () => {
    if (ws !== socket) return;
    ws = null;
    teardownPeer();
    if (running) setStatus('Signaling disconnesso', 'err');
  });
  socket.addEventListener('error', () => {
    if (ws !== socket) return;
    setStatus('Signaling non raggiungibile', 'err');
  });
}

type Message = Record<string, unknown>;

function isObject(value: unknown): value is Message {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

async function onSignalingMessage(socket: WebSocket, data: unknown): Promise<void> {
  let msg: unknown;
  try {
    if (typeof data !== 'string') throw new TypeError('not text');
    msg = JSON.parse(data);
  } catch {
    log('messaggio signaling non valido');
    return;
  }
  if (!isObject(msg)) return;
  try {
    switch (msg.t) {
      case 'welcome':
        collisionAttempts = 0;
        iceServers = Array.isArray(msg.iceServers) ? (msg.iceServers as RTCIceServer[]) : [];
        iceTransportPolicy = msg.iceTransportPolicy === 'relay' ? 'relay' : 'all';
        log(`registrato, ${iceServers.length} ICE server, policy=${iceTransportPolicy}`);
        if (msg.peerPresent === true) await onPeerJoined();
        break;
      case 'peer-joined':
        // Relay credentials come here: the connection takes them at construction.
        if (Array.isArray(msg.iceServers)) iceServers = msg.iceServers as RTCIceServer[];
        await onPeerJoined();
        break;
      case 'sdp':
        if (isObject(msg.sdp) && msg.sdp.type === 'answer' && pc) {
          await pc.setRemoteDescription({ type: 'answer', sdp: msg.sdp.sdp as string });
          await flushPendingIce();
          log('answer applicata');
        }
        break;
      case 'ice':
        if (!isObject(msg.candidate)) break;
        if (pc && pc.remoteDescription) await addIceCandidate(msg.candidate as RTCIceCandidateInit);
        else pendingIce.push(msg.candidate as RTCIceCandidateInit);
        break;
      case 'peer-left':
        log('operatore uscito');
        teardownPeer();
        setStatus(WAITING_TEXT);
        break;
      case 'error': {
        if (msg.code === 'ROLE_TAKEN' && running) {
          retryAfterRoomCollision(socket);
          break;
        }
        const code = typeof msg.code === 'string' ? msg.code : '';
        const message = typeof msg.message === 'string' ? msg.message : '';
        setStatus(`Errore: ${message}`, 'err');
        log(`signaling error ${code} ${message}`);
        break;
      }
      default:
        break;
    }
  } catch (e) {
    log(`gestione signaling: ${errorText(e)}`);
    setStatus('Errore di negoziazione', 'err');
    teardownPeer();
  }
}

/** The room already has an agent: new credentials and a new socket, at most five times in a row. */
function retryAfterRoomCollision(socket: WebSocket): void {
  collisionAttempts += 1;
  if (collisionAttempts > MAX_COLLISION_RETRIES) {
    setStatus('Impossibile generare un codice sessione libero', 'err');
    log('troppe collisioni consecutive del codice sessione');
    return;
  }
  log('codice sessione già occupato, ne genero uno nuovo');
  refreshSessionCredentials();
  if (ws === socket) ws = null;
  closeQuietly(socket);
  const epoch = sessionEpoch;
  setTimeout(() => {
    if (running && !ws && epoch === sessionEpoch) connectSignaling();
  }, COLLISION_RETRY_MS);
}

async function onPeerJoined(): Promise<void> {
  if (pc) return;
  log('operatore entrato, preparo la sessione');
  try {
    await buildPeerConnection();
  } catch (e) {
    const text = errorText(e);
    setStatus(`Impossibile avviare: ${text}`, 'err');
    log(`buildPeerConnection: ${text}`);
    teardownPeer();
  }
}

// ---------------------------------------------------------------------------
// Capture source. Minimal form: native screen capture only; the choice of
// path (native or host pipeline), monitor confirmation and fallback belong here.
// ---------------------------------------------------------------------------

/** Starts the session's video source. Fails only when no source can be had. */
async function avviaCattura(): Promise<MediaStream> {
  if (!navigator.mediaDevices?.getDisplayMedia) throw new Error('cattura dello schermo non disponibile');
  return navigator.mediaDevices.getDisplayMedia({
    video: { displaySurface: 'monitor', frameRate: TARGET_FPS },
    audio: false,
  });
}

/** Ends the session's stream (the frame-channel socket is closed by stop). */
function stopSessionStream(): void {
  for (const track of sessionStream?.getTracks() ?? []) track.stop();
  sessionStream = null;
}

// ---------------------------------------------------------------------------
// Peer connection. Minimal form: video track, the `input` and `file` channels
// and the offer; media policy, telemetry and the channel protocols belong here.
// ---------------------------------------------------------------------------

let pc: RTCPeerConnection | null = null;
let dc: RTCDataChannel | null = null;
let fileDc: RTCDataChannel | null = null;

/**
 * Builds the connection and sends the offer. The connection becomes current
 * before the first waiting step, so a second join during the build does nothing.
 */
async function buildPeerConnection(): Promise<void> {
  pendingIce = [];
  const conn = new RTCPeerConnection({ iceServers, iceTransportPolicy, bundlePolicy: 'max-bundle' });
  pc = conn;
  const stream = sessionStream;
  const track = stream?.getVideoTracks()[0];
  if (!stream || !track) throw new Error('nessuna sorgente video attiva');
  conn.addTrack(track, stream);

  const input = conn.createDataChannel('input', { ordered: true });
  dc = input;
  input.addEventListener('open', () => {
    log('DataChannel input aperto');
    setStatus('Operatore connesso', 'ok');
  });
  input.addEventListener('close', () => {
    log('DataChannel input chiuso');
    revokeControl();
  });

  const file = conn.createDataChannel('file', { ordered: true });
  file.binaryType = 'arraybuffer';
  file.bufferedAmountLowThreshold = 262_144;
  fileDc = file;
  file.addEventListener('open', () => log('DataChannel file aperto'));
  file.addEventListener('close', () => log('DataChannel file chiuso'));

  conn.addEventListener('icecandidate', (event) => {
    if (event.candidate) sig({ t: 'ice', candidate: event.candidate.toJSON() });
  });
  conn.addEventListener('iceconnectionstatechange', () => {
    log(`ICE: ${conn.iceConnectionState}`);
    if (conn.iceConnectionState === 'failed') setStatus('Connessione fallita: verifica il server TURN', 'err');
  });
  conn.addEventListener('connectionstatechange', () => {
    if (pc !== conn) return;
    const state = conn.connectionState;
    log(`PC: ${state}`);
    if (state === 'connected') setStatus('Sessione attiva', 'ok');
    if (state === 'failed' || state === 'disconnected' || state === 'closed') {
      setStatus('Operatore disconnesso');
      revokeControl();
    }
  });

  const offer = await conn.createOffer();
  await conn.setLocalDescription(offer);
  sig({ t: 'sdp', sdp: conn.localDescription?.toJSON() });
  log('offer inviata');
}

/** Adds one remote candidate; a failure is logged, never thrown. */
async function addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
  try {
    await pc?.addIceCandidate(candidate);
  } catch (e) {
    log(`addIceCandidate: ${errorText(e)}`);
  }
}

/** Adds the queued remote candidates in arrival order. */
async function flushPendingIce(): Promise<void> {
  const queued = pendingIce;
  pendingIce = [];
  for (const candidate of queued) await addIceCandidate(candidate);
}

/** Closes everything that belongs to the peer; the session's stream stays. */
function teardownPeer(): void {
  revokeControl();
  for (const channel of [dc, fileDc]) {
    try {
      channel?.close();
    } catch {
      /* already closed */
    }
  }
  dc = null;
  fileDc = null;
  try {
    pc?.close();
  } catch {
    /* already closed */
  }
  pc = null;
  pendingIce = [];
}

/** Unticks the consent box and switches the host's control off (not awaited). */
function revokeControl(): void {
  allowControl.checked = false;
  invoke('set_control_enabled', { enabled: false }).catch(() => undefined);
}

// ---------------------------------------------------------------------------
// Page start-up
// ---------------------------------------------------------------------------

startButton.addEventListener('click', () => void start());
stopButton.addEventListener('click', () => void stop());
// beforeunload comes first on a window close; pagehide covers the cases without it.
window.addEventListener('beforeunload', onUnload);
window.addEventListener('pagehide', onUnload);
window.addEventListener('pageshow', () => {
  unloadSent = false;
});
installCopyButton(byId('copy-room'), roomField);
installCopyButton(byId('copy-pin'), pinField);
installPinToggle(byId('toggle-pin'), pinField);

refreshSessionCredentials();
setStatus(READY_TEXT);
installSessionFrame();
