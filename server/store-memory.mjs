// The store of a service that runs alone: rooms, counters and delivery in this
// process. Same interface as the Redis store (see store-redis.mjs).
import { monotonicNow } from './clock.mjs';
export function createMemoryStore(nodeId = 'solo') {
  const values = new Map();
  const sets = new Map();
  const counters = new Map();
  let handler = () => {};
  return {
    nodeId,
    async start() {},
    async get(key) {
      return values.get(key) ?? null;
    },
    async cas(key, expected, next) {
      if ((values.get(key) ?? null) !== expected) return false;
      if (next === null) values.delete(key);
      else values.set(key, next);
      return true;
    },
    async hit(key, windowMs, now = monotonicNow()) {
      let c = counters.get(key);
      if (!c || c.until <= now) counters.set(key, (c = { n: 0, until: now + windowMs }));
      c.n += 1;
      if (counters.size > 100_000) for (const [k, v] of counters) if (v.until <= now) counters.delete(k);
      return c.n;
    },
    /** The count of `key`'s current window, without adding to it (0 when none). */
    async counter(key, now = monotonicNow()) {
      const c = counters.get(key);
      return c && c.until > now ? c.n : 0;
    },
    async addMember(key, member) {
      if (!sets.has(key)) sets.set(key, new Set());
      sets.get(key).add(member);
    },
    async removeMember(key, member) {
      sets.get(key)?.delete(member);
    },
    async dropSet(key) {
      sets.delete(key);
    },
    async members(key) {
      return [...(sets.get(key) ?? [])];
    },
    async isAlive(node) {
      return node === nodeId;
    },
    async send(node, payload) {
      if (node !== nodeId) return false;
      queueMicrotask(() => handler(payload));
      return true;
    },
    healthy: () => true,
    /** Nothing to wait for: this store never loses its rooms. */
    async awaitRecovery() {},
    /** The codes of the rooms held (for tests and the development server). */
    roomCodes: () => [...values.keys()].filter((k) => k.startsWith('room:')).map((k) => k.slice(5)),
    onMessage(fn) {
      handler = fn;
    },
    onNodeDead() {},
    onRejoined() {},
    onReconnected() {},
    async close() {},
  };
}
