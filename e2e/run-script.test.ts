import { spawnSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from 'vitest';
import { BUILD_DIR, ROOT } from './harness/paths';

/** Every command ninja would run to build `targets` from nothing, in the test build. */
function commandsFor(targets: string[]): string[] {
  const r = spawnSync('ninja', ['-C', BUILD_DIR, '-t', 'commands', ...targets], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ninja -t commands: ${r.stderr}`);
  return r.stdout.split('\n').filter((l) => l.length > 0);
}

test('run.sh builds only the program it starts, none of the tests', () => {
  // A stand-in for cmake records what run.sh asks for and stops the script at
  // the build, before anything is started.
  const dir = mkdtempSync(join(tmpdir(), 'veltra-run-'));
  try {
    const log = join(dir, 'cmake.log');
    writeFileSync(
      join(dir, 'cmake'),
      `#!/bin/sh\nprintf '%s\\n' "$*" >> "${log}"\ncase "$1" in --build) exit 42;; esac\nexit 0\n`,
    );
    chmodSync(join(dir, 'cmake'), 0o755);
    const r = spawnSync(join(ROOT, 'scripts', 'run.sh'), [], {
      env: { ...process.env, PATH: `${dir}:${process.env.PATH}`, DISPLAY: '' },
      encoding: 'utf8',
      timeout: 120_000,
    });
    expect(r.status, r.stderr).toBe(42);
    const build = readFileSync(log, 'utf8')
      .split('\n')
      .find((l) => l.startsWith('--build'));
    expect(build).toBeDefined();
    // Its own preset, without tests or benchmarks.
    expect(build).toContain('--preset run');
    const args = build!.split(' ');
    const targets = args.flatMap((a, i) => (args[i - 1] === '--target' ? [a] : []));
    // Without a target the build covers every test of the preset.
    expect(targets).toContain('brelvane_helpdesk');
    const linked = commandsFor(targets).filter((c) => /\s-o\s+\S*tests?\/\S+_tests?\s/.test(`${c} `));
    expect(linked).toEqual([]);
    // The program's own link is part of it.
    expect(commandsFor(targets).some((c) => /-o\s+src\/brelvane_helpdesk\b/.test(c))).toBe(true);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('run.sh needs only what running needs: its packages and workspaces, and a configure without the test libraries', () => {
  const r = spawnSync(join(ROOT, 'scripts', 'install-deps.sh'), ['--avvio', '--elenco'], { encoding: 'utf8' });
  expect(r.status, r.stderr).toBe(0);
  const lines = r.stdout.split('\n').filter((l) => l.length > 0);
  const apt = lines.filter((l) => l.startsWith('apt ')).map((l) => l.slice(4));
  const npm = lines.filter((l) => l.startsWith('npm ')).map((l) => l.slice(4));
  for (const needed of ['cmake', 'chromium', 'chromium-l10n', 'xvfb', 'libxcb-xinput-dev', 'libfreetype-dev'])
    expect(apt).toContain(needed);
  for (const testOnly of [
    'redis-server', 'coturn', 'clang-14', 'libgtest-dev', 'libbenchmark-dev', 'clang-format',
    'xserver-xorg-video-dummy', 'tesseract-ocr', 'faketime', 'wine', 'g++-mingw-w64-x86-64-posix',
  ])
    expect(apt).not.toContain(testOnly);
  expect(npm.sort()).toEqual(['client', 'server', 'tools']);

  // The run preset configures on a machine without GoogleTest and Google
  // Benchmark (here they are installed: CMake is told not to find them).
  const dir = mkdtempSync(join(tmpdir(), 'veltra-run-preset-'));
  try {
    const c = spawnSync(
      'cmake',
      ['--preset', 'run', '-B', dir, '-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON', '-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON'],
      { cwd: ROOT, encoding: 'utf8', timeout: 120_000 },
    );
    expect(c.status, c.stderr).toBe(0);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
