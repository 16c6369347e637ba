import { defineConfig } from 'vitest/config';

// The signaling address is a build-time setting. The host build passes the same
// value it uses for its content-security policy; standalone builds point at the
// local signaling server of tools/.
const signalingUrl = process.env.SIGNALING_URL ?? 'ws://127.0.0.1:8787/ws';

export default defineConfig({
  base: '/',
  define: {
    __SIGNALING_URL__: JSON.stringify(signalingUrl),
  },
  build: {
    outDir: process.env.VELTRA_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    sourcemap: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'es2022',
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
});
