import { existsSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { until } from './processes';
import { Host, type HostOptions } from './host';
import { Operator } from './operator';

/**
 * The host's Chromium speaks Italian where its Italian strings are installed
 * (the host asks for it), and its screen picker then names the sources in
 * Italian too: the name the picker shows for a screen ("Entire screen" for a
 * single one, "Screen N" among several).
 */
const ITALIAN_UI = existsSync('/usr/lib/chromium/locales/it.pak');
export function screenSource(name: 'Entire screen' | `Screen ${number}`): string {
  if (!ITALIAN_UI) return name;
  return name === 'Entire screen' ? 'Intero schermo' : name.replace('Screen', 'Schermo');
}

/** Browser flags the whole-system tests give the host's Chromium. */
export const TEST_BROWSER_ARGS = [
  // WebRTC between two browsers on this machine's loopback only.
  '--allow-loopback-in-peer-connection',
  // The screen picker chooses the whole screen without a person.
  `--auto-select-desktop-capture-source=${screenSource('Entire screen')}`,
];

/**
 * Starts the host with the test flags. (No camera grant here: it makes the
 * automatic screen choice hang; the operator's side gathers the loopback
 * candidates, which is enough for ICE.)
 */
export function startHostForSession(o: HostOptions & { picker?: boolean }): Promise<Host> {
  // With `picker`, the real screen picker opens and waits for a person.
  const flags = o.picker ? TEST_BROWSER_ARGS.filter((a) => !a.startsWith('--auto-select-desktop-capture-source')) : TEST_BROWSER_ARGS;
  return Host.start({ ...o, browserArgs: [...flags, ...(o.browserArgs ?? [])] });
}

export interface PageStatus {
  text: string;
  kind: string;
}

export function status(page: Page): Promise<PageStatus> {
  return page.evaluate(() => {
    const s = document.getElementById('status')!;
    return { text: s.textContent ?? '', kind: s.getAttribute('data-s') ?? '' };
  });
}

/** Waits for one of the texts (and the kind, when given). */
export async function waitStatus(page: Page, text: string | string[], kind?: string, timeoutMs = 20_000): Promise<void> {
  const texts = Array.isArray(text) ? text : [text];
  let last: PageStatus | undefined;
  await until(
    async () => {
      last = await status(page);
      return texts.includes(last.text) && (kind === undefined || last.kind === kind) ? true : undefined;
    },
    `status "${text}" (last: ${JSON.stringify(last)})`,
    timeoutMs,
  ).catch(() => {
    throw new Error(`status "${text}" not reached; last ${JSON.stringify(last)}`);
  });
}

export function credentials(page: Page): Promise<{ room: string; pin: string }> {
  return page.evaluate(() => ({
    room: (document.getElementById('room') as HTMLInputElement).value,
    pin: (document.getElementById('pin') as HTMLInputElement).value,
  }));
}

export function logText(page: Page): Promise<string> {
  return page.evaluate(() => document.getElementById('log')!.textContent ?? '');
}

export async function waitLog(page: Page, fragment: string, timeoutMs = 20_000): Promise<void> {
  await until(async () => ((await logText(page)).includes(fragment) ? true : undefined), `log "${fragment}"`, timeoutMs).catch(
    async () => {
      throw new Error(`log line "${fragment}" not seen; log:\n${await logText(page)}`);
    },
  );
}

/** The two statuses of a connected operator; they follow each other closely, in either order. */
export const CONNECTED = ['Sessione attiva', 'Operatore connesso'];

export interface ConnectedSession {
  host: Host;
  operator: Operator;
  room: string;
  pin: string;
}

/**
 * The host with the test flags, a session started (in compatibility mode when
 * asked) and an operator joined with the shown code and PIN, its channels open.
 */
export async function startConnectedSession(
  display: string,
  o: { compat?: boolean; env?: Record<string, string> } = {},
): Promise<ConnectedSession> {
  const host = await startHostForSession({ display, env: o.env });
  const page = host.page!;
  if (o.compat) {
    await page.click('summary');
    await page.click('#compat-capture');
  }
  await page.click('#start');
  await waitStatus(page, 'In attesa dell’operatore…', undefined, 30_000);
  const { room, pin } = await credentials(page);
  const operator = await Operator.start();
  await operator.join(room, pin);
  await waitStatus(page, CONNECTED, 'ok');
  await operator.waitState('input', 'aperto');
  await operator.waitState('file', 'aperto');
  return { host, operator, room, pin };
}

/**
 * Ticks or unticks the consent box as the user would and waits until the page
 * has the host's answer (its new log line). Nothing happens when the box
 * already shows that state.
 */
export async function setConsent(page: Page, on: boolean): Promise<void> {
  if ((await page.isChecked('#allowControl')) === on) return;
  const line = on ? 'controllo remoto concesso' : 'controllo remoto revocato';
  const count = async () => (await logText(page)).split(line).length;
  const before = await count();
  await page.click('#allowControl');
  await until(async () => ((await count()) > before ? true : undefined), `log "${line}"`);
}
