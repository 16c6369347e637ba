/**
 * The peer connection to the operator: the session's video track with a media
 * policy for desktop content (sharp text before smooth motion), the data
 * channels `input` and `file`, ICE diagnostics in the log, the teardown and
 * the telemetry sent to the operator while its diagnostics panel is open.
 * The page is always the offering side.
 *
 * All of this runs on the page's script thread. The connection becomes current
 * before its first waiting step; a build that finds itself replaced after a
 * waiting step stops quietly, and a replaced connection's state changes are ignored.
 */
import type { PercorsoAttivo } from './cattura';
import {
  bitrateFor,
  campioneStats,
  ConteggioCandidati,
  descriviPercorso,
  ordinaCodec,
  PERIODO_STATS_MS,
  SOGLIA_CANALE_FILE,
  testoBitrate,
  type Campione,
  type Report,
} from './media';
import type { Operatore } from './operatore';
import type { MotivoFine } from './riepilogo';
import type { ScambioFile } from './scambio-file';
import { errorText, type StatusKind } from './ui';

export interface DipendenzeConnessione {
  log(...values: unknown[]): void;
  setStatus(text: string, kind?: StatusKind): void;
  /** Sends a signaling message on the current socket if it is open. */
  sig(message: Record<string, unknown>): void;
  /** ICE servers and transport policy last received from the signaling server. */
  configurazioneIce(): { iceServers: RTCIceServer[]; iceTransportPolicy: RTCIceTransportPolicy };
  sessionStream(): MediaStream | null;
  sourceFps(): number;
  percorsoAttivo(): PercorsoAttivo;
  operatore: Pick<Operatore, 'onInputMessage' | 'revokeControl' | 'annunciaConsenso'>;
  file: Pick<ScambioFile, 'onFileMessage' | 'chiusuraCanale' | 'interrompiTutto'>;
  /** The current connection reached "connected" (again, after a recovery). */
  connessa?(): void;
  /** The current connection left "connected": failed, disconnected (it may recover) or closed. */
  scollegata?(): void;
}

/**
 * The transport policy a "welcome" names. An absent field means "all"; any value other than
 * "all" means "relay": a server that meant relay-only but misspelled it must not expose the
 * user's addresses. `sconosciuta` describes a value that was neither, for the log.
 */
export function leggiPolicyIce(valore: unknown): { policy: RTCIceTransportPolicy; sconosciuta: string | null } {
  if (valore === undefined || valore === 'all') return { policy: 'all', sconosciuta: null };
  if (valore === 'relay') return { policy: 'relay', sconosciuta: null };
  const descritta = typeof valore === 'string' ? JSON.stringify(valore) : `di tipo ${valore === null ? 'null' : typeof valore}`;
  return { policy: 'relay', sconosciuta: descritta };
}

export class ConnessionePeer {
  pc: RTCPeerConnection | null = null;
  /** Remote candidates that arrived before the remote description. */
  pendingIce: RTCIceCandidateInit[] = [];
  /** Last cap applied to the video sender (bit/s); 0 when none. */
  bitrateCap = 0;
  gatheredCandidates = new ConteggioCandidati();

  private dc: RTCDataChannel | null = null;
  private fileDc: RTCDataChannel | null = null;
  private videoSender: RTCRtpSender | null = null;
  private statsTimer: ReturnType<typeof setInterval> | null = null;
  private lastOutbound: Campione | null = null;
  /** Bumped at each switch of the telemetry, so a sample still waiting for its numbers is dropped. */
  private statsGen = 0;

  constructor(private readonly deps: DipendenzeConnessione) {}

  /** The current `file` channel, or null. */
  get fileChannel(): RTCDataChannel | null {
    return this.fileDc;
  }

  /** Cap for a source of this size at the current source frame rate. */
  bitrateFor(width: number, height: number): number {
    return bitrateFor(width, height, this.deps.sourceFps());
  }

