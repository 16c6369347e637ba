/**
 * Branding supplied by the signaling server: colours, product name, header
 * line and logo. Applied from the local cache at once, then from the server;
 * every failure is silent and keeps the current look.
 */
import { SIGNALING_URL } from './config';

export const BRANDING_CACHE = 'veltra.branding';

/** `/api/branding` on the signaling server: https for wss, http otherwise. */
export function brandingEndpoint(signalingUrl: string): string {
  const url = new URL(signalingUrl);
  const scheme = url.protocol === 'wss:' ? 'https:' : 'http:';
  return `${scheme}//${url.host}/api/branding`;
}

const COLOURS = [
  ['primaryColor', '--brand'],
  ['secondaryColor', '--brand-dark'],
  ['accentColor', '--accent'],
] as const;

const TEXTS = [
  ['productName', '[data-brand-name]'],
  ['headerText', '[data-brand-header]'],
] as const;

/**
 * Applies one branding record. Null does nothing; fields that are not texts
 * leave their part of the look as it is; the logo must be a data: URL (the
 * only image source the page's policy admits besides the page itself).
 */
export function applyBranding(record: unknown): void {
  if (record === null || typeof record !== 'object') return;
  const r = record as Record<string, unknown>;
  const root = document.documentElement.style;
  for (const [field, property] of COLOURS) {
    const value = r[field];
    if (typeof value === 'string') root.setProperty(property, value);
  }
  for (const [field, selector] of TEXTS) {
    const value = r[field];
    if (typeof value !== 'string') continue;
    for (const el of document.querySelectorAll(selector)) el.textContent = value;
  }
  const logo = r.logoDataUrl;
  if (typeof logo === 'string' && /^data:/i.test(logo)) {
    for (const el of document.querySelectorAll<HTMLImageElement>('img[data-brand-logo]')) el.src = logo;
  }
}

function applyCached(): void {
  try {
    const cached = localStorage.getItem(BRANDING_CACHE);
    if (cached !== null) applyBranding(JSON.parse(cached));
  } catch {
    /* unreadable storage or a damaged entry: keep the current look */
  }
}

async function fetchBranding(): Promise<void> {
  try {
    const answer = await fetch(brandingEndpoint(SIGNALING_URL));
    if (!answer.ok) return;
    const record: unknown = await answer.json();
    try {
      localStorage.setItem(BRANDING_CACHE, JSON.stringify(record));
    } catch {
      /* a full or disabled storage must not stop the record from showing */
    }
    applyBranding(record);
  } catch {
    /* no network, bad answer: keep the current look */
  }
}

/** Cache first, then the server; resolves when the server's answer is handled. */
export function loadBranding(): Promise<void> {
  applyCached();
  return fetchBranding();
}

export const brandingLoaded: Promise<void> = loadBranding();
