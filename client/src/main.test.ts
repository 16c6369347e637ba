import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { SIGNALING_URL } from './config';
import {
  FakeHost,
  FakePeerConnection,
  FakeScreenCapture,
  FakeWebSocket,
  logLines,
  settle,
  setUpPage,
  status,
} from './fakes/page';

const READY = 'Pronto. Premi "Avvia sessione".';
const WAITING = 'In attesa dell’operatore…';
const STUN = [{ urls: 'stun:stun.example.invalid' }];
const TURN = [{ urls: 'turn:turn.example.invalid', username: 'u', credential: 'c' }];

let host: FakeHost;
let capture: FakeScreenCapture;

const field = (id: string) => document.getElementById(id) as HTMLInputElement;
const button = (id: string) => document.getElementById(id) as HTMLButtonElement;

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  ({ host, capture } = setUpPage());
  await import('./main');
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

/** Presses start and opens the resulting signaling socket. */
async function startAndOpen(): Promise<FakeWebSocket> {
  button('start').click();
  await settle();
  const ws = FakeWebSocket.latest();
  ws.open();
  return ws;
}

describe('page load', () => {
  test('shows fresh 6-digit credentials and the ready state', () => {
    expect(status()).toEqual({ text: READY, kind: 'warn' });
    expect(field('room').value).toMatch(/^\d{6}$/);
    expect(field('pin').value).toMatch(/^\d{6}$/);
    expect(button('start').disabled).toBe(false);
    expect(button('stop').disabled).toBe(true);
    expect(logLines()).toEqual(['generate nuove credenziali di sessione']);
    expect(FakeWebSocket.instances).toHaveLength(0);
  });
});