  /** Builds the connection and sends the offer. */
  async buildPeerConnection(): Promise<void> {
    const { log, setStatus } = this.deps;
    this.pendingIce = [];
    const { iceServers, iceTransportPolicy } = this.deps.configurazioneIce();
    const conn = new RTCPeerConnection({ iceServers, iceTransportPolicy, bundlePolicy: 'max-bundle' });
    this.pc = conn;
    const current = (): boolean => this.pc === conn;

    const stream = this.deps.sessionStream();
    const track = stream?.getVideoTracks()[0];
    if (!stream || !track) throw new Error('nessuna sorgente video attiva');
    const settings = track.getSettings();
    // Desktop content: the encoder favours sharp text over fluid motion.
    track.contentHint = 'text';
    this.videoSender = conn.addTrack(track, stream);
    this.preferScreenCodecs();
    await this.applySenderBitrate(this.bitrateFor(settings.width ?? 1280, settings.height ?? 720));
    if (!current()) return; // torn down while waiting

    // Both channels exist before the offer, so they need no renegotiation.
    const input = conn.createDataChannel('input', { ordered: true });
    this.dc = input;
    input.addEventListener('open', () => {
      log('DataChannel input aperto');
      setStatus('Operatore connesso', 'ok');
      // An operator that joins again learns whether control is granted.
      this.deps.operatore.annunciaConsenso();
    });
    input.addEventListener('close', () => {
      log('DataChannel input chiuso');
      // The operator closed its side: for the receipt, the operator left.
      this.deps.operatore.revokeControl('uscito');
    });
    input.addEventListener('message', (ev: MessageEvent) => this.deps.operatore.onInputMessage(ev));

    // Files on a channel of their own: on `input` they would queue mouse moves behind them.
    const file = conn.createDataChannel('file', { ordered: true });
    file.binaryType = 'arraybuffer';
    file.bufferedAmountLowThreshold = SOGLIA_CANALE_FILE;
    this.fileDc = file;
    file.addEventListener('open', () => log('DataChannel file aperto'));
    file.addEventListener('close', () => {
      log('DataChannel file chiuso');
      this.deps.file.chiusuraCanale(file);
    });
    file.addEventListener('message', (ev: MessageEvent) => this.deps.file.onFileMessage(ev));

    const conteggio = new ConteggioCandidati();
    this.gatheredCandidates = conteggio;
    let raccoltaFinita = false;
    conn.addEventListener('icecandidate', (ev: RTCPeerConnectionIceEvent) => {
      const candidate = ev.candidate;
      if (candidate && candidate.candidate !== '') {
        conteggio.recordCandidate(candidate.candidate);
        this.deps.sig({ t: 'ice', candidate: candidate.toJSON() });
        return;
      }
      if (raccoltaFinita) return;
      raccoltaFinita = true;
      for (const riga of conteggio.righeFineRaccolta()) log(riga);
    });

    conn.addEventListener('iceconnectionstatechange', () => {
      log(`ICE: ${conn.iceConnectionState}`);
      if (conn.iceConnectionState === 'failed') setStatus('Connessione fallita: verifica il server TURN', 'err');
    });
    conn.addEventListener('connectionstatechange', () => {
      if (!current()) return;
      const state = conn.connectionState;
      log(`PC: ${state}`);
      if (state === 'connected') {
        setStatus('Sessione attiva', 'ok');
        this.deps.connessa?.();
        void this.reportSelectedCandidate(conn);
      } else if (state === 'failed' || state === 'disconnected' || state === 'closed') {
        // Not torn down here: a "disconnected" connection may recover, with control to be granted anew.
        setStatus('Operatore disconnesso');
        this.deps.operatore.revokeControl('connessione');
        this.deps.scollegata?.();
      }
    });

    const offer = await conn.createOffer();
    if (!current()) return;
    await conn.setLocalDescription(offer);
    if (!current()) return;
    this.deps.sig({ t: 'sdp', sdp: conn.localDescription?.toJSON() });
    log('offer inviata');
  }

  /** VP9, then VP8, then the rest: on desktop content VP9 keeps text readable at the same bitrate. */
  preferScreenCodecs(): void {
    const conn = this.pc;
    if (!conn || !this.videoSender) return;
    try {
      const transceiver = conn.getTransceivers().find((t) => t.sender === this.videoSender);
      if (!transceiver || typeof transceiver.setCodecPreferences !== 'function') return;
      const codecs =
        typeof RTCRtpSender !== 'undefined' ? (RTCRtpSender.getCapabilities('video')?.codecs ?? []) : [];
      if (codecs.length === 0) return;
      const ordinati = ordinaCodec(codecs);
      transceiver.setCodecPreferences(ordinati);
      this.deps.log(`codec preferito: ${ordinati[0].mimeType}`);
    } catch (e) {
      this.deps.log(`setCodecPreferences non applicato (non fatale): ${errorText(e)}`);
    }
  }

