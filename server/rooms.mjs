// The room logic of one node: its open sockets and what they may take
// (socket-limits.mjs), registration and leaving (membership.mjs), delivery
// to sockets here or on other nodes (delivery.mjs), other nodes' death and
// the store's loss of its rooms (recovery.mjs). This file holds the sockets'
// life: messages in arrival order, liveness, the registration deadline, and
// the places a full node makes for new sockets.
import { randomBytes } from 'node:crypto';
import { monotonicNow } from './clock.mjs';
import { createDelivery } from './delivery.mjs';
import { createLogThrottle } from './log-throttle.mjs';
import { createMembership } from './membership.mjs';
import { watchNodes } from './recovery.mjs';
import { createSocketLimits, socketCounters } from './socket-limits.mjs';
import { REFUSALS } from './refusals.mjs';
import { sameSlot } from './slots.mjs';
import { iceServersWithTurn } from './turn.mjs';

export { REFUSALS } from './refusals.mjs';

/** Anyone may be operator: the way of a service with operatorAccess "open". */
const OPEN_ACCESS = { authorize: async () => ({ account: undefined }), endedReason: () => '' };

/**
 * `store` is a memory or Redis store; `log` the structured logger;
 * `joinIceServers()` the list a peer gets when the session is about to start
 * (by default STUN plus fresh relay credentials); `access` who may be
 * operator (operator-access.mjs). Sockets are added with
 * `attach(socket, address, key, release, session)`: `address` for the log,
 * `key` the source the per-address limits count it under, `release()` frees
 * its place, `session` the operator's session its upgrade request carried.
 */
