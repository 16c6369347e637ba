import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FakeHost, FakePeerConnection, FakeScreenCapture, FakeWebSocket, logLines, settle, setUpPage, status } from './fakes/page';
import { OperatoreVede, TESTO_OPERATORE_VEDE } from './operatore-vede';

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const hostEvent = (detail: unknown) => window.dispatchEvent(new CustomEvent('veltra-host', { detail }));

describe('the line and the host bar, on their own', () => {
  function make(percorso: 'nativa' | 'jpeg', inviato = true) {
    const chiamate: [string, Record<string, unknown>][] = [];
    const riga = document.createElement('p');
    riga.hidden = true;
    const termina = vi.fn();
    const visto = new OperatoreVede({
      invoke: async (command, args) => void chiamate.push([command, args]),
      log: () => undefined,
      riga,
      percorso: () => percorso,
      inviato: () => inviato,
      termina,
    });
    const viewing = () => chiamate.filter(([c]) => c === 'set_operator_viewing').map(([, a]) => a.enabled);
    return { visto, riga, viewing, termina };
  }

  test.each([
    // The browser's own sharing bar covers the native path; the host's bar only its own capture.
    { percorso: 'nativa' as const, host: [] },
    { percorso: 'jpeg' as const, host: [true, false, true, false] },
  ])('$percorso: connected, lost, recovered, ended', ({ percorso, host }) => {
    const { visto, riga, viewing } = make(percorso);
    visto.finita(); // nothing asked yet: nothing to take back
    expect([riga.hidden, riga.textContent]).toEqual([true, '']);
    visto.connessa();
    visto.connessa(); // connected again without a loss in between: asked once
    expect([riga.hidden, riga.textContent]).toEqual([false, TESTO_OPERATORE_VEDE]);
    visto.finita();
    expect([riga.hidden, riga.textContent]).toEqual([true, '']);
    visto.connessa();
    visto.finita();
    visto.finita();
    expect(viewing()).toEqual(host);
  });

  test('nothing shown or asked while no screen is sent', () => {
    const { visto, riga, viewing } = make('jpeg', false);
    visto.connessa();
    expect(riga.hidden).toBe(true);
    expect(viewing()).toEqual([]);
  });
});

describe('in the page', () => {
  let host: FakeHost;
  let capture: FakeScreenCapture;
  beforeEach(async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    ({ host, capture } = setUpPage());
    await import('./main');
  });

  const line = () => document.getElementById('operatore-vede') as HTMLElement;
  const stop = () => document.getElementById('stop') as HTMLButtonElement;

  /** Start (native path), registration, the operator joins and the connection connects. */
  async function connected(): Promise<{ ws: FakeWebSocket; pc: FakePeerConnection }> {
    (document.getElementById('start') as HTMLButtonElement).click();
    await settle();
    const ws = FakeWebSocket.latest();
    ws.open();
    ws.receive({ t: 'welcome', peerPresent: true });
    await settle();
    const pc = FakePeerConnection.latest();
    pc.setConnectionState('connected');
    return { ws, pc };
  }

  test('a status line of its own while the connection stands; the status texts stay as they are', async () => {
    expect([line().getAttribute('role'), line().hidden]).toEqual(['status', true]);
    const { ws, pc } = await connected();
    expect([line().hidden, line().textContent]).toEqual([false, TESTO_OPERATORE_VEDE]);
    expect(status()).toEqual({ text: 'Sessione attiva', kind: 'ok' });
    pc.setConnectionState('disconnected');
    expect(line().hidden).toBe(true);
    expect(status().text).toBe('Operatore disconnesso');
    pc.setConnectionState('connected');
    expect(line().hidden).toBe(false);
    ws.receive({ t: 'peer-left' });
    await settle();
    expect(line().hidden).toBe(true);
    // The native path: the browser's own bar says it; the host's bar is never asked for.
    expect(host.commands()).not.toContain('set_operator_viewing');
  });

  test('gone once the user stops the native capture with the browser\'s own control, also after a recovery', async () => {
    const { pc } = await connected();
    expect(line().hidden).toBe(false);
    capture.streams[0].tracks[0].end();
    expect(line().hidden).toBe(true);
    expect(status().text).toBe('Condivisione interrotta');
    pc.setConnectionState('disconnected');
    pc.setConnectionState('connected');
    expect(line().hidden).toBe(true);
  });

  test('"sessione-terminata" from the host does what the stop button does', async () => {
    await connected();
    const before = host.calls.length;
    hostEvent({ evento: 'sessione-terminata' });
    await settle();
    expect(line().hidden).toBe(true);
    expect(stop().disabled).toBe(true);
    expect(status().text).toBe('Sessione terminata');
    // (Pages of earlier tests in this file still listen on the same window: only what this one asks counts.)
    expect(host.calls.slice(before)).toEqual(
      expect.arrayContaining([
        ['set_control_enabled', { enabled: false }],
        ['set_sharing_enabled', { enabled: false }],
      ]),
    );
    expect(logLines()).toContain('sessione terminata dalla barra dell’host');
    // Once stopped, the same event finds the stop button disabled and does nothing.
    const after = host.calls.length;
    hostEvent({ evento: 'sessione-terminata' });
    await settle();
    expect(host.calls.length).toBe(after);
  });
});
