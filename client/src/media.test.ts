import { describe, expect, test } from 'vitest';
import type { PercorsoAttivo } from './cattura';
import { bitrateFor, campioneStats, ConteggioCandidati, descriviPercorso, ordinaCodec, testoBitrate } from './media';

test.each([
  [1280, 720, 12, 2_764_800, 'bitrate massimo: 2.7648 Mbit/s'],
  [1366, 768, 12, 3_147_264, 'bitrate massimo: 3.147264 Mbit/s'],
  [1024, 768, 12, 2_500_000, 'bitrate massimo: 2.5 Mbit/s'],
  [1920, 1080, 12, 6_000_000, 'bitrate massimo: 6 Mbit/s'],
  [1280, 720, 15, 3_456_000, 'bitrate massimo: 3.456 Mbit/s'],
  [1001, 999, 13, 3_249_997, 'bitrate massimo: 3.249997 Mbit/s'], // 3,249,996.75 rounded
  [0, 0, 12, 2_500_000, 'bitrate massimo: 2.5 Mbit/s'],
])('bitrateFor(%i × %i @%i) = %i', (w, h, fps, cap, riga) => {
  expect(bitrateFor(w, h, fps)).toBe(cap);
  expect(testoBitrate(cap)).toBe(riga);
});

describe('codec order', () => {
  const c = (mimeType: string, sdpFmtpLine = '') => ({ mimeType, clockRate: 90000, sdpFmtpLine });
  const nomi = (list: { mimeType: string; sdpFmtpLine?: string }[]) =>
    list.map((x) => `${x.mimeType}${x.sdpFmtpLine ? `;${x.sdpFmtpLine}` : ''}`);

  test('VP9, then VP8, then the rest, each rank in the list order; nothing removed', () => {
    const list = [
      c('video/H264', 'p=1'),
      c('video/VP8'),
      c('video/rtx'),
      c('video/VP9', 'profile-id=0'),
      c('video/AV1'),
      c('video/vp9', 'profile-id=2'),
      c('video/H264', 'p=2'),
    ];
    const ordinati = ordinaCodec(list);
    expect(nomi(ordinati)).toEqual([
      'video/VP9;profile-id=0',
      'video/vp9;profile-id=2',
      'video/VP8',
      'video/H264;p=1',
      'video/rtx',
      'video/AV1',
      'video/H264;p=2',
    ]);
    expect(nomi(list)[0]).toBe('video/H264;p=1'); // a copy: the input keeps its order
  });

  test('without VP9 VP8 leads; without either the order is unchanged', () => {
    expect(nomi(ordinaCodec([c('video/H264'), c('video/VP8'), c('video/AV1')]))).toEqual(['video/VP8', 'video/H264', 'video/AV1']);
    expect(nomi(ordinaCodec([c('video/H264', 'b'), c('video/AV1'), c('video/H264', 'a')]))).toEqual([
      'video/H264;b',
      'video/AV1',
      'video/H264;a',
    ]);
  });
});

describe('local candidates', () => {
  test.each([
    [[], ['raccolta ICE completata — nessuna', "nessuna candidate srflx: lo STUN non ha risposto, si andra' di relay"]],
    [
      [
        'candidate:1 1 udp 2122260223 192.168.1.5 54321 typ host generation 0',
        'candidate:2 1 UDP 1686052607 203.0.113.7 54321 typ srflx raddr 192.168.1.5 rport 54321',
        'candidate:3 1 tcp 1518280447 192.168.1.5 9 typ host tcptype active',
        'candidate:4 1 udp 2122260223 10.0.0.2 40000 typ host',
      ],
      ['raccolta ICE completata — host/udp:2 srflx/udp:1 host/tcp:1'],
    ],
    [
      ['candidate:5 1 udp 41885439 198.51.100.1 3478 typ relay raddr 0.0.0.0 rport 0', 'candidate:6 1 tcp 1 h 9 typ'],
      [
        'raccolta ICE completata — relay/udp:1 unknown/tcp:1',
        "nessuna candidate srflx: lo STUN non ha risposto, si andra' di relay",
      ],
    ],
    [['candidate:7  1'], ['raccolta ICE completata — unknown/?:1', "nessuna candidate srflx: lo STUN non ha risposto, si andra' di relay"]],
  ])('%j', (righe, attese) => {
    const conteggio = new ConteggioCandidati();
    for (const riga of righe) conteggio.recordCandidate(riga);
    expect(conteggio.righeFineRaccolta()).toEqual(attese);
  });
});

