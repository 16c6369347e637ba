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

/** The URL as logs may show it: without its password. */
function shownUrl(url) {
  try {
    const u = new URL(url);
    u.password = '';
    return u.href;
  } catch {
    return url.replace(/\/\/[^@/]*@/, '//');
  }
}

export function createRedisStore({ url, prefix, nodeId, heartbeatMs, nodeTimeoutMs, log, startWaitSeconds = 120 }) {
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
  /** performance.now() of the last beat that found this node missing (the store lost it). */
  let rejoinedAt = -Infinity;
  let unreachable = false;
  let beating = false;
  // Reaping and writing rooms back may take long with many rooms: they run
  // one after the other beside the heartbeat, never holding it up.
  let chores = Promise.resolve();
  const chore = (name, fn) => {
    chores = chores.then(fn).catch((e) => log(`${name}-failed`, { message: e.message }, 'error'));
  };

  // Redis may have restarted empty whenever the connection comes back: until
  // a registration has checked, it may not trust a missing room.
  let readies = 0;
  let mayHaveLostState = false;
  db.on('ready', () => {
    if (readies++ > 0) mayHaveLostState = true;
  });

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
    if (added === 1 && beats > 0) {
      rejoinedAt = performance.now();
      chore('rejoin', rejoinedHandler);
    }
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

  // A node may start before Redis (a boot that starts both, Redis being
  // restarted): it retries with backoff (250 ms doubling to 5 s), says so in
  // one `redis-waiting` line every few seconds, and gives up after
  // startWaitSeconds with code REDIS_UNREACHABLE (a later start may find it).
  // A refused password is a setting, not an outage: it fails at once.
  async function connectWaiting() {
    const shown = shownUrl(url);
    const conns = [db, sub];
    const deadline = performance.now() + startWaitSeconds * 1000;
    // After a failed connect ioredis would retry on its own schedule; while
    // starting the retries are these, and ioredis's own are restored after.
    const strategies = conns.map((c) => c.options.retryStrategy);
    let cause = null;
    const noteError = (e) => (cause = e);
    for (const c of conns) {
      c.options.retryStrategy = null;
      c.on('error', noteError);
    }
    const fail = (message, code) => {
      db.disconnect();
      sub.disconnect();
      throw Object.assign(new Error(message), code ? { code } : {});
    };
    let delay = 250;
    let loggedAt = -Infinity;
    try {
      for (let attempt = 1; ; attempt += 1) {
        cause = null;
        try {
          for (const c of conns) {
            if (c.status === 'ready') continue;
            const connecting = c.connect();
            connecting.catch(() => {});
            // The last attempt too gets a second to complete.
            let timer;
            const late = new Promise((_, reject) => {
              timer = setTimeout(() => reject(new Error('nessuna risposta')), Math.max(1000, deadline - performance.now()));
            });
            try {
              await Promise.race([connecting, late]);
            } finally {
              clearTimeout(timer);
            }
          }
          return;
        } catch (e) {
          cause ??= e;
        }
        if (/\b(WRONGPASS|NOAUTH|NOPERM)\b/.test(cause.message)) fail(`redis ${shown} rifiuta l'accesso: ${cause.message}`);
        const left = deadline - performance.now();
        if (left <= 0) {
          fail(`redis ${shown} non raggiungibile entro ${startWaitSeconds} s (redis.startWaitSeconds, ${attempt} tentativi): ${cause.message}`, 'REDIS_UNREACHABLE');
        }
        const nextRetryMs = Math.round(Math.min(delay, left));
        if (performance.now() - loggedAt >= 5000) {
          loggedAt = performance.now();
          log('redis-waiting', { url: shown, attempt, nextRetryMs, message: cause.message }, 'warn');
        }
        await new Promise((r) => setTimeout(r, nextRetryMs));
        delay = Math.min(2 * delay, 5000);
      }
    } finally {
      conns.forEach((c, i) => {
        c.options.retryStrategy = strategies[i];
        c.off('error', noteError);
      });
    }
  }

  return {
    nodeId,
    async start() {
      await connectWaiting();
      sub.on('messageBuffer', (_ch, data) => {
        let payload;
        try {
          payload = JSON.parse(data.toString('utf8'));
        } catch {
          return;
        }
        handler(payload);
      });
      try {
        await sub.subscribe(channel(nodeId));
        await beat();
      } catch (e) {
        db.disconnect();
        sub.disconnect();
        throw Object.assign(new Error(`redis ${shownUrl(url)}: avvio interrotto: ${e.message}`), { code: 'REDIS_UNREACHABLE' });
      }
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
    /** The count of `key`'s current window, without adding to it (0 when none). */
    async counter(key) {
      return Number((await db.get(k(key))) ?? 0);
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
    /**
     * Waits while the store is being refilled after it lost its rooms: when
     * this node's own entry is gone, it beats at once (and writes its rooms
     * back); then every node has had two heartbeats to do the same. Redis is
     * asked only after the connection came back, the one time it can have
     * lost them.
     */
    async awaitRecovery() {
      if (mayHaveLostState) {
        if ((await db.zscore(nodesKey, nodeId)) === null) {
          await tick();
          if (rejoinedAt < 0) rejoinedAt = performance.now();
          await chores;
        }
        mayHaveLostState = false;
      }
      const wait = rejoinedAt + 2 * heartbeatMs - performance.now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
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
