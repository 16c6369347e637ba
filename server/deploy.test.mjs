// The systemd unit in the repository: valid for systemd, and its descriptor
// limit leaves room above the node's socket cap.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { DEFAULTS } from './config.mjs';
import { hasProgram } from './testing.mjs';

const UNIT = fileURLToPath(new URL('./deploy/brelvane-signaling.service', import.meta.url));

test('the systemd unit: verified by systemd, a descriptor limit above the socket cap, an unprivileged sandboxed user', () => {
  const unit = readFileSync(UNIT, 'utf8');
  const setting = (name) => [...unit.matchAll(new RegExp(`^${name}=(.*)$`, 'gm'))].map((m) => m[1]);
  assert.ok(Number(setting('LimitNOFILE')[0]) >= 2 * DEFAULTS.limits.socketsPerNode);
  assert.deepEqual(setting('User'), ['brelvane-signaling']);
  assert.deepEqual(setting('Restart'), ['on-failure']);
  for (const name of ['NoNewPrivileges', 'ProtectSystem', 'ProtectHome', 'PrivateTmp']) assert.equal(setting(name).length, 1, name);
  assert.match(setting('ExecStart')[0], /server\/main\.mjs --config /);
  if (!hasProgram('systemd-analyze')) return;
  const r = spawnSync('systemd-analyze', ['verify', UNIT], { encoding: 'utf8' });
  // Only the paths of a real installation may be missing here.
  const complaints = `${r.stdout}${r.stderr}`.split('\n').filter((l) => l && !/opt\/brelvane-signaling|is not executable|No such file/.test(l));
  assert.deepEqual(complaints, []);
});
