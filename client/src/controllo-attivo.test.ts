// While control is granted the page shows it and offers to take it back; the host's bar does the same.
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { FakeHost, FakePeerConnection, FakeWebSocket, logLines, settle, setUpPage } from './fakes/page';
import { TESTO_CONTROLLO, TESTO_FINE_CONTROLLO } from './controllo-attivo';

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

const casella = () => document.getElementById('allowControl') as HTMLInputElement;
const banner = () => document.getElementById('controllo-attivo') as HTMLElement;
const annuncio = () => document.getElementById('controllo-annuncio')?.textContent;

async function concedi(): Promise<void> {
  casella().checked = true;
  casella().dispatchEvent(new Event('change'));
  await settle();
}

/** What the user's untick does: the host's switch off, then the log line. */
function revocatoComeDallUtente(): void {
  expect(casella().checked).toBe(false);
  expect(host.calls.at(-1)).toEqual(['set_control_enabled', { enabled: false }]);
  expect(logLines()[0]).toBe('controllo remoto revocato');
  expect(banner().hidden).toBe(true);
  expect(annuncio()).toBe(TESTO_FINE_CONTROLLO);
}

test('the banner and the live region follow the box', async () => {
  expect(banner().hidden).toBe(true);
  expect(banner().textContent).toContain(TESTO_CONTROLLO);
  expect(document.getElementById('controllo-togli')?.textContent).toBe('Togli il controllo');
  const region = document.getElementById('controllo-annuncio') as HTMLElement;
  expect([region.getAttribute('role'), region.getAttribute('aria-live'), region.textContent]).toEqual([
    'status',
    'assertive',
    '',
  ]);
  await concedi();
  expect(banner().hidden).toBe(false);
  expect(annuncio()).toBe(TESTO_CONTROLLO);
  casella().checked = false;
  casella().dispatchEvent(new Event('change'));
  await settle();
  revocatoComeDallUtente();
});

test.each([
  ['the banner\'s button', () => (document.getElementById('controllo-togli') as HTMLButtonElement).click()],
  [
    'the host bar\'s button',
    () => window.dispatchEvent(new CustomEvent('veltra-host', { detail: { evento: 'controllo-tolto' } })),
  ],
])('%s takes control back exactly as the user\'s untick', async (_nome, premi) => {
  await concedi();
  host.calls = [];
  premi();
  await settle();
  revocatoComeDallUtente();
  expect(host.calls).toEqual([['set_control_enabled', { enabled: false }]]);
});

test('other host events, and the bar\'s event without control, change nothing', async () => {
  await concedi();
  host.calls = [];
  for (const detail of [null, 'controllo-tolto', ['controllo-tolto'], { evento: 'altro' }])
    window.dispatchEvent(new CustomEvent('veltra-host', { detail }));
  await settle();
  expect(casella().checked).toBe(true);
  expect(host.calls).toEqual([]);
  casella().checked = false;
  casella().dispatchEvent(new Event('change'));
  await settle();
  host.calls = [];
  window.dispatchEvent(new CustomEvent('veltra-host', { detail: { evento: 'controllo-tolto' } }));
  await settle();
  expect(host.calls).toEqual([]);
});

test('a revocation by the page (operator gone) hides the banner too', async () => {
  (document.getElementById('start') as HTMLButtonElement).click();
  await settle();
  const ws = FakeWebSocket.latest();
  ws.open();
  ws.receive({ t: 'welcome', peerPresent: true });
  await settle();
  const pc = FakePeerConnection.latest();
  pc.channel('input').open();
  await concedi();
  expect(banner().hidden).toBe(false);
  ws.receive({ t: 'peer-left' });
  await settle();
  expect(casella().checked).toBe(false);
  expect(banner().hidden).toBe(true);
  expect(annuncio()).toBe(TESTO_FINE_CONTROLLO);
});
