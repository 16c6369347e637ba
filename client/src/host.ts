/**
 * The host's command call. The shell defines `window.veltraHost` before any
 * page script runs; each call resolves with the command's JSON result or
 * rejects with the host's Italian error text. The host may also send the
 * page events of its own (onHostEvent).
 */
interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    veltraHost?: HostBridge;
  }
}

/** An event the host sends the page on its own (the bridge dispatches it as "veltra-host"). */
export type HostEvent = Record<string, unknown>;

/** Calls `handler` with every object the host sends the page; anything else is ignored. */
export function onHostEvent(handler: (evento: HostEvent) => void): void {
  window.addEventListener('veltra-host', (e) => {
    const detail: unknown = (e as CustomEvent<unknown>).detail;
    if (typeof detail === 'object' && detail !== null && !Array.isArray(detail)) handler(detail as HostEvent);
  });
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.veltraHost;
  if (!bridge) return Promise.reject('host non disponibile');
  return bridge.invoke(command, args) as Promise<T>;
}
