// Rooms keyed by the session code, each with one agent and one operator slot.
// A slot names the node and connection holding it, so the same logic serves a
// lone node and several nodes sharing a store. A room record:
//   { pin: sha256 of code and PIN, agent: slot|null, operator: slot|null,
//     failures: wrong PINs since the agent registered, locked: boolean }
// Each local socket also keeps what it needs to go on without the store: its
// room's PIN digest and its peer's slot (learnt from the join and from the
// "peer-joined"/"peer-left" deliveries). Relaying uses that slot, so a session
// whose peers share a node needs no store at all, and after the store lost its
// state (a Redis restart) every node writes its rooms back from it.
import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { iceServersWithTurn } from './turn.mjs';

const ROOM_PATTERN = /^\d{6}$/;
const CAS_ATTEMPTS = 50;

const pinDigest = (code, pin) => createHash('sha256').update(`${code}:${pin}`).digest('hex');
const samePin = (digest, code, pin) => timingSafeEqual(Buffer.from(digest), Buffer.from(pinDigest(code, pin)));
const sameSlot = (a, b) => Boolean(a && b && a.node === b.node && a.conn === b.conn);
const other = (role) => (role === 'agent' ? 'operator' : 'agent');
const isSlot = (s) => Boolean(s && typeof s.node === 'string' && typeof s.conn === 'string');
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

export const REFUSALS = {
  BAD_MESSAGE: 'Messaggio non valido',
  ALREADY_JOINED: 'Gia registrato in una stanza',
  BAD_ROLE: 'Ruolo sconosciuto',
  BAD_ROOM: 'Codice sessione non valido',
  BAD_PIN_FORMAT: 'PIN non valido',
  ROLE_TAKEN_AGENT: 'Codice sessione gia in uso',
  ROLE_TAKEN_OPERATOR: 'La stanza ha gia un operatore',
  NO_ROOM: 'Sessione inesistente',
  BAD_PIN: 'PIN errato',
  ROOM_LOCKED: 'Troppi PIN errati: la sessione non accetta operatori',
  RATE_LIMITED: 'Troppi tentativi da questo indirizzo, riprova piu tardi',
  SHUTDOWN: 'Servizio in arresto',
  UNAVAILABLE: 'Servizio momentaneamente non disponibile',
  NOT_DELIVERED: 'Messaggio non consegnato: servizio momentaneamente non disponibile',
};

/**
 * The room logic of one node. `store` is a memory or Redis store; `log` the
 * structured logger; `joinIceServers()` the list a peer gets when the session
 * is about to start (by default STUN plus fresh relay credentials). Sockets are
 * added with `attach(socket, address, key)`: `address` for the log, `key` the
 * source the per-address limits count it under.
 */
