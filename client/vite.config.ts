import { dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The signaling address is a build-time setting. The host build passes the same
// value it uses for its content-security policy; standalone builds point at the
// local signaling server of tools/.
const signalingUrl = process.env.SIGNALING_URL ?? 'ws://127.0.0.1:8787/ws';

// Source maps name the page's sources relative to this folder, not to the
// output folder: the built page (and the host it is compiled into) is then the
// same, byte for byte, wherever the build folder is.
const pageRoot = dirname(fileURLToPath(import.meta.url));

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
    rollupOptions: {
      output: {
        sourcemapPathTransform: (source, mapFile) =>
          relative(pageRoot, resolve(dirname(mapFile), source)),
      },
    },
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
});
