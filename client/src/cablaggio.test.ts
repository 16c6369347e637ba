// The session module wires capture, peer connection, operator messages and files together.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { FakeHost, FakePeerConnection, FakeWebSocket, logLines, settle, setUpPage } from './fakes/page';

let host: FakeHost;

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  ({ host } = setUpPage());
  await import('./main');
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

/** Start, signaling open, operator present, connection connected, both channels open. */
async function conOperatore(): Promise<{ pc: FakePeerConnection; ws: FakeWebSocket }> {
  (document.getElementById('start') as HTMLButtonElement).click();
  await settle();
  const ws = FakeWebSocket.latest();
  ws.open();
  ws.receive({ t: 'welcome', peerPresent: true });
  await settle();
  const pc = FakePeerConnection.latest();
  pc.setConnectionState('connected');
  pc.channel('input').open();
  pc.channel('file').open();
  return { pc, ws };
}

const messaggi = (pc: FakePeerConnection, label: string) =>
  pc.channel(label).sent.filter((s): s is string => typeof s === 'string').map((s) => JSON.parse(s) as Record<string, unknown>);

test('operator messages reach capture and telemetry without consent; files need it; teardown cancels a reception', async () => {
  const { pc, ws } = await conOperatore();
  const input = pc.channel('input');

  input.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'cfg', mode: 'fit', w: 1024 }) }));
  await settle();
  expect(logLines()).toContain('risoluzione nativa -> 1920x1080');

  pc.stats = [{ id: 'O', type: 'outbound-rtp', kind: 'video', timestamp: 1, bytesSent: 0 }];
  input.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'diag', on: true }) }));
  await settle();
  expect(messaggi(pc, 'input').filter((m) => m.k !== 'consenso')[0]).toMatchObject({
    k: 'stats',
    sent: null,
    percorso: 'nativa',
    monitor: { nome: 'Schermo 1', w: 1920, h: 1080, principale: true },
  });
  input.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'diag', on: false }) }));

  const canaleFile = pc.channel('file');
  const offerta = new MessageEvent('message', { data: JSON.stringify({ k: 'off', nome: 'a.txt', byte: 3 }) });
  canaleFile.dispatchEvent(offerta);
  await settle();
  expect(messaggi(pc, 'file')).toEqual([{ k: 'no', motivo: 'il controllo remoto non e stato concesso' }]);

  const consenso = document.getElementById('allowControl') as HTMLInputElement;
  consenso.checked = true;
  consenso.dispatchEvent(new Event('change'));
  host.answers.file_apri = '/home/u/Downloads/Veltra/a.txt';
  canaleFile.dispatchEvent(offerta);
  await settle();
  expect(messaggi(pc, 'file').at(-1)).toEqual({ k: 'ok' });

  ws.receive({ t: 'peer-left' });
  await settle();
  expect(host.commands()).toContain('file_annulla');
  expect(logLines()).toContain('ricezione file interrotta: sessione chiusa');
  expect(consenso.checked).toBe(false);
});

test("the operator's request for a file ends with the operator who asked", async () => {
  const { pc, ws } = await conOperatore();
  const box = document.getElementById('file-ask') as HTMLElement;
  const picker = document.getElementById('file-input') as HTMLInputElement;
  pc.channel('file').dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'pick' }) }));
  await settle();
  expect(box.hidden).toBe(false);
  // The user opens the picker, and the operator leaves before a file is chosen.
  (document.getElementById('file-pick') as HTMLButtonElement).click();

  ws.receive({ t: 'peer-left' });
  await settle();
  expect(box.hidden).toBe(true);
  expect(logLines()).toContain('richiesta di file decaduta: sessione chiusa');

  // Another operator comes; the file chosen now reaches nobody.
  ws.receive({ t: 'peer-joined' });
  await settle();
  const pc2 = FakePeerConnection.latest();
  expect(pc2).not.toBe(pc);
  pc2.channel('file').open();
  Object.defineProperty(picker, 'files', { value: [new File(['segreto'], 'privato.txt')], configurable: true });
  picker.dispatchEvent(new Event('change'));
  await settle();
  expect(messaggi(pc2, 'file')).toEqual([]);
  expect(box.hidden).toBe(true);
  expect(logLines()[0]).toBe('file scelto dopo la fine della richiesta: non inviato');
});

