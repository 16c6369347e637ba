import { resolve } from 'node:path';

export const ROOT = resolve(import.meta.dirname, '..', '..');
export const BUILD_DIR = resolve(process.env.VELTRA_BUILD_DIR ?? `${ROOT}/build/ci`);
export const HOST_BIN = `${BUILD_DIR}/src/brelvane_helpdesk`;
/** The same host, its page registering at wss://127.0.0.1:8787/ws. */
export const TLS_HOST_BIN = `${BUILD_DIR}/src/brelvane_helpdesk_tls`;
export const X_CLOSE_WINDOW = `${BUILD_DIR}/tests/tools/x_close_window`;
export const X_INPUT_PROBE = `${BUILD_DIR}/tests/tools/x_input_probe`;
export const X_CLOCK_PAINTER = `${BUILD_DIR}/tests/tools/x_clock_painter`;
export const X_KEYS_DOWN = `${BUILD_DIR}/tests/tools/x_keys_down`;
export const X_SCREEN_GRAB = `${BUILD_DIR}/tests/tools/x_screen_grab`;
export const X_LOCAL_INPUT = `${BUILD_DIR}/tests/tools/x_local_input`;
export const CHROMIUM = process.env.VELTRA_CHROMIUM ?? '/usr/bin/chromium';
export const SIGNALING_PORT = 8787;
export const SIGNALING_ORIGIN = `http://127.0.0.1:${SIGNALING_PORT}`;
