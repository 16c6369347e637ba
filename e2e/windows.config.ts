import { defineConfig } from 'vitest/config';

// The Windows host under Wine with the real page (windows/): one Wine session
// whose steps run in order. The test script's Windows stage runs it
// (scripts/lib/windows-stage.sh); the Linux whole-system run leaves it out.
export default defineConfig({
  test: {
    include: ['windows/**/*.test.ts'],
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 90_000,
    hookTimeout: 180_000,
  },
});
