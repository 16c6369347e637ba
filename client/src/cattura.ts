/**
 * Capture path: which source the session uses and the descriptions of the
 * host's monitors. The session logic (main) starts and stops the source.
 */

/** Frame rate asked of the native capture and assumed for a source that reports none. */
export const TARGET_FPS = 12;

/** One display monitor as the host reports it. */
export interface MonitorDescription {
  x: number;
  y: number;
  width: number;
  height: number;
  name: string;
  primary: boolean;
  matched: boolean;
}

/** The capture path in use: native screen capture or the host's JPEG pipeline. */
export interface PercorsoAttivo {
  percorso: 'nativa' | 'jpeg';
  motivo: string | null;
  monitor: MonitorDescription | null;
}
