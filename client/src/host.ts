/**
 * The host's command call. The shell defines `window.veltraHost` before any
 * page script runs; each call resolves with the command's JSON result or
 * rejects with the host's Italian error text.
 */
interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    veltraHost?: HostBridge;
  }
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = window.veltraHost;
  if (!bridge) return Promise.reject('host non disponibile');
  return bridge.invoke(command, args) as Promise<T>;
}