export function createRooms({ store, config, log, joinIceServers = () => iceServersWithTurn(config) }) {
  const me = store.nodeId;
  const { limits } = config;
  /** connection id → { socket, state } for the open sockets this node holds */
  const local = new Map();
  /** Leaves the store has not taken yet (it was unreachable): conn → { code, role, peer, told } */
  const pendingLeaves = new Map();
  const stats = { pinChecks: 0, accepted: 0, relayed: 0, silentClosed: 0, slowClosed: 0, floodClosed: 0 };

  /** Sends to a local socket; a reader that lets too much pile up is closed. */
  function sendTo(entry, msg) {
    const { socket, state } = entry;
    if (socket.readyState !== socket.OPEN) return;
    socket.send(JSON.stringify(msg));
    if (socket.bufferedAmount > limits.socketBufferBytes) {
      stats.slowClosed += 1;
      log('slow-reader-closed', { room: state.code || undefined, address: state.address, buffered: socket.bufferedAmount }, 'warn');
      socket.terminate();
    }
  }

  /**
   * A delivery for a local connection; "peer-joined" and "peer-left" also keep
   * its peer slot current. Relayed messages carry their sender's sequence
   * number: a message sent again after a store timeout that did go through
   * the first time is dropped here, not shown to the page twice.
   */
  function receive(conn, msg, from, seq) {
    const entry = local.get(conn);
    if (!entry) return;
    const { state } = entry;
    if (msg.t === 'peer-joined' && isSlot(from)) state.peer = from;
    if (msg.t === 'peer-left') {
      // An earlier peer's late news, or the same news twice.
      if (isSlot(from) && !sameSlot(from, state.peer)) return;
      state.peer = null;
    }
    if (Number.isInteger(seq) && isSlot(from)) {
      if (sameSlot(from, state.lastFrom) && seq <= state.lastSeq) return;
      state.lastFrom = from;
      state.lastSeq = seq;
    }
    sendTo(entry, msg);
  }

  /** Hands `msg` to the holder of `slot`; true once it reached the slot's node. */
  async function deliver(slot, msg, from, seq) {
    if (!slot) return true;
    if (slot.node === me) {
      receive(slot.conn, msg, from, seq);
      return true;
    }
    return store.send(slot.node, { conn: slot.conn, msg, peer: from, seq });
  }

  /**
   * Delivery that rides out a store outage: retried until it reaches the
   * slot's node or `relayRetryMs` passes, or until `stillWanted()` says no.
   */
  async function deliverPatiently(slot, msg, from, seq, stillWanted = () => true) {
    const until = Date.now() + config.relayRetryMs;
    for (let wait = 50; ; wait = Math.min(wait * 2, 1000)) {
      try {
        if (await deliver(slot, msg, from, seq)) return true;
      } catch {
        // store unreachable: try again below
      }
      if (Date.now() + wait > until || !stillWanted()) return false;
      await pause(wait);
    }
  }

  store.onMessage((payload) => {
    if (payload && typeof payload.conn === 'string' && payload.msg && typeof payload.msg === 'object') {
      receive(payload.conn, payload.msg, payload.peer, payload.seq);
    }
  });

  /** Read-modify-write of one room by compare-and-set; `decide(room)` returns { next, ...outcome }. */
  async function update(code, decide) {
    for (let i = 0; i < CAS_ATTEMPTS; i++) {
      const raw = await store.get(`room:${code}`);
      const room = raw === null ? null : JSON.parse(raw);
      const { next, ...outcome } = await decide(room);
      if (next === room) return outcome;
      if (await store.cas(`room:${code}`, raw, next === null ? null : JSON.stringify(next))) return outcome;
    }
    throw new Error(`stanza ${code} contesa`);
  }

  /** A slot whose socket has closed or whose node has died counts as empty. */
  async function live(slot) {
    return slot !== null && (slot.node === me ? local.has(slot.conn) : await store.isAlive(slot.node));
  }

  function refuse(socket, code, message = REFUSALS[code]) {
    if (socket.readyState === socket.OPEN) socket.send(JSON.stringify({ t: 'error', code, message }));
  }

  /** Counts a wrong PIN against the socket; past its limit the socket is closed. */
  function wrongPinOnSocket(socket, state) {
    state.pinFailures += 1;
    if (state.pinFailures >= limits.socketPinFailures) socket.close(1008, 'troppi tentativi');
  }

  function joined(state, code, role, digest, peer) {
    Object.assign(state, { code, role, pinDigest: digest, peer });
  }

  async function helloAgent(socket, state, code, pin) {
    const slot = { node: me, conn: state.conn };
    const outcome = await update(code, async (room) => {
      // Our own slot already: an earlier write that timed out went through after all.
      if (room && sameSlot(room.agent, slot)) return { next: room, operator: (await live(room.operator)) ? room.operator : null };
      if (!room || !((await live(room.agent)) || (await live(room.operator)))) {
        return { next: { pin: pinDigest(code, pin), agent: slot, operator: null, failures: 0, locked: false }, operator: null };
      }
      // A registered agent holds the code whatever the PIN: nothing is checked, so nothing can be learnt.
      if (await live(room.agent)) return { next: room, refusal: 'ROLE_TAKEN' };
      // An operator waits alone: only the room's own agent may come back, and a
      // wrong PIN counts toward the same lock as an operator's.
      if (room.locked) return { next: room, refusal: 'ROLE_TAKEN', locked: true };
      if (!samePin(room.pin, code, pin)) {
        const failures = room.failures + 1;
        const locked = failures >= limits.roomPinFailures;
        return { next: { ...room, failures, locked }, refusal: 'ROLE_TAKEN', wrongPin: true, failures, locked };
      }
      return { next: { ...room, agent: slot, failures: 0, locked: false }, operator: room.operator };
    });
    if (outcome.wrongPin) stats.pinChecks += 1;
    if (outcome.refusal) {
      const { wrongPin, failures, locked } = outcome;
      log('agent-refused', { room: code, address: state.address, reason: 'ROLE_TAKEN', wrongPin, failures, locked }, wrongPin ? 'warn' : 'info');
      if (wrongPin && locked) log('room-locked', { room: code, address: state.address, role: 'agent' }, 'warn');
      refuse(socket, 'ROLE_TAKEN', REFUSALS.ROLE_TAKEN_AGENT);
      if (wrongPin) wrongPinOnSocket(socket, state);
      return;
    }
    joined(state, code, 'agent', pinDigest(code, pin), outcome.operator);
    await store.addMember(`node-rooms:${me}`, code);
    log('agent-registered', { room: code, address: state.address });
    sendTo({ socket, state }, {
      t: 'welcome',
      iceServers: config.iceServers,
      iceTransportPolicy: config.iceTransportPolicy,
      peerPresent: outcome.operator !== null,
    });
    await deliver(outcome.operator, { t: 'peer-joined' }, slot);
  }

  async function helloOperator(socket, state, code, pin) {
    const slot = { node: me, conn: state.conn };
    const outcome = await update(code, async (room) => {
      if (room && sameSlot(room.operator, slot)) return { next: room, agent: room.agent, checked: true };
      if (!room || !(await live(room.agent))) return { next: room, refusal: 'NO_ROOM' };
      if (room.locked) return { next: room, refusal: 'ROOM_LOCKED' };
      if (!samePin(room.pin, code, pin)) {
        const failures = room.failures + 1;
        const locked = failures >= limits.roomPinFailures;
        return { next: { ...room, failures, locked }, refusal: 'BAD_PIN', checked: true, failures, locked };
      }
      if (await live(room.operator)) return { next: room, refusal: 'ROLE_TAKEN', checked: true };
      return { next: { ...room, operator: slot }, agent: room.agent, checked: true };
    });
    if (outcome.checked) stats.pinChecks += 1;
    if (outcome.refusal) {
      log('operator-refused', { room: code, address: state.address, reason: outcome.refusal, failures: outcome.failures }, 'warn');
      if (outcome.locked) log('room-locked', { room: code, address: state.address, role: 'operator' }, 'warn');
      if (outcome.refusal === 'BAD_PIN') {
        refuse(socket, 'BAD_PIN');
        return wrongPinOnSocket(socket, state);
      }
      return refuse(socket, outcome.refusal, outcome.refusal === 'ROLE_TAKEN' ? REFUSALS.ROLE_TAKEN_OPERATOR : undefined);
    }
    stats.accepted += 1;
    joined(state, code, 'operator', pinDigest(code, pin), outcome.agent);
    await store.addMember(`node-rooms:${me}`, code);
    log('operator-joined', { room: code, address: state.address });
    const servers = joinIceServers();
    sendTo({ socket, state }, {
      t: 'welcome',
      iceServers: servers,
      iceTransportPolicy: config.iceTransportPolicy,
      peerPresent: true,
    });
    const message = { t: 'peer-joined' };
    if (servers !== config.iceServers) message.iceServers = joinIceServers();
    await deliver(outcome.agent, message, slot);
  }

  async function hello(socket, state, msg) {
    if (state.code) return refuse(socket, 'ALREADY_JOINED');
    const { role, room: code, pin } = msg;
    if (role !== 'agent' && role !== 'operator') return refuse(socket, 'BAD_ROLE');
    if (typeof code !== 'string' || !ROOM_PATTERN.test(code)) return refuse(socket, 'BAD_ROOM');
    if (typeof pin !== 'string' || pin.length === 0 || pin.length > 64) return refuse(socket, 'BAD_PIN', REFUSALS.BAD_PIN_FORMAT);
    if ((await store.hit(`rate:${state.key}`, limits.addressWindowSeconds * 1000)) > limits.addressAttempts) {
      log('hello-rate-limited', { room: code, role, address: state.address, source: state.key }, 'warn');
      return refuse(socket, 'RATE_LIMITED');
    }
    return role === 'agent' ? helloAgent(socket, state, code, pin) : helloOperator(socket, state, code, pin);
  }

  async function relay(socket, state, msg) {
    let out = null;
    if (msg.t === 'sdp' && msg.sdp && typeof msg.sdp === 'object') out = { t: 'sdp', sdp: msg.sdp };
    if (msg.t === 'ice' && msg.candidate && typeof msg.candidate === 'object') out = { t: 'ice', candidate: msg.candidate };
    const peer = state.peer;
    if (!out || !state.code || !peer) return;
    stats.relayed += 1;
    state.seq += 1;
    const from = { node: me, conn: state.conn };
    if (await deliverPatiently(peer, out, from, state.seq, () => sameSlot(state.peer, peer))) return;
    if (!sameSlot(state.peer, peer)) return; // the peer left meanwhile: its "peer-left" says so
    log('relay-failed', { room: state.code, address: state.address, kind: out.t }, 'error');
    refuse(socket, 'UNAVAILABLE', REFUSALS.NOT_DELIVERED);
  }

  /** Frees the slot of a closed connection in the store and tells a peer there the store names. */
  async function settleLeave(conn, pending) {
    const { code, role, peer } = pending;
    const mine = { node: me, conn };
    const outcome = await update(code, (room) => {
      if (!room || !sameSlot(room[role], mine)) return { next: room, peer: null };
      const next = { ...room, [role]: null };
      return { next: next.agent || next.operator ? next : null, peer: room[other(role)] };
    });
    pendingLeaves.delete(conn);
    if (![...local.values()].some(({ state }) => state.code === code)) await store.removeMember(`node-rooms:${me}`, code);
    const told = outcome.peer ?? (pending.told ? null : peer);
    if (told && !(pending.told && sameSlot(told, peer))) await deliverPatiently(told, { t: 'peer-left' }, mine);
  }

  /**
   * A socket has closed: a peer on this node hears "peer-left" at once; the
   * store is told now, or, while it cannot be reached, as soon as it can.
   */
  async function leave(state) {
    const { code, role, conn, peer } = state;
    if (!code) return;
    state.code = '';
    const pending = { code, role, peer, told: false };
    if (peer && peer.node === me) {
      receive(peer.conn, { t: 'peer-left' }, { node: me, conn });
      pending.told = true;
    }
    log(role === 'agent' ? 'agent-left' : 'operator-left', { room: code, address: state.address });
    pendingLeaves.set(conn, pending);
    try {
      await settleLeave(conn, pending);
    } catch (e) {
      pending.deferred = true;
      log('leave-deferred', { room: code, message: String(e?.message ?? e) }, 'warn');
    }
  }

  let settling = false;
  async function settlePendingLeaves() {
    if (settling) return;
    settling = true;
    try {
      for (const [conn, pending] of [...pendingLeaves]) {
        if (!pending.deferred) continue; // its first try is still under way
        await settleLeave(conn, pending);
        log('leave-settled', { room: pending.code });
      }
    } catch {
      // still unreachable; the next round tries again
    } finally {
      settling = false;
    }
  }

  /** Empties the slots a dead node held and tells the peers that remain. */
  store.onNodeDead(async (node) => {
    const codes = await store.members(`node-rooms:${node}`);
    log('node-dead', { node, rooms: codes.length }, 'warn');
    for (const code of codes) {
      const outcome = await update(code, (room) => {
        if (!room) return { next: room, peers: [] };
        const next = { ...room };
        const peers = [];
        for (const role of ['agent', 'operator']) {
          if (next[role]?.node === node) {
            next[role] = null;
            if (room[other(role)] && room[other(role)].node !== node) peers.push([room[other(role)], room[role]]);
          }
        }
        return { next: next.agent || next.operator ? next : null, peers };
      });
      for (const [peer, gone] of outcome.peers) await deliver(peer, { t: 'peer-left' }, gone);
    }
    await store.dropSet(`node-rooms:${node}`);
  });

  /**
   * The store no longer knows this node: Redis restarted empty, or the other
   * nodes took this one for dead while it was cut off. Each registered socket
   * writes its room back as it knows it (its own slot and its peer's). A socket
   * whose room goes on without it (another node freed its slot and told its
   * peer) is closed, and its page can register again.
   */
  store.onRejoined(async () => {
    let restored = 0;
    const lost = [];
    for (const entry of [...local.values()]) {
      const { state } = entry;
      if (!state.code) continue;
      const { code, role, pinDigest: pin, peer } = state;
      const mine = { node: me, conn: state.conn };
      const outcome = await update(code, (room) => {
        if (!room) {
          const next = { pin, agent: null, operator: null, failures: 0, locked: false, [role]: mine, [other(role)]: peer ?? null };
          return { next, ok: true };
        }
        return { next: room, ok: sameSlot(room[role], mine) };
      });
      if (outcome.ok) {
        restored += 1;
        await store.addMember(`node-rooms:${me}`, code);
      } else {
        lost.push(entry);
      }
    }
    log('node-rejoined', { restored, lost: lost.length }, lost.length ? 'warn' : 'info');
    for (const { socket } of lost) socket.close(1012, 'riavvio');
    await settlePendingLeaves();
  });

  store.onReconnected?.(() => settlePendingLeaves());

  function attach(socket, address, key = address) {
    const conn = randomBytes(9).toString('base64url');
    const state = {
      conn, address, key, code: '', role: '', pinDigest: '', peer: null, seq: 0, lastFrom: null, lastSeq: 0,
      pinFailures: 0, hellos: 0, pendingBytes: 0, seen: Date.now(), chain: Promise.resolve(),
    };
    const entry = { socket, state };
    local.set(conn, entry);
    // One message at a time per socket, in arrival order. A failure (the store
    // unreachable) is logged; a registration that failed is answered.
    const run = (job, bytes = 0, answerOnFailure = false) => {
      state.pendingBytes += bytes;
      state.chain = state.chain
        .then(job)
        .catch((e) => {
          log('handler-failed', { room: state.code || undefined, address, message: String(e?.message ?? e) }, 'error');
          if (answerOnFailure && !state.code) refuse(socket, 'UNAVAILABLE');
        })
        .finally(() => (state.pendingBytes -= bytes));
    };
    const flooded = (reason) => {
      stats.floodClosed += 1;
      log('flood-closed', { room: state.code || undefined, address, reason }, 'warn');
      socket.terminate();
    };
    socket.on('pong', () => (state.seen = Date.now()));
    socket.on('message', (data, isBinary) => {
      state.seen = Date.now();
      if (socket.readyState !== socket.OPEN) return;
      if (state.pendingBytes + data.length > limits.socketBufferBytes) return flooded('coda piena');
      let msg;
      try {
        msg = isBinary ? null : JSON.parse(data.toString('utf8'));
      } catch {
        msg = null;
      }
      if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return refuse(socket, 'BAD_MESSAGE');
      if (msg.t === 'hello') {
        state.hellos += 1;
        if (state.hellos > limits.socketHellos) return flooded('troppi hello');
        run(() => hello(socket, state, msg), data.length, true);
      } else if (msg.t === 'sdp' || msg.t === 'ice') {
        run(() => relay(socket, state, msg), data.length);
      }
    });
    socket.on('close', () => {
      local.delete(conn);
      run(() => leave(state));
    });
    socket.on('error', () => socket.terminate());
  }

  /** Pings every socket; one silent for longer than peerTimeoutMs has vanished and is closed. */
  function sweep(now = Date.now()) {
    for (const { socket, state } of local.values()) {
      if (now - state.seen > config.peerTimeoutMs) {
        stats.silentClosed += 1;
        log('peer-silent', { room: state.code || undefined, role: state.role || undefined, address: state.address, silentMs: now - state.seen }, 'warn');
        socket.terminate();
      } else if (socket.readyState === socket.OPEN) {
        socket.ping();
      }
    }
    if (pendingLeaves.size) settlePendingLeaves();
  }
  const sweeper = setInterval(sweep, config.pingIntervalMs);
  sweeper.unref();

  /** Frees the slots of every local socket (their peers hear peer-left), then closes them. */
  async function closeAll(code, reason) {
    clearInterval(sweeper);
    const entries = [...local.values()];
    await Promise.all(entries.map(({ state }) => (state.chain = state.chain.then(() => leave(state)).catch(() => {}))));
    for (const { socket } of entries) socket.close(code, reason);
  }

  /** Tells every local socket the service is stopping, then closes them all. */
  function drain() {
    for (const { socket } of local.values()) refuse(socket, 'SHUTDOWN');
    return closeAll(1001, 'arresto');
  }

  return { attach, drain, stats, localCount: () => local.size, pendingLeaves: () => pendingLeaves.size };
}
