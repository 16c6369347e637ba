/**
 * Session logic of the assistance page: credentials, the start and stop
 * buttons and the signaling socket (the page is the room's agent and always
 * the offering side). It wires together the video source (sorgente.ts), the
 * peer connection (connessione.ts), the operator's messages and consent
 * (operatore.ts) and file transfer (scambio-file.ts).
 */
import { Avvisi } from './avvisi';
import { aperturaCanaleByte } from './canale-byte';
import { ChiAssiste, nomeOperatore } from './chi-assiste';
import { SIGNALING_URL } from './config';
import { ConnessionePeer, leggiPolicyIce } from './connessione';
import { installCopyButton, installPinToggle } from './controlli';
import { newCredentials, type Credentials } from './credenziali';
import { VistaCredenziali } from './credenziali-vista';
import { invoke } from './host';
import { isMessaggio } from './messaggi';
import { AnteprimaInAttesa } from './anteprima-attesa';
import { AvvisoControllo } from './controllo-attivo';
import { Operatore } from './operatore';
import { OperatoreVede } from './operatore-vede';
import { Riepilogo, type MotivoFine } from './riepilogo';
import { ScambioFile } from './scambio-file';
import { SorgenteVideo } from './sorgente';
import { byId, errorText, installSessionFrame, log, setStatus } from './ui';

const READY_TEXT = 'Pronto. Premi "Avvia sessione".';
const WAITING_TEXT = 'In attesa dell’operatore…';
/** New registrations after a "ROLE_TAKEN" before the page gives up. */
const MAX_COLLISION_RETRIES = 5;
const COLLISION_RETRY_MS = 100;
/** How long the operator's connection may take before the page says what to try. */
export const CONNECTION_HELP_MS = 30_000;
export const CONNECTION_HELP_TEXT =
  'La connessione con l’operatore non riesce a partire. Controlla che questo computer sia collegato a internet; se usi una VPN o una rete aziendale, prova a disattivare la VPN o a usare un’altra rete. Poi chiedi all’operatore di ricollegarsi, oppure premi "Termina sessione" e di nuovo "Avvia sessione".';

const roomField = byId<HTMLInputElement>('room');
const pinField = byId<HTMLInputElement>('pin');
const startButton = byId<HTMLButtonElement>('start');
const stopButton = byId<HTMLButtonElement>('stop');
const allowControl = byId<HTMLInputElement>('allowControl');
/** Code and PIN in two groups of three, inactive until the server has registered them. */
const vista = new VistaCredenziali(document, roomField.closest('.card') ?? document.body, byId('credenziali-nota'));
/** What to choose in the screen picker: shown while no session runs and the picker would open. */
const sceltaSchermo = byId('scelta-schermo');
const compatBox = byId<HTMLInputElement>('compat-capture');
function mostraSceltaSchermo(): void {
  sceltaSchermo.hidden = running || compatBox.checked;
}
/** Who is assisting, under the status line, when the signaling service names the operator. */
const chiAssiste = new ChiAssiste({ riga: byId('chi-assiste'), annuncio: byId('chi-assiste-annuncio') });
/** What to try when the operator joined but the connection never starts; beside the status line. */
const aiutoConnessione = byId('aiuto-connessione');
/** What the operator did with the user's clipboard and files. */
const avvisi = new Avvisi(byId('avvisi'), () => invoke('open_download_folder'), log);

// ---------------------------------------------------------------------------
// Session state
// ---------------------------------------------------------------------------

let session: Credentials = { room: '', pin: '' };
/** True from a successful start until the stop button. */
let running = false;
/** The user stopped the native capture with the browser's control: the screen is no longer sent. */
let condivisioneFinita = false;
/** Counts starts, so that a retry timer of an earlier session never acts in a later one. */
let sessionEpoch = 0;
/** The current signaling socket; events of any other socket are ignored. */
let ws: WebSocket | null = null;
let iceServers: RTCIceServer[] = [];
let iceTransportPolicy: RTCIceTransportPolicy = 'all';
let collisionAttempts = 0;
/** Who the signaling service said joined, named in the receipt. */
let chiSessione: string | null = null;
/** Runs from the operator's arrival until the connection first connects or the peer goes. */
let attesaConnessione: ReturnType<typeof setTimeout> | undefined;