export function createRooms({ store, config, log, joinIceServers = () => iceServersWithTurn(config), access = OPEN_ACCESS }) {
  /** connection id → { socket, state } for the open sockets this node holds */
  const local = new Map();
  /** Sockets that have sent no hello yet, and those whose hellos were all refused, oldest first. */
  const idle = new Set();
  const refused = new Set();
  const stats = { pinChecks: 0, accepted: 0, relayed: 0, silentClosed: 0, slowClosed: 0, floodClosed: 0, helloTimeouts: 0, evicted: 0 };
  const note = createLogThrottle(log, 10_000);
  const socketLimits = createSocketLimits({ limits: config.limits, log, stats });
  const delivery = createDelivery({ store, config, local, send: socketLimits.send });
  const membership = createMembership({ store, config, log, local, stats, joinIceServers, socketLimits, delivery, access });
  watchNodes({ store, log, local, membership, delivery });

  async function relay(entry, msg) {
    const { state } = entry;
    let out = null;
    if (msg.t === 'sdp' && msg.sdp && typeof msg.sdp === 'object') out = { t: 'sdp', sdp: msg.sdp };
    if (msg.t === 'ice' && msg.candidate && typeof msg.candidate === 'object') out = { t: 'ice', candidate: msg.candidate };
    const peer = state.peer;
    if (!out || !state.code || !peer) return;
    stats.relayed += 1;
    state.seq += 1;
    const from = { node: store.nodeId, conn: state.conn };
    if (await delivery.deliverPatiently(peer, out, from, state.seq, () => sameSlot(state.peer, peer))) return;
    if (!sameSlot(state.peer, peer)) return; // the peer left meanwhile: its "peer-left" says so
    log('relay-failed', { room: state.code, address: state.address, kind: out.t }, 'error');
    socketLimits.refuse(entry, 'UNAVAILABLE', REFUSALS.NOT_DELIVERED);
  }

  function attach(socket, address, key = address, release = () => {}, session = null) {
    const conn = randomBytes(9).toString('base64url');
    const state = {
      conn, address, key, release, session, account: '', accountVersion: 0, operatorName: '',
      code: '', role: '', pinDigest: '', peer: null, seq: 0, lastFrom: null, lastSeq: 0,
      pinFailures: 0, hellos: 0, seen: monotonicNow(), chain: Promise.resolve(), guard: { failures: 0, locked: false },
      limits: socketCounters(config.limits), closing: false,
    };
    const entry = { socket, state };
    local.set(conn, entry);
    idle.add(conn);
    // A socket that has said nothing useful by the deadline is closed.
    const deadline = setTimeout(() => {
      if (!idle.has(conn)) return;
      stats.helloTimeouts += 1;
      note('hello-timeout', 'hello-timeout', { address }, 'info', 'closedSinceLastLine');
      state.closing = true;
      socket.terminate();
    }, config.helloTimeoutMs);
    deadline.unref();
    // One message at a time per socket, in arrival order. A failure (the store
    // unreachable) is logged; a registration that failed is answered.
    const run = (job, bytes = 0, answerOnFailure = false) => {
      state.limits.pendingBytes += bytes;
      state.limits.pendingMessages += 1;
      state.chain = state.chain
        .then(job)
        .catch((e) => {
          log('handler-failed', { room: state.code || undefined, address, message: String(e?.message ?? e) }, 'error');
          if (answerOnFailure && !state.code) socketLimits.refuse(entry, 'UNAVAILABLE');
        })
        .finally(() => {
          state.limits.pendingBytes -= bytes;
          state.limits.pendingMessages -= 1;
        });
    };
    socket.on('pong', () => (state.seen = monotonicNow()));
    socket.on('message', (data, isBinary) => {
      if (socket.readyState !== socket.OPEN || state.closing) return;
      if (!socketLimits.admit(entry, data.length)) return;
      let msg;
      try {
        msg = isBinary ? null : JSON.parse(data.toString('utf8'));
      } catch {
        msg = null;
      }
      if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return socketLimits.invalid(entry);
      state.seen = monotonicNow();
      if (msg.t === 'hello') {
        state.hellos += 1;
        if (state.hellos > config.limits.socketHellos) return socketLimits.flooded(entry, 'troppi hello');
        idle.delete(conn);
        run(async () => {
          await membership.hello(entry, msg);
          if (!state.code && local.has(conn)) refused.add(conn);
          else refused.delete(conn);
        }, data.length, true);
      } else if (msg.t === 'sdp' || msg.t === 'ice') {
        run(() => relay(entry, msg), data.length);
      }
    });
    socket.on('close', () => {
      clearTimeout(deadline);
      local.delete(conn);
      idle.delete(conn);
      refused.delete(conn);
      release();
      run(() => membership.leave(state));
    });
    socket.on('error', () => socket.terminate());
  }

  /**
   * Makes a place on a full node: the oldest socket that has sent no hello is
   * closed, else the oldest whose hellos were all refused. False when every
   * socket is registered (or registering).
   */
  function evictIdle() {
    const conn = idle.values().next().value ?? refused.values().next().value;
    const entry = conn && local.get(conn);
    if (!entry) return false;
    idle.delete(conn);
    refused.delete(conn);
    stats.evicted += 1;
    note('evicted', 'evicted', { address: entry.state.address }, 'warn', 'evictedSinceLastLine');
    entry.state.closing = true;
    entry.state.release();
    entry.socket.terminate();
    return true;
  }

  /**
   * Closes the operator sockets whose account may no longer act (removed,
   * disabled or changed since they joined); their peers hear "peer-left".
   */
  function endRevokedOperators() {
    for (const entry of local.values()) {
      const { socket, state } = entry;
      if (!state.account || state.closing) continue;
      const reason = access.endedReason(state);
      if (!reason) continue;
      log('operator-access-ended', { room: state.code || undefined, account: state.account, address: state.address, reason }, 'warn');
      socketLimits.refuse(entry, 'AUTH_REQUIRED', REFUSALS.AUTH_ENDED);
      state.closing = true;
      socket.close(1008, 'accesso revocato');
      // A client that does not answer the close is cut off: its slot is freed either way.
      setTimeout(() => socket.terminate(), 1000).unref();
    }
  }

  /** Pings every socket; one silent for longer than peerTimeoutMs has vanished and is closed. */
  function sweep(now = monotonicNow()) {
    for (const { socket, state } of local.values()) {
      if (now - state.seen > config.peerTimeoutMs) {
        stats.silentClosed += 1;
        log('peer-silent', { room: state.code || undefined, role: state.role || undefined, address: state.address, silentMs: Math.round(now - state.seen) }, 'warn');
        socket.terminate();
      } else if (socket.readyState === socket.OPEN) {
        socket.ping();
      }
    }
    if (membership.pendingCount()) membership.settlePendingLeaves();
  }
  const sweeper = setInterval(sweep, config.pingIntervalMs);
  sweeper.unref();

  /** Frees the slots of every local socket (their peers hear peer-left), then closes them. */
  async function closeAll(code, reason) {
    clearInterval(sweeper);
    const entries = [...local.values()];
    await Promise.all(entries.map(({ state }) => (state.chain = state.chain.then(() => membership.leave(state)).catch(() => {}))));
    for (const { socket } of entries) socket.close(code, reason);
  }

  /** Tells every local socket the service is stopping, then closes them all. */
  function drain() {
    for (const entry of local.values()) socketLimits.refuse(entry, 'SHUTDOWN');
    return closeAll(1001, 'arresto');
  }

  return { attach, drain, evictIdle, endRevokedOperators, stats, localCount: () => local.size, pendingLeaves: () => membership.pendingCount() };
}