describe('selected pair', () => {
  const candidati = [
    { id: 'L1', type: 'local-candidate', candidateType: 'host', protocol: 'udp', address: '192.168.1.5' },
    { id: 'L2', type: 'local-candidate', candidateType: 'relay', protocol: 'udp', address: '198.51.100.1' },
    { id: 'R1', type: 'remote-candidate', candidateType: 'srflx', protocol: 'udp', address: '203.0.113.9' },
    { id: 'R2', type: 'remote-candidate', candidateType: 'host', protocol: 'tcp' },
  ];
  const coppia = (l: string, r: string, state = 'succeeded', nominated = true) => ({
    id: `P${l}${r}`,
    type: 'candidate-pair',
    localCandidateId: l,
    remoteCandidateId: r,
    state,
    nominated,
  });

  test.each([
    ['direct', [coppia('L1', 'R1')], 'percorso: host/udp 192.168.1.5 <-> srflx/udp 203.0.113.9 (P2P diretto)'],
    ['relayed, last nominated pair wins, missing address empty', [coppia('L1', 'R1'), coppia('L2', 'R2')], 'percorso: relay/udp 198.51.100.1 <-> host/tcp  (via TURN)'],
    ['not nominated or not succeeded: none', [coppia('L1', 'R1', 'succeeded', false), coppia('L1', 'R1', 'in-progress')], null],
  ])('%s', (_caso, coppie, riga) => {
    expect(descriviPercorso([...candidati, ...coppie])).toBe(riga);
  });
});

describe('telemetry sample', () => {
  const percorso: PercorsoAttivo = {
    percorso: 'nativa',
    motivo: null,
    monitor: { x: 0, y: 0, width: 1920, height: 1080, name: 'DELL', primary: true, matched: true },
  };
  const uscita = (timestamp: number, bytesSent: number, extra: Record<string, unknown> = {}) => ({
    id: `O${timestamp}`,
    type: 'outbound-rtp',
    kind: 'video',
    timestamp,
    bytesSent,
    ...extra,
  });

  test('first sample: sent null and every field; second: the measured rate', () => {
    const reports = [
      { id: 'A', type: 'outbound-rtp', kind: 'audio', timestamp: 1, bytesSent: 5 },
      uscita(10_000, 1_000_000, {
        qualityLimitationReason: 'bandwidth',
        qualityLimitationDurations: { none: 1.5, bandwidth: 0.5 },
        framesPerSecond: 11,
        frameWidth: 1920,
        frameHeight: 1080,
        encoderImplementation: 'libvpx',
      }),
      { id: 'M', type: 'media-source', kind: 'video', framesPerSecond: 12, width: 1920, height: 1080 },
      { id: 'P', type: 'candidate-pair', state: 'succeeded', nominated: true, availableOutgoingBitrate: 4_200_000 },
    ];
    const primo = campioneStats(reports, null, 6_000_000, percorso);
    expect(primo?.messaggio).toEqual({
      k: 'stats',
      bwe: 4_200_000,
      sent: null,
      cap: 6_000_000,
      reason: 'bandwidth',
      durations: { none: 1.5, bandwidth: 0.5 },
      fps: 11,
      w: 1920,
      h: 1080,
      encoder: 'libvpx',
      srcFps: 12,
      srcW: 1920,
      srcH: 1080,
      percorso: 'nativa',
      motivoPercorso: null,
      monitor: { nome: 'DELL', w: 1920, h: 1080, principale: true },
    });
    expect(primo?.campione).toEqual({ timestamp: 10_000, bytesSent: 1_000_000 });

    const secondo = campioneStats([uscita(12_000, 1_750_000)], primo!.campione, 0, {
      percorso: 'jpeg',
      motivo: 'modalità compatibile richiesta',
      monitor: null,
    });
    expect(secondo?.messaggio).toEqual({
      k: 'stats',
      bwe: null,
      sent: 3_000_000,
      cap: null,
      reason: 'none',
      durations: null,
      fps: null,
      w: null,
      h: null,
      encoder: null,
      srcFps: null,
      srcW: null,
      srcH: null,
      percorso: 'jpeg',
      motivoPercorso: 'modalità compatibile richiesta',
      monitor: null,
    });
  });

  test('a time stamp not later than the previous gives no rate; no outbound video gives no sample', () => {
    expect(campioneStats([uscita(5000, 10)], { timestamp: 5000, bytesSent: 0 }, 0, percorso)?.messaggio.sent).toBeNull();
    expect(campioneStats([uscita(5000, 10, { encoderImplementation: '', qualityLimitationReason: '' })], null, 0, percorso)?.messaggio).toMatchObject({
      encoder: null,
      reason: 'none',
    });
    expect(campioneStats([{ id: 'x', type: 'outbound-rtp', kind: 'audio' }], null, 0, percorso)).toBeNull();
  });
});
