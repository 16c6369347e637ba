import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { PercorsoAttivo } from './cattura';
import { ConnessionePeer } from './connessione';
import { FakePeerConnection, FakeStream, FakeTrack, loadPage, logLines, settle, status } from './fakes/page';
import { log, setStatus } from './ui';

let stream: FakeStream | null;
let segnali: Record<string, unknown>[];
let eventi: string[];
let percorso: PercorsoAttivo;
let peer: ConnessionePeer;
const operatore = { onInputMessage: vi.fn(), revokeControl: vi.fn(), annunciaConsenso: vi.fn() };
const file = { onFileMessage: vi.fn(), chiusuraCanale: vi.fn(), interrompiTutto: vi.fn() };

const CODEC = ['video/H264', 'video/VP8', 'video/rtx', 'video/VP9', 'video/AV1'].map((mimeType) => ({ mimeType, clockRate: 90000 }));

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  loadPage();
  FakePeerConnection.instances = [];
  vi.stubGlobal('RTCPeerConnection', FakePeerConnection);
  vi.stubGlobal('RTCRtpSender', { getCapabilities: (kind: string) => (kind === 'video' ? { codecs: CODEC } : null) });
  stream = new FakeStream([new FakeTrack()]);
  segnali = [];
  eventi = [];
  percorso = { percorso: 'jpeg', motivo: 'modalità compatibile richiesta', monitor: null };
  operatore.onInputMessage.mockReset();
  operatore.revokeControl.mockReset().mockImplementation(() => void eventi.push('revokeControl'));
  operatore.annunciaConsenso.mockReset();
  file.onFileMessage.mockReset();
  file.chiusuraCanale.mockReset();
  file.interrompiTutto.mockReset().mockImplementation((motivo: string) => {
    // The reception is cancelled while its channel still exists.
    const canale = FakePeerConnection.latest().channels.find((c) => c.label === 'file');
    eventi.push(`interrompiTutto ${motivo} (file ${canale?.readyState ?? 'assente'})`);
  });
  peer = new ConnessionePeer({
    log,
    setStatus,
    sig: (m) => void segnali.push(m),
    configurazioneIce: () => ({ iceServers: [{ urls: 'stun:stun.example.invalid' }], iceTransportPolicy: 'relay' }),
    sessionStream: () => stream,
    sourceFps: () => 12,
    percorsoAttivo: () => percorso,
    operatore,
    file,
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function costruita(): Promise<FakePeerConnection> {
  await peer.buildPeerConnection();
  return FakePeerConnection.latest();
}

describe('building', () => {
  test('media policy, channels before the offer, offer sent', async () => {
    let canaliAllOfferta: string[] = [];
    const offerta = FakePeerConnection.prototype.createOffer;
    vi.spyOn(FakePeerConnection.prototype, 'createOffer').mockImplementation(function (this: FakePeerConnection) {
      canaliAllOfferta = this.channels.map((c) => c.label);
      return offerta.call(this);
    });

    const build = peer.buildPeerConnection();
    // Current before the first waiting step: a second arrival meanwhile sees it.
    expect(peer.pc).toBe(FakePeerConnection.latest());
    await build;
    const pc = FakePeerConnection.latest();

    expect(pc.config).toEqual({ iceServers: [{ urls: 'stun:stun.example.invalid' }], iceTransportPolicy: 'relay', bundlePolicy: 'max-bundle' });
    expect(stream?.tracks[0].contentHint).toBe('text');
    expect(pc.tracks).toEqual([stream?.tracks[0]]);
    const [transceiver] = pc.transceivers;
    expect(transceiver.codecPreferences?.map((c) => c.mimeType)).toEqual(['video/VP9', 'video/VP8', 'video/H264', 'video/rtx', 'video/AV1']);
    expect(transceiver.sender.parameters).toEqual({
      encodings: [{ maxBitrate: 6_000_000, maxFramerate: 12 }],
      degradationPreference: 'maintain-resolution',
    });
    expect(peer.bitrateCap).toBe(6_000_000);
    expect(canaliAllOfferta).toEqual(['input', 'file']);
    const canaleFile = pc.channel('file');
    expect([canaleFile.binaryType, canaleFile.bufferedAmountLowThreshold]).toEqual(['arraybuffer', 262_144]);
    expect(peer.fileChannel).toBe(canaleFile);
    expect(segnali).toEqual([{ t: 'sdp', sdp: { type: 'offer', sdp: 'v=0 offerta' } }]);
    expect(logLines().reverse()).toEqual(['codec preferito: video/VP9', 'bitrate massimo: 6 Mbit/s', 'offer inviata']);
  });

  test('a track without size gets the 1280 × 720 cap; non-fatal policy failures are logged', async () => {
    stream = new FakeStream([new FakeTrack({ displaySurface: 'monitor' })]);
    vi.stubGlobal('RTCRtpSender', { getCapabilities: () => ({ codecs: [] }) });
    const pc = await costruita();
    expect(pc.transceivers[0].sender.parameters.encodings[0].maxBitrate).toBe(2_764_800);
    expect(logLines()).toContain('bitrate massimo: 2.7648 Mbit/s');
    expect(logLines().some((l) => l.startsWith('codec preferito'))).toBe(false);

    // A later cap that the sender refuses keeps the previous one.
    pc.transceivers[0].sender.rejectParameters = 'parametri non validi';
    await peer.applySenderBitrate(peer.bitrateFor(1920, 1080));
    expect(logLines()[0]).toBe('setParameters non applicato (non fatale): parametri non validi');
    expect(peer.bitrateCap).toBe(2_764_800);
  });

  test('without a video track the build fails', async () => {
    stream = new FakeStream([]);
    await expect(peer.buildPeerConnection()).rejects.toThrow('nessuna sorgente video attiva');
    stream = null;
    await expect(peer.buildPeerConnection()).rejects.toThrow('nessuna sorgente video attiva');
  });

  test('torn down while waiting: the build stops quietly and the next one works', async () => {
    const build = peer.buildPeerConnection();
    const prima = FakePeerConnection.latest();
    peer.teardownPeer();
    await build;
    expect(prima.channels).toEqual([]);
    expect(segnali).toEqual([]);
    const seconda = await costruita();
    expect(seconda).not.toBe(prima);
    expect(peer.pc).toBe(seconda);
    expect(seconda.channels.map((c) => c.label)).toEqual(['input', 'file']);
  });

  test('without a peer the cap does nothing', async () => {
    await peer.applySenderBitrate(3_000_000);
    expect(peer.bitrateCap).toBe(0);
    expect(logLines()).toEqual([]);
  });
});

describe('ICE', () => {
  test('each candidate is counted and sent; the end logs the summary once', async () => {
    const pc = await costruita();
    pc.gather('candidate:1 1 udp 2122260223 192.168.1.5 54321 typ host');
    pc.gather('candidate:2 1 udp 1686052607 203.0.113.7 54321 typ srflx raddr 192.168.1.5 rport 54321');
    pc.gather(null);
    pc.gather(null);
    expect(segnali.filter((m) => m.t === 'ice')).toEqual([
      { t: 'ice', candidate: { candidate: 'candidate:1 1 udp 2122260223 192.168.1.5 54321 typ host', sdpMid: '0', sdpMLineIndex: 0 } },
      { t: 'ice', candidate: { candidate: 'candidate:2 1 udp 1686052607 203.0.113.7 54321 typ srflx raddr 192.168.1.5 rport 54321', sdpMid: '0', sdpMLineIndex: 0 } },
    ]);
    expect(logLines().filter((l) => l.startsWith('raccolta') || l.startsWith('nessuna'))).toEqual(['raccolta ICE completata — host/udp:1 srflx/udp:1']);

    // A new build counts afresh.
    peer.teardownPeer();
    const pc2 = await costruita();
    pc2.gather('candidate:3 1 udp 41885439 198.51.100.1 3478 typ relay');
    pc2.gather(null);
    expect(logLines().slice(0, 2)).toEqual([
      "nessuna candidate srflx: lo STUN non ha risposto, si andra' di relay",
      'raccolta ICE completata — relay/udp:1',
    ]);
  });

  test('queued remote candidates go in arrival order; a failing one is logged and skipped', async () => {
    const pc = await costruita();
    const c = (n: number) => ({ candidate: `candidate:${n}`, sdpMid: '0', sdpMLineIndex: 0 });
    peer.pendingIce.push(c(1), c(2), c(3));
    const aggiungi = pc.addIceCandidate.bind(pc);
    vi.spyOn(pc, 'addIceCandidate').mockImplementation(async (x: RTCIceCandidateInit) => {
      if (x.candidate === 'candidate:2') throw new Error('candidato non valido');
      await aggiungi(x);
    });
    await peer.flushPendingIce();
    expect(pc.candidates).toEqual([c(1), c(3)]);
    expect(peer.pendingIce).toEqual([]);
    expect(logLines()[0]).toBe('addIceCandidate: candidato non valido');
  });
});

describe('connection states and channels', () => {
  test('connected shows the session and the selected path; lost revokes control; stale events are ignored', async () => {
    const pc = await costruita();
    pc.stats = [
      { id: 'L', type: 'local-candidate', candidateType: 'relay', protocol: 'udp', address: '198.51.100.1' },
      { id: 'R', type: 'remote-candidate', candidateType: 'host', protocol: 'udp', address: '10.0.0.9' },
      { id: 'P', type: 'candidate-pair', state: 'succeeded', nominated: true, localCandidateId: 'L', remoteCandidateId: 'R' },
    ];
    pc.setConnectionState('connected');
    await settle();
    expect(status()).toEqual({ text: 'Sessione attiva', kind: 'ok' });
    expect(logLines().slice(0, 2)).toEqual(['percorso: relay/udp 198.51.100.1 <-> host/udp 10.0.0.9 (via TURN)', 'PC: connected']);

    pc.setConnectionState('disconnected');
    expect(status()).toEqual({ text: 'Operatore disconnesso', kind: 'warn' });
    expect(operatore.revokeControl).toHaveBeenCalledTimes(1);
    expect(pc.closed).toBe(false); // torn down only by signaling

    pc.iceConnectionState = 'failed';
    pc.dispatchEvent(new Event('iceconnectionstatechange'));
    expect(status()).toEqual({ text: 'Connessione fallita: verifica il server TURN', kind: 'err' });
    expect(logLines()[0]).toBe('ICE: failed');

    peer.teardownPeer();
    await costruita();
    operatore.revokeControl.mockClear();
    const righe = logLines().length;
    pc.setConnectionState('failed');
    expect(operatore.revokeControl).not.toHaveBeenCalled();
    expect(logLines()).toHaveLength(righe);
  });

  test('channel events reach the operator dispatcher and the file transfer', async () => {
    const pc = await costruita();
    const input = pc.channel('input');
    const canaleFile = pc.channel('file');
    expect(operatore.annunciaConsenso).not.toHaveBeenCalled();
    input.open();
    expect(status()).toEqual({ text: 'Operatore connesso', kind: 'ok' });
    expect(operatore.annunciaConsenso).toHaveBeenCalledTimes(1);
    const msg = new MessageEvent('message', { data: '{"k":"diag","on":true}' });
    input.dispatchEvent(msg);
    expect(operatore.onInputMessage).toHaveBeenCalledWith(msg);
    const pezzo = new MessageEvent('message', { data: new ArrayBuffer(4) });
    canaleFile.dispatchEvent(pezzo);
    expect(file.onFileMessage).toHaveBeenCalledWith(pezzo);

    peer.sendToOperator({ k: 'clip', s: 'x', tronc: false });
    expect(input.sent).toEqual(['{"k":"clip","s":"x","tronc":false}']);

    canaleFile.close();
    expect(file.chiusuraCanale).toHaveBeenCalledWith(canaleFile);
    input.close();
    expect(operatore.revokeControl).toHaveBeenCalledTimes(1);
    expect(logLines().slice(0, 2)).toEqual(['DataChannel input chiuso', 'DataChannel file chiuso']);
    peer.sendToOperator({ k: 'clip', s: 'y', tronc: false });
    expect(input.sent).toHaveLength(1);
  });

  test('teardown: control revoked first, reception cancelled before its channel closes, everything forgotten', async () => {
    const pc = await costruita();
    peer.pendingIce.push({ candidate: 'candidate:9' });
    peer.teardownPeer();
    // (The fake input channel fires its close event at once, which revokes control again.)
    expect(eventi[0]).toBe('revokeControl');
    expect(eventi.filter((e) => e !== 'revokeControl')).toEqual(['interrompiTutto sessione chiusa (file connecting)']);
    expect(pc.channel('input').readyState).toBe('closed');
    expect(pc.channel('file').readyState).toBe('closed');
    expect(pc.closed).toBe(true);
    expect([peer.pc, peer.fileChannel, peer.bitrateCap, peer.pendingIce]).toEqual([null, null, 0, []]);
    peer.teardownPeer(); // a second teardown is harmless
  });
});

describe('telemetry', () => {
  const uscita = (timestamp: number, bytesSent: number) => ({ id: 'O', type: 'outbound-rtp', kind: 'video', timestamp, bytesSent });

  test('only while switched on: first `sent` null, then the rate every 2000 ms; a restart measures afresh', async () => {
    vi.useFakeTimers();
    const pc = await costruita();
    const input = pc.channel('input');
    input.open();
    const stats = () => input.sent.map((s) => JSON.parse(String(s)) as Record<string, unknown>);

    pc.stats = [uscita(1000, 0)];
    peer.setStatsStreaming(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(stats()).toHaveLength(1);
    expect(stats()[0]).toMatchObject({ k: 'stats', sent: null, cap: 6_000_000, percorso: 'jpeg', motivoPercorso: 'modalità compatibile richiesta' });

    pc.stats = [uscita(3000, 500_000)];
    await vi.advanceTimersByTimeAsync(1999);
    expect(stats()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(stats()[1].sent).toBe(2_000_000);

    peer.setStatsStreaming(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(stats()[2].sent).toBeNull();

    peer.setStatsStreaming(false);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(stats()).toHaveLength(3);

    // Teardown stops it too.
    peer.setStatsStreaming(true);
    await vi.advanceTimersByTimeAsync(0);
    peer.teardownPeer();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(stats()).toHaveLength(4);
  });

  test('a failing read or no outbound report sends nothing', async () => {
    const pc = await costruita();
    const input = pc.channel('input');
    input.open();
    pc.stats = [];
    await peer.sampleOutboundStats();
    vi.spyOn(pc, 'getStats').mockRejectedValue(new Error('chiusa'));
    await peer.sampleOutboundStats();
    expect(input.sent).toEqual([]);
  });
});
