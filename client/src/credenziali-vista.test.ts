// Code and PIN as the user sees them: inactive until registered, then in two groups of three;
// the fields keep their six digits. And the line about the screen picker.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { cifreLette, disegno, NOTE, raggruppaCifre } from './credenziali-vista';
import { FakeScreenCapture, FakeStream, FakeTrack, FakeWebSocket, settle, setUpPage } from './fakes/page';

describe('drawing', () => {
  test.each([
    ['123456', '123 456', '1 2 3, 4 5 6'],
    ['000120', '000 120', '0 0 0, 1 2 0'],
    ['1234567', '123 456 7', '1 2 3, 4 5 6, 7'],
    ['12', '12', '1 2'],
    ['', '', ''],
  ])('%s', (cifre, gruppi, lette) => {
    expect(raggruppaCifre(cifre)).toBe(gruppi);
    expect(cifreLette(cifre)).toBe(lette);
  });

  test('only registered credentials show digits; a hidden PIN shows bullets', () => {
    expect(disegno('123456', 'registrate', false)).toBe('123 456');
    expect(disegno('123456', 'registrate', true)).toBe('••• •••');
    for (const stato of ['pronte', 'in-registrazione', 'scollegate'] as const) {
      expect(disegno('123456', stato, false)).toBe('··· ···');
      expect(disegno('', stato, true)).toBe('··· ···');
    }
  });
});

describe('on the page', () => {
  let capture: FakeScreenCapture;
  beforeEach(async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    ({ capture } = setUpPage());
    await import('./main');
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });

  const el = (id: string) => document.getElementById(id) as HTMLInputElement;
  const card = () => el('room').closest('.card')!;
  const twin = (id: string) => el(id).parentElement!.querySelector('.cifre')!;
  const heard = (id: string) => document.getElementById(`${id}-cifre`)!.textContent;

  test('before the first start the fields are inactive, keep their digits and say what to do', () => {
    expect(card().classList.contains('credenziali-inattive')).toBe(true);
    expect(el('credenziali-nota').textContent).toBe(NOTE.pronte);
    expect(NOTE.pronte).toContain('"Avvia sessione"');
    for (const id of ['room', 'pin']) {
      expect(el(id).value).toMatch(/^\d{6}$/);
      expect(twin(id).textContent).toBe('··· ···');
      expect(twin(id).getAttribute('aria-hidden')).toBe('true');
      expect(el(id).getAttribute('aria-describedby')).toBe(`credenziali-nota ${id}-cifre`);
      expect(heard(id)).toBe('');
    }
  });

  test('start → registered: two groups of three → stop: inactive again', async () => {
    el('start').click();
    expect(el('credenziali-nota').textContent).toBe(NOTE['in-registrazione']);
    await settle();
    const ws = FakeWebSocket.latest();
    ws.open();
    expect(card().classList.contains('credenziali-inattive')).toBe(true);
    ws.receive({ t: 'welcome', peerPresent: false });
    await settle();
    expect(card().classList.contains('credenziali-inattive')).toBe(false);
    expect(el('credenziali-nota').textContent).toBe("Comunica questi due numeri all'operatore");
    const room = el('room').value;
    expect(twin('room').textContent).toBe(`${room.slice(0, 3)} ${room.slice(3)}`);
    expect(heard('room')).toBe(cifreLette(room));
    // The PIN follows its show button.
    expect(twin('pin').textContent).toBe('••• •••');
    expect(heard('pin')).toBe('');
    el('toggle-pin').click();
    await settle();
    const pin = el('pin').value;
    expect(twin('pin').textContent).toBe(`${pin.slice(0, 3)} ${pin.slice(3)}`);
    expect(heard('pin')).toBe(cifreLette(pin));

    // The server going away makes the code useless.
    ws.serverClose();
    await settle();
    expect(el('credenziali-nota').textContent).toBe(NOTE.scollegate);
    expect(twin('room').textContent).toBe('··· ···');

    el('stop').click();
    await settle();
    expect(el('credenziali-nota').textContent).toBe(NOTE.pronte);
    expect(card().classList.contains('credenziali-inattive')).toBe(true);
  });

  test('a room collision makes the fields inactive until the new code is registered', async () => {
    el('start').click();
    await settle();
    const first = FakeWebSocket.latest();
    first.open();
    first.receive({ t: 'welcome', peerPresent: false });
    await settle();
    first.receive({ t: 'error', code: 'ROLE_TAKEN', message: 'x' });
    await settle();
    expect(twin('room').textContent).toBe('··· ···');
    await settle(150);
    const next = FakeWebSocket.latest();
    next.open();
    next.receive({ t: 'welcome', peerPresent: false });
    await settle();
    const room = el('room').value;
    expect(twin('room').textContent).toBe(`${room.slice(0, 3)} ${room.slice(3)}`);
  });

  test('the line about the screen picker: shown while ready, stressed while the picker is open, hidden while running', async () => {
    const line = el('scelta-schermo');
    expect(line.textContent).toContain('scegli lo schermo intero');
    expect(line.textContent).toContain('«Condividi»');
    expect(line.hidden).toBe(false);
    let answer: (s: FakeStream) => void = () => undefined;
    capture.next = () => new Promise((resolve) => (answer = resolve));
    el('start').click();
    await settle();
    expect(line.classList.contains('in-corso')).toBe(true);
    expect(line.hidden).toBe(false);
    answer(new FakeStream([new FakeTrack()]));
    await settle();
    expect(line.classList.contains('in-corso')).toBe(false);
    expect(line.hidden).toBe(true);
    el('stop').click();
    await settle();
    expect(line.hidden).toBe(false);
    // No picker in compatibility mode: no line about it.
    const compat = el('compat-capture');
    compat.checked = true;
    compat.dispatchEvent(new Event('change'));
    expect(line.hidden).toBe(true);
  });
});