describe('a session', () => {
  test('start → operator joins → leaves → rejoins → stop', async () => {
    button('start').click();
    expect(button('start').disabled).toBe(true);
    expect(button('stop').disabled).toBe(true);
    await settle();
    expect(capture.calls).toBe(1);
    expect(FakeWebSocket.instances).toHaveLength(1);
    const ws = FakeWebSocket.latest();
    expect(ws.url).toBe(SIGNALING_URL);
    expect(button('stop').disabled).toBe(false);

    ws.open();
    expect(status()).toEqual({ text: WAITING, kind: 'warn' });
    // Start makes new credentials; "hello" carries the ones on screen, as texts.
    expect(ws.messages()).toEqual([{ t: 'hello', role: 'agent', room: field('room').value, pin: field('pin').value }]);

    ws.receive({ t: 'welcome', iceServers: STUN, iceTransportPolicy: 'relay', peerPresent: false });
    await settle();
    expect(logLines()[0]).toBe('registrato, 1 ICE server, policy=relay');
    expect(FakePeerConnection.instances).toHaveLength(0);

    ws.receive({ t: 'peer-joined', iceServers: TURN });
    await settle();
    const pc1 = FakePeerConnection.latest();
    expect(pc1.config).toEqual({ iceServers: TURN, iceTransportPolicy: 'relay', bundlePolicy: 'max-bundle' });
    expect(pc1.channels.map((c) => c.label)).toEqual(['input', 'file']);
    expect(ws.messages().at(-1)).toEqual({ t: 'sdp', sdp: { type: 'offer', sdp: 'v=0 offerta' } });

    // Candidates before the answer wait for it, then go in arrival order.
    const c1 = { candidate: 'candidate:1', sdpMid: '0', sdpMLineIndex: 0 };
    const c2 = { candidate: 'candidate:2', sdpMid: '0', sdpMLineIndex: 0 };
    const c3 = { candidate: 'candidate:3', sdpMid: '0', sdpMLineIndex: 0 };
    ws.receive({ t: 'ice', candidate: c1 });
    ws.receive({ t: 'ice', candidate: c2 });
    await settle();
    expect(pc1.candidates).toEqual([]);
    ws.receive({ t: 'sdp', sdp: { type: 'answer', sdp: 'v=0 risposta' } });
    await settle();
    ws.receive({ t: 'ice', candidate: c3 });
    await settle();
    expect(pc1.remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 risposta' });
    expect(pc1.candidates).toEqual([c1, c2, c3]);
    expect(logLines()).toContain('answer applicata');

    pc1.channel('input').open();
    await settle();
    expect(status()).toEqual({ text: 'Operatore connesso', kind: 'ok' });
    expect(document.body.classList.contains('session-active')).toBe(true);
    field('allowControl').checked = true;

    ws.receive({ t: 'peer-left' });
    await settle();
    expect(status()).toEqual({ text: WAITING, kind: 'warn' });
    expect(document.body.classList.contains('session-active')).toBe(false);
    expect(pc1.closed).toBe(true);
    expect(field('allowControl').checked).toBe(false);
    expect(host.calls).toContainEqual(['set_control_enabled', { enabled: false }]);
    expect(logLines()).toContain('operatore uscito');

    // The same socket and credentials serve a new operator, with the same screen source.
    ws.receive({ t: 'peer-joined' });
    await settle();
    const pc2 = FakePeerConnection.latest();
    expect(pc2).not.toBe(pc1);
    expect(pc2.config.iceServers).toEqual(TURN);
    expect(capture.calls).toBe(1);
    expect(pc2.tracks).toEqual([capture.streams[0].tracks[0]]);
    pc2.setConnectionState('connected');
    expect(status()).toEqual({ text: 'Sessione attiva', kind: 'ok' });

    host.calls = [];
    button('stop').click();
    await settle();
    expect(status()).toEqual({ text: 'Sessione terminata', kind: 'warn' });
    await settle();
    expect(document.body.classList.contains('session-active')).toBe(false);
    expect(button('start').disabled).toBe(false);
    expect(button('stop').disabled).toBe(true);
    expect(pc2.closed).toBe(true);
    expect(ws.readyState).toBe(FakeWebSocket.CLOSED);
    expect(capture.streams[0].tracks[0].stopped).toBe(true);
    expect(host.calls.slice(-2)).toEqual([
      ['set_control_enabled', { enabled: false }],
      ['set_sharing_enabled', { enabled: false }],
    ]);

    // Late events of the stopped session's socket change nothing.
    ws.receive({ t: 'peer-joined' });
    ws.receive({ t: 'error', code: 'ROLE_TAKEN', message: 'occupato' });
    await settle(150);
    expect(FakePeerConnection.instances).toHaveLength(2);
    expect(FakeWebSocket.instances).toHaveLength(1);
    expect(status()).toEqual({ text: 'Sessione terminata', kind: 'warn' });
  });

  test('welcome with the operator present builds at once; a later join, an offer and junk are ignored', async () => {
    const ws = await startAndOpen();
    ws.receive({ t: 'welcome', peerPresent: true });
    ws.receive({ t: 'peer-joined' });
    await settle();
    expect(FakePeerConnection.instances).toHaveLength(1);
    const pc = FakePeerConnection.latest();
    expect(pc.config).toEqual({ iceServers: [], iceTransportPolicy: 'all', bundlePolicy: 'max-bundle' });
    expect(logLines()).toContain('registrato, 0 ICE server, policy=all');

    ws.receive({ t: 'sdp', sdp: { type: 'offer', sdp: 'v=0 altra offerta' } });
    ws.receive({ t: 'ice' });
    ws.receive({ t: 'qualcosa' });
    ws.receive('{non json');
    await settle();
    expect(pc.remoteDescription).toBeNull();
    expect(pc.candidates).toEqual([]);
    expect(logLines()[0]).toBe('messaggio signaling non valido');
    expect(status()).toEqual({ text: WAITING, kind: 'warn' });
  });

  test.each([
    { what: 'absent', welcome: {}, policy: 'all', logged: [] },
    { what: 'all', welcome: { iceTransportPolicy: 'all' }, policy: 'all', logged: [] },
    { what: 'relay', welcome: { iceTransportPolicy: 'relay' }, policy: 'relay', logged: [] },
    {
      what: 'misspelled',
      welcome: { iceTransportPolicy: 'relya' },
      policy: 'relay',
      logged: ['iceTransportPolicy sconosciuta "relya": si usa relay'],
    },
    {
      what: 'in capitals',
      welcome: { iceTransportPolicy: 'RELAY' },
      policy: 'relay',
      logged: ['iceTransportPolicy sconosciuta "RELAY": si usa relay'],
    },
    {
      what: 'empty',
      welcome: { iceTransportPolicy: '' },
      policy: 'relay',
      logged: ['iceTransportPolicy sconosciuta "": si usa relay'],
    },
    {
      what: 'null',
      welcome: { iceTransportPolicy: null },
      policy: 'relay',
      logged: ['iceTransportPolicy sconosciuta di tipo null: si usa relay'],
    },
    {
      what: 'a number',
      welcome: { iceTransportPolicy: 1 },
      policy: 'relay',
      logged: ['iceTransportPolicy sconosciuta di tipo number: si usa relay'],
    },
  ])('iceTransportPolicy $what → $policy', async ({ welcome, policy, logged }) => {
    const ws = await startAndOpen();
    ws.receive({ t: 'welcome', iceServers: STUN, peerPresent: true, ...welcome });
    await settle();
    expect(FakePeerConnection.latest().config.iceTransportPolicy).toBe(policy);
    const lines = logLines();
    const registered = lines.indexOf(`registrato, 1 ICE server, policy=${policy}`);
    expect(registered).toBeGreaterThanOrEqual(0);
    expect(lines.filter((l) => l.startsWith('iceTransportPolicy'))).toEqual(logged);
    // The unknown value is logged just before the registration line.
    if (logged.length > 0) expect(lines[registered + 1]).toBe(logged[0]);
  });

  test('a rejected answer is a negotiation error; the socket stays and the operator can rejoin', async () => {
    const ws = await startAndOpen();
    ws.receive({ t: 'welcome', peerPresent: true });
    await settle();
    FakePeerConnection.rejectRemote = 'descrizione rifiutata';
    ws.receive({ t: 'sdp', sdp: { type: 'answer', sdp: 'x' } });
    await settle();
    expect(status()).toEqual({ text: 'Errore di negoziazione', kind: 'err' });
    expect(logLines()).toContain('gestione signaling: descrizione rifiutata');
    expect(FakePeerConnection.latest().closed).toBe(true);

    FakePeerConnection.rejectRemote = null;
    ws.receive({ t: 'peer-joined' });
    await settle();
    expect(FakePeerConnection.instances).toHaveLength(2);
    expect(FakePeerConnection.latest().closed).toBe(false);
  });

  test('an error from the server is shown and the socket stays', async () => {
    const ws = await startAndOpen();
    ws.receive({ t: 'error', code: 'BAD_PIN', message: 'PIN non valido' });
    await settle();
    expect(status()).toEqual({ text: 'Errore: PIN non valido', kind: 'err' });
    expect(logLines()[0]).toBe('signaling error BAD_PIN PIN non valido');
    expect(ws.readyState).toBe(FakeWebSocket.OPEN);
    expect(button('stop').disabled).toBe(false);
  });
});

describe('who is assisting', () => {
  const line = () => document.getElementById('chi-assiste') as HTMLElement;
  const announced = () => document.getElementById('chi-assiste-annuncio')?.textContent;
  /** The `inizio` events the page handed to the receipt, in order. */
  const starts = () =>
    host.calls
      .filter(([command, args]) => command === 'riepilogo_evento' && (args.evento as { k: string }).k === 'inizio')
      .map(([, args]) => args.evento);

  test('named in "welcome", gone when the operator leaves; the next one replaces it; gone at stop', async () => {
    const region = document.getElementById('chi-assiste-annuncio');
    expect([region?.getAttribute('role'), region?.getAttribute('aria-live')]).toEqual(['status', 'polite']);
    const ws = await startAndOpen();
    expect(line().hidden).toBe(true);
    ws.receive({ t: 'welcome', peerPresent: true, operatorName: 'Mario Rossi', helpdeskName: 'Assistenza Rossi Srl' });
    await settle();
    expect(line().hidden).toBe(false);
    expect(line().textContent).toBe('Ti sta assistendo: Mario Rossi (Assistenza Rossi Srl)');
    expect(announced()).toBe('Ti sta assistendo: Mario Rossi (Assistenza Rossi Srl)');
    // One more log line, right after the join's (the panel is newest first).
    const lines = logLines();
    const joined = lines.indexOf('operatore entrato, preparo la sessione');
    expect(lines[joined - 1]).toBe('operatore: Mario Rossi (Assistenza Rossi Srl)');
    // The receipt, which names the operator, starts with the join; the connection comes after.
    expect(starts()).toEqual([{ k: 'inizio', codice: field('room').value, operatore: 'Mario Rossi (Assistenza Rossi Srl)', connessa: false }]);
    FakePeerConnection.latest().setConnectionState('connected');
    expect(starts()).toHaveLength(1);
    // The status lines are those of a session without names.
    FakePeerConnection.latest().channel('input').open();
    expect(status()).toEqual({ text: 'Operatore connesso', kind: 'ok' });

    ws.receive({ t: 'peer-left' });
    await settle();
    expect(line().hidden).toBe(true);
    expect(line().textContent).toBe('');
    expect(announced()).toBe('');
    expect(status()).toEqual({ text: WAITING, kind: 'warn' });

    ws.receive({ t: 'peer-joined', operatorName: 'Luca Verdi' });
    await settle();
    expect(line().textContent).toBe('Ti sta assistendo: Luca Verdi');
    FakePeerConnection.latest().setConnectionState('connected');
    expect(starts().at(-1)).toEqual({ k: 'inizio', codice: field('room').value, operatore: 'Luca Verdi', connessa: false });
    // A join while that operator's connection stands changes nobody.
    ws.receive({ t: 'peer-joined', operatorName: 'Altro Nome' });
    await settle();
    expect(line().textContent).toBe('Ti sta assistendo: Luca Verdi');

    button('stop').click();
    await settle();
    expect(line().hidden).toBe(true);
    expect(announced()).toBe('');
  });

  test.each([
    {
      what: 'a hostile name with direction and control characters and 500 characters',
      fields: { operatorName: `\u202E<img src=x onerror=alert(1)>\u0000\n${'x'.repeat(500)}`, helpdeskName: '\u2066Evil\u2069\u0085' },
      shown: `Ti sta assistendo: ${`<img src=x onerror=alert(1)>${'x'.repeat(500)}`.slice(0, 80)} (Evil)`,
    },
    { what: 'a name that is no text', fields: { operatorName: 12, helpdeskName: 'Assistenza' }, shown: null },
    { what: 'a name of spaces and marks', fields: { operatorName: ' \u202E ', helpdeskName: 'Assistenza' }, shown: null },
    { what: 'no name', fields: {}, shown: null },
  ])('"peer-joined" with $what', async ({ fields, shown }) => {
    const ws = await startAndOpen();
    ws.receive({ t: 'welcome', peerPresent: false, operatorName: 'Nessuno' });
    await settle();
    expect(line().hidden).toBe(true);
    ws.receive({ t: 'peer-joined', ...fields });
    await settle();
    expect(FakePeerConnection.instances).toHaveLength(1);
    FakePeerConnection.latest().setConnectionState('connected');
    if (shown === null) {
      // As without the service's names: nothing shown or announced, no extra log line, the same receipt.
      expect(line().hidden).toBe(true);
      expect(line().textContent).toBe('');
      expect(announced()).toBe('');
      expect(logLines().filter((l) => l.startsWith('operatore:'))).toEqual([]);
      expect(starts()).toEqual([{ k: 'inizio', codice: field('room').value, connessa: false }]);
    } else {
      expect(line().hidden).toBe(false);
      expect(line().textContent).toBe(shown);
      expect(line().children).toHaveLength(0);
      expect(announced()).toBe(shown);
      expect(starts()).toEqual([{ k: 'inizio', codice: field('room').value, operatore: shown.slice('Ti sta assistendo: '.length), connessa: false }]);
    }
  });

  test('gone when the signaling connection drops', async () => {
    const ws = await startAndOpen();
    ws.receive({ t: 'peer-joined', operatorName: 'Mario Rossi' });
    await settle();
    expect(line().hidden).toBe(false);
    ws.fail();
    await settle();
    expect(line().hidden).toBe(true);
    expect(announced()).toBe('');
  });
});

describe('room collisions', () => {
  /** Answers "ROLE_TAKEN" on the current socket and waits for the next one to open. */
  async function collide(): Promise<FakeWebSocket> {
    const before = FakeWebSocket.latest();
    const shown = { room: field('room').value, pin: field('pin').value };
    before.receive({ t: 'error', code: 'ROLE_TAKEN', message: 'occupato' });
    await settle();
    expect(before.readyState).not.toBe(FakeWebSocket.OPEN);
    // New credentials are on screen at once; the new socket comes 100 ms later.
    expect(field('room').value).toMatch(/^\d{6}$/);
    expect({ room: field('room').value, pin: field('pin').value }).not.toEqual(shown);
    expect(FakeWebSocket.latest()).toBe(before);
    await vi.waitFor(() => expect(FakeWebSocket.latest()).not.toBe(before), { timeout: 1000, interval: 10 });
    const next = FakeWebSocket.latest();
    next.open();
    expect(next.messages()).toEqual([{ t: 'hello', role: 'agent', room: field('room').value, pin: field('pin').value }]);
    return next;
  }

  async function giveUp(): Promise<void> {
    FakeWebSocket.latest().receive({ t: 'error', code: 'ROLE_TAKEN', message: 'occupato' });
    await settle(200);
    expect(status()).toEqual({ text: 'Impossibile generare un codice sessione libero', kind: 'err' });
    expect(logLines()[0]).toBe('troppe collisioni consecutive del codice sessione');
  }

  test('five retries with new credentials, then the sixth gives up', async () => {
    await startAndOpen();
    for (let i = 0; i < 5; i++) await collide();
    expect(logLines().filter((l) => l === 'codice sessione già occupato, ne genero uno nuovo')).toHaveLength(5);
    const sockets = FakeWebSocket.instances.length;
    await giveUp();
    expect(FakeWebSocket.instances).toHaveLength(sockets);
    expect(FakeWebSocket.latest().readyState).toBe(FakeWebSocket.OPEN);
  });

  test('a welcome in between resets the count', async () => {
    await startAndOpen();
    for (let i = 0; i < 3; i++) await collide();
    FakeWebSocket.latest().receive({ t: 'welcome', peerPresent: false });
    for (let i = 0; i < 5; i++) await collide();
    expect(FakeWebSocket.instances).toHaveLength(9);
    await giveUp();
  });

  test('stop during the 100 ms wait cancels the new registration', async () => {
    const ws = await startAndOpen();
    ws.receive({ t: 'error', code: 'ROLE_TAKEN', message: 'occupato' });
    await settle();
    button('stop').click();
    await settle(200);
    expect(FakeWebSocket.instances).toHaveLength(1);
    expect(status()).toEqual({ text: 'Sessione terminata', kind: 'warn' });
  });
});

describe('signaling loss', () => {
  test('an unreachable server reads "non raggiungibile", then "disconnesso", with no reconnection', async () => {
    button('start').click();
    await settle();
    const ws = FakeWebSocket.latest();
    ws.dispatchEvent(new Event('error'));
    expect(status()).toEqual({ text: 'Signaling non raggiungibile', kind: 'err' });
    ws.serverClose();
    expect(status()).toEqual({ text: 'Signaling disconnesso', kind: 'err' });
    await settle(150);
    expect(FakeWebSocket.instances).toHaveLength(1);
    // Signaling lost: the user can only stop.
    expect(button('start').disabled).toBe(true);
    expect(button('stop').disabled).toBe(false);
  });

  test('losing the socket with an operator tears the peer down and keeps the source', async () => {
    const ws = await startAndOpen();
    ws.receive({ t: 'peer-joined' });
    await settle();
    FakePeerConnection.latest().channel('input').open();
    ws.fail();
    await settle();
    expect(status()).toEqual({ text: 'Signaling disconnesso', kind: 'err' });
    expect(FakePeerConnection.latest().closed).toBe(true);
    expect(capture.streams[0].tracks[0].stopped).toBe(false);
    expect(host.calls).toContainEqual(['set_control_enabled', { enabled: false }]);
  });
});

describe('start failure and unload', () => {
  test('a failed start shows its own text, switches sharing off and allows a new start', async () => {
    // The picker is cancelled, and the host pipeline that takes over cannot start either.
    capture.next = async () => {
      throw new DOMException('Permesso negato', 'NotAllowedError');
    };
    host.failures = { frame_port: 'canale frame non disponibile' };
    button('start').click();
    await settle();
    expect(status()).toEqual({ text: 'canale frame non disponibile', kind: 'err' });
    expect(logLines()[0]).toBe('avvio fallito: canale frame non disponibile');
    expect(host.calls).toContainEqual(['set_sharing_enabled', { enabled: false }]);
    expect(button('start').disabled).toBe(false);
    expect(button('stop').disabled).toBe(true);
    expect(FakeWebSocket.instances).toHaveLength(0);
  });

  test('stop and unload ignore host errors', async () => {
    host.failures = { set_control_enabled: 'host non pronto', set_sharing_enabled: 'host non pronto' };
    await startAndOpen();
    button('stop').click();
    await settle();
    expect(status()).toEqual({ text: 'Sessione terminata', kind: 'warn' });

    host.calls = [];
    window.dispatchEvent(new Event('pagehide'));
    expect(host.calls).toContainEqual(['set_control_enabled', { enabled: false }]);
    expect(host.calls).toContainEqual(['set_sharing_enabled', { enabled: false }]);
  });
});

describe('a connection that does not start', () => {
  const help = () => document.getElementById('aiuto-connessione') as HTMLElement;
  /** Every event and close the page handed to the receipt, in order. */
  const receipt = () =>
    host.calls.filter(([c]) => c === 'riepilogo_evento' || c === 'riepilogo_chiudi').map(([c, a]) => (c === 'riepilogo_chiudi' ? { chiudi: a.motivo } : a.evento));
  const passa = (ms: number) => vi.advanceTimersByTimeAsync(ms);

  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  /** Start, registration, and the operator joins: the peer connection exists but has not connected. */
  async function joined(): Promise<FakeWebSocket> {
    button('start').click();
    await passa(0);
    const ws = FakeWebSocket.latest();
    ws.open();
    ws.receive({ t: 'welcome', peerPresent: false });
    await passa(0);
    ws.receive({ t: 'peer-joined', operatorName: 'Mario Rossi' });
    await passa(0);
    return ws;
  }

  test('30 s after the join a line says what to try; the status text stays; the receipt marks the connection once', async () => {
    const { CONNECTION_HELP_MS, CONNECTION_HELP_TEXT } = await import('./main');
    expect(CONNECTION_HELP_MS).toBe(30_000);
    await joined();
    await passa(CONNECTION_HELP_MS - 1);
    expect(help().hidden).toBe(true);
    await passa(1);
    expect(help().hidden).toBe(false);
    expect(help().textContent).toBe(CONNECTION_HELP_TEXT);
    expect(help().getAttribute('role')).toBe('alert');
    expect(status()).toEqual({ text: WAITING, kind: 'warn' });
    // The receipt started with the join, its connection not up yet.
    expect(receipt()).toEqual([{ k: 'inizio', codice: field('room').value, operatore: 'Mario Rossi', connessa: false }]);

    const pc = FakePeerConnection.latest();
    pc.setConnectionState('connected');
    expect(help().hidden).toBe(true);
    // A connection that drops and recovers goes on with the same receipt.
    pc.setConnectionState('disconnected');
    pc.setConnectionState('connected');
    expect(receipt().slice(1)).toEqual([{ k: 'connessa' }]);
  });

  test.each([
    { what: 'the operator leaves', end: async (ws: FakeWebSocket) => ws.receive({ t: 'peer-left' }), motivo: 'uscito' },
    { what: 'the signaling connection drops', end: async (ws: FakeWebSocket) => ws.serverClose(), motivo: 'connessione' },
    { what: 'the user stops', end: async () => button('stop').click(), motivo: 'stop' },
  ])('a connection that never started: $what closes a receipt without "connessa" nor anything the operator did', async ({ end, motivo }) => {
    const ws = await joined();
    // Ticked before any connection: nothing can reach the operator, nothing is recorded.
    (document.getElementById('allowControl') as HTMLInputElement).click();
    await passa(40_000);
    await end(ws);
    await passa(0);
    expect(receipt()).toEqual([{ k: 'inizio', codice: field('room').value, operatore: 'Mario Rossi', connessa: false }, { chiudi: motivo }]);
  });

  test.each([
    { what: 'the connection connects', end: async (_ws: FakeWebSocket) => FakePeerConnection.latest().setConnectionState('connected') },
    { what: 'the operator leaves', end: async (ws: FakeWebSocket) => ws.receive({ t: 'peer-left' }) },
    { what: 'the signaling connection drops', end: async (ws: FakeWebSocket) => ws.serverClose() },
    { what: 'the user stops', end: async () => button('stop').click() },
  ])('no line when $what within 30 s', async ({ end }) => {
    const ws = await joined();
    await passa(29_000);
    await end(ws);
    await passa(120_000);
    expect(help().hidden).toBe(true);
    expect(help().textContent).toBe('');
  });

  test('the line goes when the operator leaves after it appeared, and comes back for the next one', async () => {
    const ws = await joined();
    await passa(30_000);
    expect(help().hidden).toBe(false);
    ws.receive({ t: 'peer-left' });
    await passa(0);
    expect(help().hidden).toBe(true);
    ws.receive({ t: 'peer-joined' });
    await passa(30_000);
    expect(help().hidden).toBe(false);
  });
});
