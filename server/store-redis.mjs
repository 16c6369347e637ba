// Rooms shared by several nodes through Redis. Values change only by
// compare-and-set, so every node runs the same room logic; messages for a
// socket held by another node travel on that node's pub/sub channel.
//
// Liveness: each node keeps a heartbeat in a sorted set, scored with Redis's
// own clock (TIME inside the script), so nodes whose clocks disagree still
// agree on who is alive. A node silent for longer than nodeTimeoutMs is
// declared dead by the first node that notices, which then reaps the rooms it
// held; a node only judges others after its own heartbeats have run unbroken
// for nodeTimeoutMs, so one that was itself cut off does not take everybody
// else for dead when Redis comes back. A node that finds its own entry gone
// (Redis restarted empty, or the others reaped it) is told through
// onRejoined and writes its rooms back.
import Redis from 'ioredis';

const CAS = `local cur = redis.call('GET', KEYS[1])
if cur == false then cur = '' end
if cur ~= ARGV[1] then return 0 end
if ARGV[2] == '' then redis.call('DEL', KEYS[1]) else redis.call('SET', KEYS[1], ARGV[2]) end
return 1`;

const HIT = `local n = redis.call('INCR', KEYS[1])
if n == 1 then redis.call('PEXPIRE', KEYS[1], ARGV[1]) end
return n`;

// ARGV: node, timeout ms, this node's previous beat and the start of its
// unbroken run of beats (Redis ms, or '' for none).
// Returns { added (1 when the entry was missing), now, run start, dead nodes }.
const BEAT = `local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local timeout = tonumber(ARGV[2])
local last = tonumber(ARGV[3])
local since = tonumber(ARGV[4])
if last == nil or since == nil or now - last > timeout then since = now end
local added = redis.call('ZADD', KEYS[1], now, ARGV[1])
local dead = {}
if now - since >= timeout then dead = redis.call('ZRANGEBYSCORE', KEYS[1], '-inf', now - timeout) end
return {added, now, since, dead}`;

const ALIVE = `local s = redis.call('ZSCORE', KEYS[1], ARGV[1])
if not s then return 0 end
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
if tonumber(s) >= now - tonumber(ARGV[2]) then return 1 end
return 0`;

export function createRedisStore({ url, prefix, nodeId, heartbeatMs, nodeTimeoutMs, log }) {
  // A command that gets no answer (Redis stopped, a link that dropped without
  // a reset) fails after the node timeout instead of hanging its caller.
  const options = { maxRetriesPerRequest: 2, enableOfflineQueue: true, lazyConnect: true, commandTimeout: nodeTimeoutMs };
  const db = new Redis(url, options);
  const sub = new Redis(url, options);
  db.defineCommand('cas', { numberOfKeys: 1, lua: CAS });
  db.defineCommand('hit', { numberOfKeys: 1, lua: HIT });
  db.defineCommand('beat', { numberOfKeys: 1, lua: BEAT });
  db.defineCommand('alive', { numberOfKeys: 1, lua: ALIVE });
  const k = (key) => `${prefix}${key}`;
  const nodesKey = k('nodes');
  const channel = (node) => k(`node:${node}`);
  let handler = () => {};
  let deadHandler = async () => {};
  let rejoinedHandler = async () => {};
  let reconnectedHandler = async () => {};
  let timer = null;
  let last = '';
  let since = '';
  let beats = 0;
  /** performance.now() of the last heartbeat Redis took; health is judged on it. */
  let lastBeatAt = -Infinity;
  let unreachable = false;
  let beating = false;
  // Reaping and writing rooms back may take long with many rooms: they run
  // one after the other beside the heartbeat, never holding it up.
  let chores = Promise.resolve();
  const chore = (name, fn) => {
    chores = chores.then(fn).catch((e) => log(`${name}-failed`, { message: e.message }, 'error'));
  };

  // One line when Redis goes away and one when it is back, not one per retry.
  for (const [name, conn] of [['db', db], ['sub', sub]]) {
    conn.on('error', (e) => {
      if (conn.downLogged) return;
      conn.downLogged = true;
      log('redis-error', { connection: name, message: e.message }, 'error');
    });
    conn.on('ready', () => {
      if (conn.downLogged) log('redis-ready', { connection: name });
      conn.downLogged = false;
    });
  }

  async function beat() {
    const [added, now, runStart, dead] = await db.beat(nodesKey, nodeId, nodeTimeoutMs, last, since);
    last = String(now);
    since = String(runStart);
    lastBeatAt = performance.now();
    if (unreachable) {
      unreachable = false;
      log('store-back', {});
      chore('reconnect', reconnectedHandler);
    }
    // Added anew after the first beat: the store lost this node (a restart, or the others reaped it).
    if (added === 1 && beats > 0) chore('rejoin', rejoinedHandler);
    beats += 1;
    for (const node of dead) {
      if (node === nodeId) continue;
      // Whoever removes it first reaps it.
      if ((await db.zrem(nodesKey, node)) === 1) chore('reap', () => deadHandler(node));
    }
  }

  async function tick() {
    if (beating) return;
    beating = true;
    try {
      await beat();
    } catch (e) {
      if (!unreachable) log('store-unreachable', { message: e.message }, 'error');
      unreachable = true;
    } finally {
      beating = false;
    }
  }

  return {
    nodeId,
    async start() {
      try {
        await db.connect();
        await sub.connect();
      } catch (e) {
        db.disconnect();
        sub.disconnect();
        throw new Error(`redis ${url} non raggiungibile: ${e.message}`);
      }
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
      timer = setInterval(tick, heartbeatMs);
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
      return (await db.alive(nodesKey, node, nodeTimeoutMs)) === 1;
    },
    /** True when a subscriber took it: the node is listening (not between reconnections). */
    async send(node, payload) {
      return (await db.publish(channel(node), JSON.stringify(payload))) > 0;
    },
    /** Redis answers and this node's heartbeat is current. */
    healthy: () => db.status === 'ready' && performance.now() - lastBeatAt < nodeTimeoutMs,
    onMessage(fn) {
      handler = fn;
    },
    onNodeDead(fn) {
      deadHandler = fn;
    },
    onRejoined(fn) {
      rejoinedHandler = fn;
    },
    onReconnected(fn) {
      reconnectedHandler = fn;
    },
    async close() {
      clearInterval(timer);
      await chores;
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
