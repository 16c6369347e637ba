import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { SIGNALING_URL } from './config';
import { loadPage } from './fakes/page';

const LOGO_A = 'data:image/png;base64,QUFB';
const RECORD_A = {
  primaryColor: '#aa0000',
  secondaryColor: '#110000',
  accentColor: '#00aa00',
  productName: 'Assistenza Rossi',
  headerText: 'Supporto tecnico',
  logoDataUrl: LOGO_A,
  extra: 'kept in the cache',
};
const RECORD_B = { primaryColor: '#0000bb', productName: 'Assistenza Bianchi', headerText: 'Sempre con te' };

/** A fetch whose answer the test gives later. */
function deferredFetch() {
  let answer!: (r: Response | Promise<Response>) => void;
  const fetchMock = vi.fn(() => new Promise<Response>((resolve) => (answer = resolve)));
  vi.stubGlobal('fetch', fetchMock);
  return { fetchMock, answer: (r: Response | Promise<Response>) => answer(r) };
}

function look() {
  const root = document.documentElement.style;
  return {
    brand: root.getPropertyValue('--brand'),
    brandDark: root.getPropertyValue('--brand-dark'),
    accent: root.getPropertyValue('--accent'),
    name: document.querySelector('[data-brand-name]')?.textContent,
    header: document.querySelector('[data-brand-header]')?.textContent,
    logo: document.querySelector<HTMLImageElement>('img[data-brand-logo]')?.getAttribute('src'),
  };
}

const DEFAULT_LOOK = {
  brand: '',
  brandDark: '',
  accent: '',
  name: 'Brelvane Helpdesk',
  header: 'Assistenza remota sicura',
  logo: './src/assets/icon.png',
};

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  loadPage();
});
afterEach(() => {
  vi.unstubAllGlobals();
});

describe('branding endpoint', () => {
  test.each([
    ['wss://segnalazione.example.invalid/ws', 'https://segnalazione.example.invalid/api/branding'],
    ['wss://segnalazione.example.invalid:8443/a/b?x=1#f', 'https://segnalazione.example.invalid:8443/api/branding'],
    ['ws://127.0.0.1:8787/ws', 'http://127.0.0.1:8787/api/branding'],
    ['ws://[::1]:9000/ws', 'http://[::1]:9000/api/branding'],
  ])('%s → %s', async (signaling, endpoint) => {
    vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new TypeError('offline'))));
    const { brandingEndpoint } = await import('./branding');
    expect(brandingEndpoint(signaling)).toBe(endpoint);
  });
});

describe('loading', () => {
  test('without cache and server the default look stays', async () => {
    vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new TypeError('Failed to fetch'))));
    const { brandingLoaded } = await import('./branding');
    await brandingLoaded;
    expect(look()).toEqual(DEFAULT_LOOK);
  });

  test('the cache shows at once, the server record replaces it and becomes the cache', async () => {
    localStorage.setItem('veltra.branding', JSON.stringify(RECORD_A));
    const { fetchMock, answer } = deferredFetch();
    const { brandingLoaded, brandingEndpoint } = await import('./branding');

    expect(look()).toEqual({
      brand: '#aa0000',
      brandDark: '#110000',
      accent: '#00aa00',
      name: 'Assistenza Rossi',
      header: 'Supporto tecnico',
      logo: LOGO_A,
    });
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock).toHaveBeenCalledWith(brandingEndpoint(SIGNALING_URL));

    answer(new Response(JSON.stringify(RECORD_B), { status: 200 }));
    await brandingLoaded;
    // A record without a logo keeps the logo on screen; missing colours keep theirs.
    expect(look()).toEqual({
      brand: '#0000bb',
      brandDark: '#110000',
      accent: '#00aa00',
      name: 'Assistenza Bianchi',
      header: 'Sempre con te',
      logo: LOGO_A,
    });
    expect(JSON.parse(localStorage.getItem('veltra.branding') ?? 'null')).toEqual(RECORD_B);
  });

  test.each([
    ['an HTTP error', () => Promise.resolve(new Response('{"productName":"no"}', { status: 404 }))],
    ['a server error', () => Promise.resolve(new Response('{"productName":"no"}', { status: 500 }))],
    ['no network', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['invalid JSON', () => Promise.resolve(new Response('{productName', { status: 200 }))],
  ])('after %s the cached look and the cache stay', async (_, result) => {
    const cached = JSON.stringify(RECORD_A);
    localStorage.setItem('veltra.branding', cached);
    vi.stubGlobal('fetch', vi.fn(result));
    const { brandingLoaded } = await import('./branding');
    await brandingLoaded;
    expect(look().name).toBe('Assistenza Rossi');
    expect(look().logo).toBe(LOGO_A);
    expect(localStorage.getItem('veltra.branding')).toBe(cached);
  });

  test('a damaged cache entry is ignored and the server record still applies', async () => {
    localStorage.setItem('veltra.branding', '{rotto');
    vi.stubGlobal('fetch', vi.fn(() => Promise.resolve(new Response(JSON.stringify(RECORD_B)))));
    const { brandingLoaded } = await import('./branding');
    await brandingLoaded;
    expect(look().name).toBe('Assistenza Bianchi');
  });
});

describe('applying a record', () => {
  test('null does nothing; fields of the wrong form and non-data logos are left out', async () => {
    vi.stubGlobal('fetch', vi.fn(() => Promise.reject(new TypeError('offline'))));
    const { applyBranding } = await import('./branding');
    applyBranding(null);
    expect(look()).toEqual(DEFAULT_LOOK);
    applyBranding({ productName: 42, primaryColor: null, logoDataUrl: 'https://evil.example/logo.png' });
    expect(look()).toEqual(DEFAULT_LOOK);
    applyBranding({ logoDataUrl: '' });
    expect(look().logo).toBe(DEFAULT_LOOK.logo);
    // Texts go in as text, never as markup.
    applyBranding({ productName: '<b>x</b>' });
    expect(document.querySelector('[data-brand-name]')?.innerHTML).toBe('&lt;b&gt;x&lt;/b&gt;');
  });
});
