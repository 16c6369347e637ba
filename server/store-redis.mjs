// Rooms shared by several nodes through Redis. Values change only by
// compare-and-set, so every node runs the same room logic; messages for a
// socket held by another node travel on that node's pub/sub channel. Each
// node keeps a heartbeat in a sorted set; a node silent for longer than
// nodeTimeoutMs is declared dead by the first node that notices, which then
// reaps the rooms it held. A node that was only slow, and finds itself
// reaped, drops its sockets: their rooms no longer know them.
import Redis from 'ioredis';

const CAS = `local cur = redis.call('GET', KEYS[1])
if cur == false then cur = '' end
if cur ~= ARGV[1] then return 0 end
if ARGV[2] == '' then redis.call('DEL', KEYS[1]) else redis.call('SET', KEYS[1], ARGV[2]) end
return 1`;

const HIT = `local n = redis.call('INCR', KEYS[1])
if n == 1 then redis.call('PEXPIRE', KEYS[1], ARGV[1]) end
return n`;

export function createRedisStore({ url, prefix, nodeId, heartbeatMs, nodeTimeoutMs, log }) {
  const options = { maxRetriesPerRequest: 2, enableOfflineQueue: true, lazyConnect: true };
  const db = new Redis(url, options);
  const sub = new Redis(url, options);
  db.defineCommand('cas', { numberOfKeys: 1, lua: CAS });
  db.defineCommand('hit', { numberOfKeys: 1, lua: HIT });
  const k = (key) => `${prefix}${key}`;
  const nodesKey = k('nodes');
  const channel = (node) => k(`node:${node}`);
  let handler = () => {};
  let deadHandler = () => {};
  let reapedHandler = () => {};
  let timer = null;
  let beats = 0;
  for (const conn of [db, sub]) conn.on('error', (e) => log('redis-error', { message: e.message }, 'error'));

  async function beat() {
    const now = Date.now();
    // Added anew after the first beat: the others took this node for dead and reaped its rooms.
    if ((await db.zadd(nodesKey, now, nodeId)) === 1 && beats > 0) reapedHandler();
    beats += 1;
    const dead = await db.zrangebyscore(nodesKey, '-inf', now - nodeTimeoutMs);
    for (const node of dead) {
      if (node === nodeId) continue;
      // Whoever removes it first reaps it.
      if ((await db.zrem(nodesKey, node)) === 1) await deadHandler(node);
    }
  }

  return {
    nodeId,
    async start() {
      await db.connect();
      await sub.connect();
      sub.on('messageBuffer', (_ch, data) => {
        let payload;
        try {
          payload = JSON.parse(data.toString('utf8'));
        } catch {
          return;
        }
        handler(payload);
      });
      await sub.subscribe(channel(nodeId));
      await beat();
      timer = setInterval(() => beat().catch((e) => log('heartbeat-failed', { message: e.message }, 'error')), heartbeatMs);
      timer.unref();
    },
    get: (key) => db.get(k(key)),
    async cas(key, expected, next) {
      return (await db.cas(k(key), expected ?? '', next ?? '')) === 1;
    },
    async hit(key, windowMs) {
      return Number(await db.hit(k(key), windowMs));
    },
    addMember: (key, member) => db.sadd(k(key), member),
    removeMember: (key, member) => db.srem(k(key), member),
    members: (key) => db.smembers(k(key)),
    dropSet: (key) => db.del(k(key)),
    async isAlive(node) {
      if (node === nodeId) return true;
      const score = await db.zscore(nodesKey, node);
      return score !== null && Number(score) >= Date.now() - nodeTimeoutMs;
    },
    async send(node, payload) {
      await db.publish(channel(node), JSON.stringify(payload));
    },
    onMessage(fn) {
      handler = fn;
    },
    onNodeDead(fn) {
      deadHandler = fn;
    },
    onReaped(fn) {
      reapedHandler = fn;
    },
    async close() {
      clearInterval(timer);
      try {
        await db.zrem(nodesKey, nodeId);
      } catch {
        // Redis gone: the other nodes time this one out.
      }
      sub.disconnect();
      db.disconnect();
    },
  };
}
