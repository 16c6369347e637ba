import { defineConfig } from 'vitest/config';

// Measurements (not tests): each file prints its figures. They start the real
// host on port 9911, so they run one at a time and never beside the tests.
export default defineConfig({
  test: {
    include: ['measure/**/*.measure.ts'],
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
});
