// The systemd unit in the repository: valid for systemd, and its descriptor
// limit leaves room above the node's socket cap.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { DEFAULTS } from './config.mjs';
import { hasProgram, tempDir } from './testing.mjs';

const UNIT = fileURLToPath(new URL('./deploy/brelvane-signaling.service', import.meta.url));

/** What `systemd-analyze verify` says about a unit file, but for the paths of a real installation. */
function verifyComplaints(path) {
  const r = spawnSync('systemd-analyze', ['verify', path], { encoding: 'utf8' });
  return `${r.stdout}${r.stderr}`.split('\n').filter((l) => l && !/opt\/brelvane-signaling|is not executable|No such file/.test(l));
}

/**
 * The capability sets a unit's CapabilityBoundingSet= and AmbientCapabilities=
 * lines give, read in order by systemd.exec's rules (as systemd's parser,
 * config_parse_capability_set, applies them): an empty assignment resets the
 * set to empty and "~" alone to full, undoing every earlier line; a list
 * replaces the set while it is still the initial one (bounding: every
 * capability; ambient: none), and is OR-merged into it afterwards, or taken
 * out of it when prefixed with "~". A set is { all, names }: every capability
 * but `names` when `all`, else just `names`.
 */
export function capabilitySets(unitText) {
  const initial = { CapabilityBoundingSet: true, AmbientCapabilities: false };
  const sets = { CapabilityBoundingSet: { all: true, names: [] }, AmbientCapabilities: { all: false, names: [] } };
  const union = (a, b) => [...new Set([...a, ...b])].sort();
  const minus = (a, b) => a.filter((n) => !b.includes(n));
  for (const [, name, raw] of unitText.matchAll(/^(CapabilityBoundingSet|AmbientCapabilities)=(.*)$/gm)) {
    const invert = raw.trim().startsWith('~');
    const listed = raw.trim().replace(/^~/, '').split(/\s+/).filter(Boolean).sort();
    const cur = sets[name];
    const untouched = cur.all === initial[name] && cur.names.length === 0;
    if (!listed.length || untouched) sets[name] = { all: invert, names: listed };
    else if (invert) sets[name] = cur.all ? { all: true, names: union(cur.names, listed) } : { all: false, names: minus(cur.names, listed) };
    else sets[name] = cur.all ? { all: true, names: minus(cur.names, listed) } : { all: false, names: union(cur.names, listed) };
  }
  return sets;
}

const holds = (set, cap) => (set.all ? !set.names.includes(cap) : set.names.includes(cap));

/** The unit with its two commented CAP_NET_BIND_SERVICE lines uncommented (both must be there). */
function withPort443(unit) {
  const lines = /^#((?:AmbientCapabilities|CapabilityBoundingSet)=CAP_NET_BIND_SERVICE)$/gm;
  assert.equal(unit.match(lines)?.length, 2, 'the unit has both commented CAP_NET_BIND_SERVICE lines');
  return unit.replace(lines, '$1');
}

test('the systemd unit: verified by systemd, a descriptor limit above the socket cap, an unprivileged sandboxed user', () => {
  const unit = readFileSync(UNIT, 'utf8');
  const setting = (name) => [...unit.matchAll(new RegExp(`^${name}=(.*)$`, 'gm'))].map((m) => m[1]);
  assert.ok(Number(setting('LimitNOFILE')[0]) >= 2 * DEFAULTS.limits.socketsPerNode);
  assert.deepEqual(setting('User'), ['brelvane-signaling']);
  // Restarted on failure, except after status 2 (a setting: a restart will not
  // mend it); status 1, a node that gave up waiting for Redis, is restarted.
  assert.deepEqual(setting('Restart'), ['on-failure']);
  assert.deepEqual(setting('RestartPreventExitStatus'), ['2']);
  for (const name of ['NoNewPrivileges', 'ProtectSystem', 'ProtectHome', 'PrivateTmp']) assert.equal(setting(name).length, 1, name);
  assert.match(setting('ExecStart')[0], /server\/main\.mjs --config /);
  if (!hasProgram('systemd-analyze')) return;
  assert.deepEqual(verifyComplaints(UNIT), []);
});

test("capability lines are read by systemd.exec's rules: the manual's examples, an empty assignment resets", () => {
  const sets = (text) => capabilitySets(text).CapabilityBoundingSet;
  assert.deepEqual(sets(''), { all: true, names: [] });
  assert.deepEqual(sets('CapabilityBoundingSet=CAP_A CAP_B\nCapabilityBoundingSet=CAP_B CAP_C\n'), { all: false, names: ['CAP_A', 'CAP_B', 'CAP_C'] });
  assert.deepEqual(sets('CapabilityBoundingSet=CAP_A CAP_B\nCapabilityBoundingSet=~CAP_B CAP_C\n'), { all: false, names: ['CAP_A'] });
  assert.deepEqual(sets('CapabilityBoundingSet=~CAP_A\n'), { all: true, names: ['CAP_A'] });
  assert.deepEqual(sets('CapabilityBoundingSet=CAP_A\nCapabilityBoundingSet=\n'), { all: false, names: [] });
  assert.deepEqual(sets('CapabilityBoundingSet=\nCapabilityBoundingSet=CAP_A\n'), { all: false, names: ['CAP_A'] });
  assert.deepEqual(sets('CapabilityBoundingSet=CAP_A\nCapabilityBoundingSet=~\n'), { all: true, names: [] });
  assert.deepEqual(capabilitySets('AmbientCapabilities=CAP_A\nAmbientCapabilities=CAP_B\n').AmbientCapabilities, { all: false, names: ['CAP_A', 'CAP_B'] });
});

test('the unit holds no capability as shipped; with its two port-443 lines uncommented it holds CAP_NET_BIND_SERVICE', () => {
  const shipped = readFileSync(UNIT, 'utf8');
  const none = { all: false, names: [] };
  assert.deepEqual(capabilitySets(shipped), { CapabilityBoundingSet: none, AmbientCapabilities: none });
  const port443 = withPort443(shipped);
  const sets = capabilitySets(port443);
  const bind = { all: false, names: ['CAP_NET_BIND_SERVICE'] };
  assert.deepEqual(sets, { CapabilityBoundingSet: bind, AmbientCapabilities: bind });
  // An ambient capability outside the bounding set would not reach the process.
  for (const cap of sets.AmbientCapabilities.names) assert.ok(holds(sets.CapabilityBoundingSet, cap), cap);

  if (!hasProgram('systemd-analyze')) return;
  const dir = tempDir('signaling-unit');
  try {
    const variant = join(dir, 'brelvane-signaling.service');
    writeFileSync(variant, port443);
    assert.deepEqual(verifyComplaints(variant), []);
    // systemd's own reading of both files agrees: only the variant may bind below 1024.
    const networking = (path) => {
      const r = spawnSync('systemd-analyze', ['security', '--offline=yes', path], { encoding: 'utf8' });
      return `${r.stdout}${r.stderr}`.split('\n').find((l) => l.includes('CAP_NET_(BIND_SERVICE'));
    };
    const shippedLine = networking(UNIT);
    if (shippedLine === undefined) return; // a systemd without offline security analysis
    assert.match(shippedLine, /Service has no elevated networking privileges/);
    assert.match(networking(variant), /Service has elevated networking privileges/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
