import { defineConfig } from 'vitest/config';

// Whole-system tests start real X servers, the host (which owns port 9911)
// and browsers: one file at a time, one test at a time.
export default defineConfig({
  test: {
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**'],
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 90_000,
    hookTimeout: 60_000,
  },
});
