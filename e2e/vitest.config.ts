import { defineConfig } from 'vitest/config';

// Whole-system tests start real X servers, the host (which owns port 9911)
// and browsers: one file at a time, one test at a time.
export default defineConfig({
  test: {
    // VELTRA_E2E_FILES: the files to run, by name, separated by spaces
    // (scripts/lib/e2e-run.sh runs them in groups side by side).
    include: process.env.VELTRA_E2E_FILES
      ? process.env.VELTRA_E2E_FILES.split(' ').filter(Boolean)
      : ['**/*.test.ts'],
    // windows/: the Windows host under Wine, run by its own config (windows.config.ts).
    exclude: ['node_modules/**', 'windows/**'],
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 90_000,
    hookTimeout: 60_000,
  },
});