function refreshSessionCredentials(): void {
  session = newCredentials();
  roomField.value = session.room;
  pinField.value = session.pin;
  vista.aggiorna();
  log('generate nuove credenziali di sessione');
}

// ---------------------------------------------------------------------------
// Start and stop
// ---------------------------------------------------------------------------

async function start(): Promise<void> {
  startButton.disabled = true;
  vista.imposta('in-registrazione');
  refreshSessionCredentials();
  collisionAttempts = 0;
  sorgente.framesDropped = 0;
  condivisioneFinita = false;
  try {
    // Native capture falls back to the host pipeline by itself; only the latter fails here.
    // The stream is kept as the session's stream, across operator connections.
    await sorgente.avviaCattura();
    running = true;
    sessionEpoch += 1;
    connectSignaling();
    stopButton.disabled = false;
    mostraSceltaSchermo();
    attendiOperatore();
  } catch (e) {
    const text = errorText(e);
    startButton.disabled = false;
    vista.imposta('pronte');
    setStatus(text, 'err');
    log('avvio fallito:', text);
    sorgente.stopSessionStream();
    invoke('set_sharing_enabled', { enabled: false }).catch(() => undefined);
  }
}

async function stop(): Promise<void> {
  running = false;
  teardownPeer('stop');
  anteprima.ferma();
  sorgente.stopSessionStream();
  sorgente.chiudiCanaleFrame();
  if (ws) {
    const socket = ws;
    ws = null;
    closeQuietly(socket);
  }
  await invoke('set_control_enabled', { enabled: false }).catch(() => undefined);
  await invoke('set_sharing_enabled', { enabled: false }).catch(() => undefined);
  startButton.disabled = false;
  stopButton.disabled = true;
  vista.imposta('pronte');
  mostraSceltaSchermo();
  setStatus('Sessione terminata');
  if (sorgente.framesDropped !== 0) log(`frame scartati per backpressure: ${sorgente.framesDropped}`);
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
  operatoreVede.finita();
  // The host would finish the receipt by itself when the window closes; this covers a reload.
  if (operatore.isConsentGiven()) riepilogo.registra({ k: 'controllo', concesso: false, motivo: 'finestra' });
  void riepilogo.chiudi('finestra');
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
    teardownPeer('connessione');
    if (running) {
      setStatus('Signaling disconnesso', 'err');
      vista.imposta('scollegate');
    }
  });
  socket.addEventListener('error', () => {
    if (ws !== socket) return;
    setStatus('Signaling non raggiungibile', 'err');
  });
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
  if (!isMessaggio(msg)) return;
  try {
    switch (msg.t) {
      case 'welcome': {
        collisionAttempts = 0;
        iceServers = Array.isArray(msg.iceServers) ? (msg.iceServers as RTCIceServer[]) : [];
        const letta = leggiPolicyIce(msg.iceTransportPolicy);
        iceTransportPolicy = letta.policy;
        if (letta.sconosciuta !== null) log(`iceTransportPolicy sconosciuta ${letta.sconosciuta}: si usa relay`);
        log(`registrato, ${iceServers.length} ICE server, policy=${iceTransportPolicy}`);
        vista.imposta('registrate');
        if (msg.peerPresent === true) await onPeerJoined(nomeOperatore(msg.operatorName, msg.helpdeskName));
        break;
      }
      case 'peer-joined':
        // Relay credentials come here: the connection takes them at construction.
        if (Array.isArray(msg.iceServers)) iceServers = msg.iceServers as RTCIceServer[];
        await onPeerJoined(nomeOperatore(msg.operatorName, msg.helpdeskName));
        break;
      case 'sdp':
        if (isMessaggio(msg.sdp) && msg.sdp.type === 'answer' && peer.pc) {
          await peer.pc.setRemoteDescription({ type: 'answer', sdp: msg.sdp.sdp as string });
          await peer.flushPendingIce();
          log('answer applicata');
        }
        break;
      case 'ice':
        if (!isMessaggio(msg.candidate)) break;
        if (peer.pc && peer.pc.remoteDescription) await peer.addIceCandidate(msg.candidate as RTCIceCandidateInit);
        else peer.pendingIce.push(msg.candidate as RTCIceCandidateInit);
        break;
      case 'peer-left':
        log('operatore uscito');
        teardownPeer('uscito');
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
    teardownPeer('connessione');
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
  vista.imposta('in-registrazione');
  refreshSessionCredentials();
  if (ws === socket) ws = null;
  closeQuietly(socket);
  const epoch = sessionEpoch;
  setTimeout(() => {
    if (running && !ws && epoch === sessionEpoch) connectSignaling();
  }, COLLISION_RETRY_MS);
}

/** `chi`: who the signaling service says joined (cleaned, chi-assiste.ts), or null when it does not say. */
async function onPeerJoined(chi: string | null): Promise<void> {
  if (peer.pc) return;
  log('operatore entrato, preparo la sessione');
  if (chi !== null) log(`operatore: ${chi}`);
  chiAssiste.mostra(chi);
  chiSessione = chi;
  // The receipt starts with the join: one whose connection never comes up says so.
  if (!riepilogo.inCorso) riepilogo.inizio(session.room, chi);
  clearTimeout(attesaConnessione);
  attesaConnessione = setTimeout(() => {
    aiutoConnessione.textContent = CONNECTION_HELP_TEXT;
    aiutoConnessione.hidden = false;
    log(`connessione non avviata dopo ${CONNECTION_HELP_MS / 1000} s`);
  }, CONNECTION_HELP_MS);
  try {
    // The capture's own rate and size come back before the connection takes the track.
    await anteprima.riprendi();
    if (peer.pc) return;
    await peer.buildPeerConnection();
  } catch (e) {
    const text = errorText(e);
    setStatus(`Impossibile avviare: ${text}`, 'err');
    log(`buildPeerConnection: ${text}`);
    teardownPeer('connessione');
  }
}

// ---------------------------------------------------------------------------
// Capture source, peer connection, operator messages and files
// ---------------------------------------------------------------------------

/** The session's video source: native capture or the host pipeline (sorgente.ts). */
const sorgente: SorgenteVideo = new SorgenteVideo({
  invoke,
  log,
  setStatus,
  applySenderBitrate: (cap) => peer.applySenderBitrate(cap),
  sceltaSchermo: (aperta) => sceltaSchermo.classList.toggle('in-corso', aperta),
  condivisioneInterrotta: () => {
    condivisioneFinita = true;
    operatoreVede.finita();
  },
});

/** The preview while nobody is connected: a picture a second, the capture slowed (anteprima-attesa.ts). */
const anteprima = new AnteprimaInAttesa({
  video: byId<HTMLVideoElement>('preview-live'),
  canvas: byId<HTMLCanvasElement>('preview'),
});
function attendiOperatore(): void {
  void anteprima.attendi(sorgente.sessionStream, sorgente.percorsoAttivo.percorso === 'nativa');
}

/** The receipt of each operator's session, written by the host (riepilogo.ts). */
const riepilogo: Riepilogo = new Riepilogo({ invoke, log }, document);

/** Operator messages on `input` and the control consent (operatore.ts). */
const operatore: Operatore = new Operatore(
  {
    invoke,
    log,
    registra: riepilogo.registra,
    sendToOperator: (msg) => peer.sendToOperator(msg),
    applyCaptureConfig: (msg) => void sorgente.applyCaptureConfig(msg),
    setStatsStreaming: (on) => peer.setStatsStreaming(on),
    controlloCambiato: (concesso) => avvisoControllo.mostra(concesso),
    avvisa: (avviso) => avvisi.mostra(avviso),
  },
  allowControl,
);

/** The banner while control is granted, and the host bar's button (controllo-attivo.ts). */
const avvisoControllo = new AvvisoControllo({
  banner: byId('controllo-attivo'),
  togli: byId('controllo-togli'),
  annuncio: byId('controllo-annuncio'),
  casella: allowControl,
});

/** Files in both directions on the `file` channel (scambio-file.ts). */
const file: ScambioFile = new ScambioFile({
  invoke,
  log,
  canaleFile: () => peer.fileChannel,
  isConsentGiven: () => operatore.isConsentGiven(),
  avvisa: (avviso) => avvisi.mostra(avviso),
  registra: riepilogo.registra,
  // The received bytes go to the host on the byte channel when it offers one (canale-byte.ts).
  apriCanaleByte: aperturaCanaleByte({ invoke, log, Socket: WebSocket }),
});

/** The peer connection to the operator (connessione.ts). */
const peer: ConnessionePeer = new ConnessionePeer({
  log,
  setStatus,
  sig,
  configurazioneIce: () => ({ iceServers, iceTransportPolicy }),
  sessionStream: () => sorgente.sessionStream,
  sourceFps: () => sorgente.sourceFps,
  percorsoAttivo: () => sorgente.percorsoAttivo,
  operatore,
  file,
  connessa: onConnessa,
  scollegata: () => operatoreVede.finita(),
});

/** The line while the operator sees the screen, and the host bar's viewing form (operatore-vede.ts). */
const operatoreVede = new OperatoreVede({
  invoke,
  log,
  riga: byId('operatore-vede'),
  percorso: () => sorgente.percorsoAttivo.percorso,
  inviato: () => running && sorgente.sessionStream !== null && !condivisioneFinita,
  // Exactly the stop button: nothing when it is not enabled.
  termina: () => stopButton.click(),
});

/**
 * The peer connection connected: the help about a connection that does not start goes, and the
 * receipt records the connection, once per peer (a connection that recovers goes on with it).
 */
function onConnessa(): void {
  nascondiAiutoConnessione();
  operatoreVede.connessa();
  if (riepilogo.connessa) return;
  if (!riepilogo.inCorso) riepilogo.inizio(session.room, chiSessione);
  riepilogo.segnaConnessa();
  // The box may have been ticked before the connection: control starts with the connection.
  if (operatore.isConsentGiven()) riepilogo.registra({ k: 'controllo', concesso: true });
}

function nascondiAiutoConnessione(): void {
  clearTimeout(attesaConnessione);
  attesaConnessione = undefined;
  aiutoConnessione.hidden = true;
  aiutoConnessione.textContent = '';
}

/** Ends the operator's peer and, with it, the session's receipt and the name of who assisted. */
function teardownPeer(motivo: MotivoFine): void {
  nascondiAiutoConnessione();
  chiSessione = null;
  operatoreVede.finita();
  peer.teardownPeer(motivo);
  chiAssiste.mostra(null);
  void riepilogo.chiudi(motivo);
  // Nobody is connected any more: the preview waits for the next operator.
  if (running) attendiOperatore();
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
installCopyButton(byId('copy-room'), roomField, () => vista.usabili);
installCopyButton(byId('copy-pin'), pinField, () => vista.usabili);
vista.collegaCopia(byId('copy-room'), byId('copy-pin'));
installPinToggle(byId('toggle-pin'), pinField);
operatore.collegaConsenso();
avvisoControllo.collega();
operatoreVede.collega();
file.collegaRichiesta(document);
sorgente.collegaCompatibilita();
compatBox.addEventListener('change', mostraSceltaSchermo);
mostraSceltaSchermo();

refreshSessionCredentials();
setStatus(READY_TEXT);
installSessionFrame();
riepilogo.collega();