  /**
   * Caps the video sender at `cap` bit/s and at the source's frame rate; under
   * congestion the encoder gives up frame rate, never resolution. Does nothing
   * without a video sender.
   */
  async applySenderBitrate(cap: number): Promise<void> {
    const sender = this.videoSender;
    if (!sender) return;
    try {
      const params = sender.getParameters();
      if (!params.encodings || params.encodings.length === 0) params.encodings = [{}];
      params.encodings[0].maxBitrate = cap;
      params.encodings[0].maxFramerate = this.deps.sourceFps();
      params.degradationPreference = 'maintain-resolution';
      await sender.setParameters(params);
      this.bitrateCap = cap;
      this.deps.log(testoBitrate(cap));
    } catch (e) {
      this.deps.log(`setParameters non applicato (non fatale): ${errorText(e)}`);
    }
  }

  /** Logs the selected candidate pair and whether it passes through the relay. */
  async reportSelectedCandidate(conn: RTCPeerConnection): Promise<void> {
    try {
      const stats = await conn.getStats();
      const riga = descriviPercorso(stats.values() as Iterable<Report>);
      if (riga) this.deps.log(riga);
    } catch {
      /* statistics are only diagnostics */
    }
  }

  /** Adds one remote candidate; a failure is logged and the session goes on. */
  async addIceCandidate(candidate: RTCIceCandidateInit): Promise<void> {
    try {
      await this.pc?.addIceCandidate(candidate);
    } catch (e) {
      this.deps.log(`addIceCandidate: ${errorText(e)}`);
    }
  }

  /** Adds the queued remote candidates in arrival order, each after the previous one. */
  async flushPendingIce(): Promise<void> {
    const queued = this.pendingIce;
    this.pendingIce = [];
    for (const candidate of queued) await this.addIceCandidate(candidate);
  }

  /** Sends a message on `input` if that channel is open; otherwise drops it. */
  sendToOperator(msg: Record<string, unknown>): void {
    const channel = this.dc;
    if (channel?.readyState !== 'open') return;
    try {
      channel.send(JSON.stringify(msg));
    } catch {
      /* the channel is closing */
    }
  }

  /** Telemetry on or off; switching on samples at once, then every 2000 ms. */
  setStatsStreaming(on: boolean): void {
    if (this.statsTimer !== null) clearInterval(this.statsTimer);
    this.statsTimer = null;
    this.lastOutbound = null;
    this.statsGen += 1;
    if (!on) return;
    void this.sampleOutboundStats();
    this.statsTimer = setInterval(() => void this.sampleOutboundStats(), PERIODO_STATS_MS);
  }

  /** Takes one telemetry sample and sends it as `stats`; a failing read sends nothing this time. */
  async sampleOutboundStats(): Promise<void> {
    const conn = this.pc;
    if (!conn || !this.videoSender) return;
    const gen = this.statsGen;
    let reports: Report[];
    try {
      reports = [...(await conn.getStats()).values()] as Report[];
    } catch {
      return;
    }
    if (gen !== this.statsGen || conn !== this.pc) return;
    const risultato = campioneStats(reports, this.lastOutbound, this.bitrateCap, this.deps.percorsoAttivo());
    if (!risultato) return;
    this.lastOutbound = risultato.campione;
    this.sendToOperator({ ...risultato.messaggio });
  }

  /**
   * Closes everything that belongs to the peer; the session's stream stays. `motivo` says why
   * control ends, for the session's receipt.
   */
  teardownPeer(motivo: MotivoFine = 'connessione'): void {
    this.deps.operatore.revokeControl(motivo);
    this.setStatsStreaming(false);
    this.bitrateCap = 0;
    this.videoSender = null;
    chiudiSenzaErrori(this.dc);
    this.dc = null;
    // Here and not on the channel's close event: closing the connection does not guarantee
    // that event, and a partial file would stay open on disk.
    this.deps.file.interrompiTutto('sessione chiusa');
    chiudiSenzaErrori(this.fileDc);
    this.fileDc = null;
    chiudiSenzaErrori(this.pc);
    this.pc = null;
    this.pendingIce = [];
  }
}

function chiudiSenzaErrori(x: { close(): void } | null): void {
  try {
    x?.close();
  } catch {
    /* already closed */
  }
}
