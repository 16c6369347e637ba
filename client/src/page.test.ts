import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FakeWebSocket, settle, setUpPage, text } from './fakes/page';

beforeEach(async () => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  setUpPage();
  await import('./main');
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const $ = <T extends HTMLElement = HTMLElement>(selector: string) => document.querySelector(selector) as T;

describe('document', () => {
  test('carries every element with its exact text', () => {
    expect(document.title).toBe('Brelvane Helpdesk — Assistenza remota');
    const texts: [string, string][] = [
      ['[data-brand-name]', 'Brelvane Helpdesk'],
      ['[data-brand-header]', 'Assistenza remota sicura'],
      ['label[for="room"]', 'Codice sessione'],
      ['#copy-room', 'Copia'],
      ['label[for="pin"]', 'PIN'],
      ['#toggle-pin', 'Mostra'],
      ['#copy-pin', 'Copia'],
      ['#start', 'Avvia sessione'],
      ['#stop', 'Termina sessione'],
      ['label[for="allowControl"]', 'Consenti all’operatore di controllare mouse e tastieraPuoi revocare il consenso in qualsiasi momento.'],
      ['#file-ask-text', 'L’operatore chiede un file.'],
      ['#file-pick', 'Scegli file…'],
      ['#file-deny', 'Rifiuta'],
      ['#monitor-dialog b', 'Quale schermo hai condiviso?'],
      [
        '#monitor-dialog small',
        'Ne risultano più d’uno con la stessa risoluzione: senza saperlo, il puntatore dell’operatore finirebbe su quello sbagliato.',
      ],
      ['#monitor-dialog button.ghost', 'Annulla'],
      ['details summary', 'Diagnostica avanzata'],
      [
        'label[for="compat-capture"] small',
        'Salta la selezione dello schermo e usa la pipeline interna. Serve solo se la finestra di condivisione non si apre o non funziona: usa più CPU e non raggiunge i monitor secondari. Ha effetto dalla prossima sessione.',
      ],
    ];
    for (const [selector, expected] of texts) expect([selector, $(selector).textContent]).toEqual([selector, expected]);
    expect([...document.querySelectorAll('.card-title')].map((e) => e.textContent)).toEqual([
      'Credenziali temporanee',
      'Consenso al controllo',
    ]);
    expect($('label[for="compat-capture"]').firstChild?.textContent).toBe('Modalità compatibile');
  });

  test('elements have their kinds and initial states', () => {
    const room = $<HTMLInputElement>('#room');
    const pin = $<HTMLInputElement>('#pin');
    expect([room.maxLength, room.inputMode, room.readOnly]).toEqual([6, 'numeric', true]);
    expect([pin.type, pin.maxLength, pin.readOnly]).toEqual(['password', 12, true]);
    expect($('#start').className).toBe('button primary');
    expect($('#stop').className).toBe('button danger');
    expect($<HTMLInputElement>('#allowControl').type).toBe('checkbox');
    expect($<HTMLInputElement>('#allowControl').checked).toBe(false);
    expect($('#file-ask').hidden).toBe(true);
    expect($('#file-ask').className).toBe('file-ask');
    expect([$('#file-pick').className, $('#file-deny').className]).toEqual(['button', 'button']);
    expect($<HTMLInputElement>('#file-input').type).toBe('file');
    expect($<HTMLInputElement>('#file-input').multiple).toBe(false);
    expect($('#file-input').hidden).toBe(true);
    expect($('#preview').tagName).toBe('CANVAS');
    const live = $<HTMLVideoElement>('#preview-live');
    expect([live.tagName, live.autoplay, live.hasAttribute('playsinline'), live.hasAttribute('muted')]).toEqual([
      'VIDEO',
      true,
      true,
      true,
    ]);
    expect($<HTMLFormElement>('#monitor-dialog form').method).toBe('dialog');
    expect($('#monitor-choices').children).toHaveLength(0);
    expect($<HTMLButtonElement>('#monitor-dialog button.ghost').value).toBe('');
    expect($<HTMLDetailsElement>('details').open).toBe(false);
    expect($<HTMLInputElement>('#compat-capture').type).toBe('checkbox');
    const logo = $<HTMLImageElement>('img.logo[data-brand-logo]');
    expect(logo.alt).toBe('');
    expect(document.querySelectorAll('[style]')).toHaveLength(0);
    expect($('head style').getAttribute('nonce')).toBe('%VELTRA_NONCE%');
  });
});

describe('credential buttons', () => {
  /** Start, and the signaling server registers the new code and PIN. */
  async function register(): Promise<FakeWebSocket> {
    $('#start').click();
    await settle();
    const ws = FakeWebSocket.latest();
    ws.open();
    ws.receive({ t: 'welcome', peerPresent: false });
    await settle();
    return ws;
  }
  function recordClipboard(): string[] {
    const writes: string[] = [];
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: async (s: string) => void writes.push(s) },
    });
    return writes;
  }
  const copyButtons = () => [$<HTMLButtonElement>('#copy-room'), $<HTMLButtonElement>('#copy-pin')];

  test('copy shows "Copiato" for 1200 ms and copies the PIN also while hidden', async () => {
    const writes = recordClipboard();
    await register();
    vi.useFakeTimers();
    $('#copy-pin').click();
    $('#copy-room').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(writes).toEqual([$<HTMLInputElement>('#pin').value, $<HTMLInputElement>('#room').value]);
    expect(writes[0]).toMatch(/^\d{6}$/);
    expect([text('copy-pin'), text('copy-room')]).toEqual(['Copiato', 'Copiato']);
    await vi.advanceTimersByTimeAsync(1199);
    expect(text('copy-pin')).toBe('Copiato');
    await vi.advanceTimersByTimeAsync(1);
    expect([text('copy-pin'), text('copy-room')]).toEqual(['Copia', 'Copia']);
  });

  // Code and PIN that the next start replaces, or that no longer reach anybody, are never copied.
  test.each([
    { what: 'before the first start', until: async () => undefined },
    {
      what: 'while the start is registering them',
      until: async () => {
        $('#start').click();
        await settle();
        FakeWebSocket.latest().open();
      },
    },
    {
      what: 'once the signaling connection dropped (code no longer valid)',
      until: async () => {
        const ws = await register();
        ws.serverClose();
        await settle();
      },
    },
    {
      what: 'after stop',
      until: async () => {
        await register();
        $('#stop').click();
        await settle();
      },
    },
  ])('copy is disabled and copies nothing $what', async ({ until }) => {
    const writes = recordClipboard();
    await until();
    for (const b of copyButtons()) {
      expect(b.disabled).toBe(true);
      b.click();
      b.dispatchEvent(new MouseEvent('click'));
    }
    await settle();
    expect(writes).toEqual([]);
    expect(copyButtons().map((b) => b.textContent)).toEqual(['Copia', 'Copia']);
  });

  test('copy is enabled exactly once the code is registered', async () => {
    const writes = recordClipboard();
    await register();
    expect(copyButtons().map((b) => b.disabled)).toEqual([false, false]);
    $('#copy-room').click();
    await settle();
    expect(writes).toEqual([$<HTMLInputElement>('#room').value]);
  });

  test('a failed copy leaves the label alone', async () => {
    await register();
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new DOMException('Document is not focused', 'NotAllowedError')) },
    });
    $('#copy-room').click();
    await new Promise((r) => setTimeout(r, 0));
    expect(text('copy-room')).toBe('Copia');
    expect(text('log')).not.toContain('Copia');
  });

  test('the show button switches the PIN between hidden and plain, says what it does next and is pressed while shown', () => {
    const pin = $<HTMLInputElement>('#pin');
    const toggle = $('#toggle-pin');
    const state = () => [pin.type, toggle.textContent, toggle.getAttribute('aria-pressed')];
    expect(state()).toEqual(['password', 'Mostra', 'false']);
    toggle.click();
    expect(state()).toEqual(['text', 'Nascondi', 'true']);
    toggle.click();
    expect(state()).toEqual(['password', 'Mostra', 'false']);
  });
});