test.each(['failed', 'disconnected', 'closed'] as const)(
  'the connection becoming "%s" unticks the consent and switches the host\'s control off',
  async (state) => {
    const { pc } = await conOperatore();
    const consenso = document.getElementById('allowControl') as HTMLInputElement;
    consenso.checked = true;
    consenso.dispatchEvent(new Event('change'));
    await settle();
    expect(host.calls.filter(([c]) => c !== 'riepilogo_evento').at(-1)).toEqual([
      'set_control_enabled',
      { enabled: true },
    ]);

    host.calls = [];
    pc.setConnectionState(state);
    await settle();
    expect(consenso.checked).toBe(false);
    expect(host.calls).toContainEqual(['set_control_enabled', { enabled: false }]);
    expect(document.getElementById('status')?.textContent).toBe('Operatore disconnesso');
    // The session itself stays: only signaling tears it down.
    expect(pc.closed).toBe(false);
  },
);

test('a window close (beforeunload alone) switches control and sharing off, once', async () => {
  await conOperatore();
  host.calls = [];
  window.dispatchEvent(new Event('beforeunload'));
  await settle();
  expect(host.calls).toContainEqual(['set_control_enabled', { enabled: false }]);
  expect(host.calls).toContainEqual(['set_sharing_enabled', { enabled: false }]);
  // The pagehide that follows sends nothing more.
  const sent = host.calls.length;
  window.dispatchEvent(new Event('pagehide'));
  await settle();
  expect(host.calls).toHaveLength(sent);
});

test('the operator learns the consent state: when `input` opens, at each change, at teardown', async () => {
  const { pc, ws } = await conOperatore();
  const consenso = document.getElementById('allowControl') as HTMLInputElement;
  const statiDetti = () => messaggi(pc, 'input').filter((m) => m.k === 'consenso').map((m) => m.concesso);
  expect(statiDetti()).toEqual([false]);

  consenso.checked = true;
  consenso.dispatchEvent(new Event('change'));
  consenso.checked = false;
  consenso.dispatchEvent(new Event('change'));
  consenso.checked = true;
  consenso.dispatchEvent(new Event('change'));
  await settle();
  expect(statiDetti()).toEqual([false, true, false, true]);

  // The page takes control back while the channel is still open.
  ws.receive({ t: 'peer-left' });
  await settle();
  expect(statiDetti()).toEqual([false, true, false, true, false]);
});

test('an operator session is reported to the receipt as it happens, and the receipt is shown at its end', async () => {
  const { pc, ws } = await conOperatore();
  const room = (document.getElementById('room') as HTMLInputElement).value;
  const pin = (document.getElementById('pin') as HTMLInputElement).value;
  const consenso = document.getElementById('allowControl') as HTMLInputElement;
  consenso.checked = true;
  consenso.dispatchEvent(new Event('change'));
  await settle();
  host.answers.leggi_appunti = { s: 'segreto 🔑', tronc: false };
  const input = pc.channel('input');
  input.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'clipget' }) }));
  input.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'clip', s: 'ciao' }) }));
  await settle();
  host.answers.file_apri = '/home/u/Downloads/Veltra/a.txt';
  host.answers.file_chiudi = '/home/u/Downloads/Veltra/a.txt';
  const file = pc.channel('file');
  file.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'off', nome: 'a.txt', byte: 3 }) }));
  await settle();
  file.dispatchEvent(new MessageEvent('message', { data: new Uint8Array([1, 2, 3]).buffer }));
  file.dispatchEvent(new MessageEvent('message', { data: JSON.stringify({ k: 'fine' }) }));
  await settle();
  host.answers.riepilogo_chiudi = { percorso: '/home/u/Downloads/Veltra/riepilogo-x.txt', testo: 'Riepilogo…' };

  ws.receive({ t: 'peer-left' });
  await settle();
  const eventi = host.calls.filter(([c]) => c === 'riepilogo_evento').map(([, a]) => a.evento);
  expect(eventi).toEqual([
    { k: 'inizio', codice: room, connessa: false },
    { k: 'connessa' },
    { k: 'controllo', concesso: true },
    { k: 'appunti', verso: 'all_operatore', caratteri: 9 },
    { k: 'appunti', verso: 'dall_operatore', caratteri: 4 },
    { k: 'ricevuto', percorso: '/home/u/Downloads/Veltra/a.txt' },
    { k: 'controllo', concesso: false, motivo: 'uscito' },
  ]);
  // Neither the PIN nor clipboard text ever reaches the receipt.
  const inviato = JSON.stringify(host.calls.filter(([c]) => c.startsWith('riepilogo')));
  expect(inviato).not.toContain(pin);
  expect(inviato).not.toContain('segreto');
  expect(inviato).not.toContain('ciao');
  expect(host.calls.at(-1)).toEqual(['riepilogo_chiudi', { motivo: 'uscito' }]);
  expect(logLines()[0]).toBe('riepilogo della sessione salvato: /home/u/Downloads/Veltra/riepilogo-x.txt');
  const pannello = document.getElementById('riepilogo') as HTMLDetailsElement;
  expect(pannello.hidden).toBe(false);
  expect(document.getElementById('riepilogo-testo')?.textContent).toBe('Riepilogo…');
  expect(document.getElementById('riepilogo-salvato')?.hidden).toBe(false);
  expect(document.getElementById('riepilogo-percorso')?.textContent).toBe('/home/u/Downloads/Veltra/riepilogo-x.txt');

  // Between operators nothing is recorded; the next one's receipt starts with the join, consent
  // given before its connection counts from the connection, and the stop button ends that
  // receipt with "stop".
  host.calls = [];
  consenso.checked = true;
  consenso.dispatchEvent(new Event('change'));
  await settle();
  expect(host.commands()).not.toContain('riepilogo_evento');
  ws.receive({ t: 'peer-joined' });
  await settle();
  expect(host.calls.filter(([c]) => c === 'riepilogo_evento').map(([, a]) => a.evento)).toEqual([{ k: 'inizio', codice: room, connessa: false }]);
  FakePeerConnection.latest().setConnectionState('connected');
  (document.getElementById('stop') as HTMLButtonElement).click();
  await settle();
  expect(host.calls.filter(([c]) => c.startsWith('riepilogo')).map(([, a]) => a.evento ?? a.motivo)).toEqual([
    { k: 'inizio', codice: room, connessa: false },
    { k: 'connessa' },
    { k: 'controllo', concesso: true },
    { k: 'controllo', concesso: false, motivo: 'stop' },
    'stop',
  ]);
});

test('a window close ends the receipt of the session in progress with the reason "finestra"', async () => {
  await conOperatore();
  const consenso = document.getElementById('allowControl') as HTMLInputElement;
  consenso.checked = true;
  consenso.dispatchEvent(new Event('change'));
  await settle();
  host.calls = [];
  window.dispatchEvent(new Event('beforeunload'));
  window.dispatchEvent(new Event('pagehide'));
  await settle();
  expect(host.calls.filter(([c]) => c.startsWith('riepilogo'))).toEqual([
    ['riepilogo_evento', { evento: { k: 'controllo', concesso: false, motivo: 'finestra' } }],
    ['riepilogo_chiudi', { motivo: 'finestra' }],
  ]);
});
