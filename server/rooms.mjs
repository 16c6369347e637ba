// Rooms keyed by the session code, each with one agent and one operator slot.
// A slot names the node and connection holding it, so the same logic serves a
// lone node and several nodes sharing a store. A room record:
//   { pin: sha256 of code and PIN, agent: slot|null, operator: slot|null,
//     failures: wrong PINs since the agent registered, locked: boolean }
import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { iceServersWithTurn } from './turn.mjs';

const ROOM_PATTERN = /^\d{6}$/;
const CAS_ATTEMPTS = 50;

const pinDigest = (code, pin) => createHash('sha256').update(`${code}:${pin}`).digest('hex');
const samePin = (digest, code, pin) => timingSafeEqual(Buffer.from(digest), Buffer.from(pinDigest(code, pin)));
const sameSlot = (a, b) => a !== null && b !== null && a.node === b.node && a.conn === b.conn;
const other = (role) => (role === 'agent' ? 'operator' : 'agent');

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
};

/**
 * The room logic of one node. `store` is a memory or Redis store; `log` the
 * structured logger. Sockets are added with `attach(socket, address)`.
 */
export function createRooms({ store, config, log }) {
  const me = store.nodeId;
  /** connection id → { socket, state } for the sockets this node holds */
  const local = new Map();
  const stats = { pinChecks: 0, accepted: 0, relayed: 0 };

  function sendLocal(conn, msg, close) {
    const entry = local.get(conn);
    if (!entry) return;
    const { socket } = entry;
    if (socket.readyState === socket.OPEN) socket.send(JSON.stringify(msg));
    if (close) socket.close(close, '');
  }

  async function deliver(slot, msg) {
    if (!slot) return;
    if (slot.node === me) sendLocal(slot.conn, msg);
    else await store.send(slot.node, { conn: slot.conn, msg });
  }

  store.onMessage((payload) => {
    if (payload && typeof payload.conn === 'string' && payload.msg && typeof payload.msg === 'object') {
      sendLocal(payload.conn, payload.msg);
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

  /** A slot whose node has died counts as empty. */
  async function live(slot) {
    return slot !== null && (slot.node === me ? local.has(slot.conn) : await store.isAlive(slot.node));
  }

  function refuse(socket, code, message = REFUSALS[code]) {
    if (socket.readyState === socket.OPEN) socket.send(JSON.stringify({ t: 'error', code, message }));
  }

  async function helloAgent(socket, state, code, pin) {
    const slot = { node: me, conn: state.conn };
    const outcome = await update(code, async (room) => {
      if (room && ((await live(room.agent)) || !samePin(room.pin, code, pin))) return { next: room, taken: true };
      const operator = room && (await live(room.operator)) ? room.operator : null;
      const next = { pin: room?.pin ?? pinDigest(code, pin), agent: slot, operator, failures: 0, locked: false };
      return { next, operator };
    });
    if (outcome.taken) {
      log('agent-refused', { room: code, address: state.address, reason: 'ROLE_TAKEN' });
      return refuse(socket, 'ROLE_TAKEN', REFUSALS.ROLE_TAKEN_AGENT);
    }
    Object.assign(state, { code, role: 'agent' });
    await store.addMember(`node-rooms:${me}`, code);
    log('agent-registered', { room: code, address: state.address });
    socket.send(
      JSON.stringify({
        t: 'welcome',
        iceServers: config.iceServers,
        iceTransportPolicy: config.iceTransportPolicy,
        peerPresent: outcome.operator !== null,
      }),
    );
    await deliver(outcome.operator, { t: 'peer-joined' });
  }

  async function helloOperator(socket, state, code, pin) {
    const slot = { node: me, conn: state.conn };
    const outcome = await update(code, async (room) => {
      if (!room || !(await live(room.agent))) return { next: room, refusal: 'NO_ROOM' };
      if (room.locked) return { next: room, refusal: 'ROOM_LOCKED' };
      if (!samePin(room.pin, code, pin)) {
        const failures = room.failures + 1;
        const locked = failures >= config.limits.roomPinFailures;
        return { next: { ...room, failures, locked }, refusal: 'BAD_PIN', checked: true, failures, locked };
      }
      if (await live(room.operator)) return { next: room, refusal: 'ROLE_TAKEN', checked: true };
      return { next: { ...room, operator: slot }, agent: room.agent, checked: true };
    });
    if (outcome.checked) stats.pinChecks += 1;
    if (outcome.refusal) {
      log('operator-refused', { room: code, address: state.address, reason: outcome.refusal, failures: outcome.failures }, 'warn');
      if (outcome.locked) log('room-locked', { room: code, address: state.address }, 'warn');
      if (outcome.refusal === 'BAD_PIN') {
        refuse(socket, 'BAD_PIN');
        state.pinFailures += 1;
        if (state.pinFailures >= config.limits.socketPinFailures) socket.close(1008, 'troppi tentativi');
        return;
      }
      return refuse(socket, outcome.refusal, outcome.refusal === 'ROLE_TAKEN' ? REFUSALS.ROLE_TAKEN_OPERATOR : undefined);
    }
    stats.accepted += 1;
    Object.assign(state, { code, role: 'operator' });
    await store.addMember(`node-rooms:${me}`, code);
    log('operator-joined', { room: code, address: state.address });
    const servers = iceServersWithTurn(config);
    socket.send(JSON.stringify({ t: 'welcome', iceServers: servers, iceTransportPolicy: config.iceTransportPolicy, peerPresent: true }));
    const joined = { t: 'peer-joined' };
    if (servers !== config.iceServers) joined.iceServers = iceServersWithTurn(config);
    await deliver(outcome.agent, joined);
  }

  async function hello(socket, state, msg) {
    if (state.code) return refuse(socket, 'ALREADY_JOINED');
    const { role, room: code, pin } = msg;
    if (role !== 'agent' && role !== 'operator') return refuse(socket, 'BAD_ROLE');
    if (typeof code !== 'string' || !ROOM_PATTERN.test(code)) return refuse(socket, 'BAD_ROOM');
    if (typeof pin !== 'string' || pin.length === 0 || pin.length > 64) return refuse(socket, 'BAD_PIN', REFUSALS.BAD_PIN_FORMAT);
    const { addressAttempts, addressWindowSeconds } = config.limits;
    if ((await store.hit(`rate:${state.address}`, addressWindowSeconds * 1000)) > addressAttempts) {
      log('hello-rate-limited', { room: code, role, address: state.address }, 'warn');
      return refuse(socket, 'RATE_LIMITED');
    }
    return role === 'agent' ? helloAgent(socket, state, code, pin) : helloOperator(socket, state, code, pin);
  }

  async function relay(state, msg) {
    if (!state.code) return;
    const raw = await store.get(`room:${state.code}`);
    if (raw === null) return;
    const room = JSON.parse(raw);
    if (!sameSlot(room[state.role], { node: me, conn: state.conn })) return;
    const peer = room[other(state.role)];
    if (!peer) return;
    stats.relayed += 1;
    if (msg.t === 'sdp' && msg.sdp && typeof msg.sdp === 'object') await deliver(peer, { t: 'sdp', sdp: msg.sdp });
    if (msg.t === 'ice' && msg.candidate && typeof msg.candidate === 'object') await deliver(peer, { t: 'ice', candidate: msg.candidate });
  }

  /** Frees the slot of one connection and tells the peer. */
  async function leave(state) {
    const { code, role, conn } = state;
    if (!code) return;
    state.code = '';
    const mine = { node: me, conn };
    const outcome = await update(code, (room) => {
      if (!room || !sameSlot(room[role], mine)) return { next: room, peer: null };
      const next = { ...room, [role]: null };
      return { next: next.agent || next.operator ? next : null, peer: room[other(role)] };
    });
    await store.removeMember(`node-rooms:${me}`, code);
    log(role === 'agent' ? 'agent-left' : 'operator-left', { room: code, address: state.address });
    await deliver(outcome.peer, { t: 'peer-left' });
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
            if (room[other(role)] && room[other(role)].node !== node) peers.push(room[other(role)]);
          }
        }
        return { next: next.agent || next.operator ? next : null, peers };
      });
      for (const peer of outcome.peers) await deliver(peer, { t: 'peer-left' });
    }
    await store.dropSet(`node-rooms:${node}`);
  });

  // Taken for dead by the others: free whatever slots are still ours and start afresh.
  store.onReaped(() => {
    log('node-reaped', { sockets: local.size }, 'error');
    return closeAll(1012, 'riavvio');
  });

  function attach(socket, address) {
    const conn = randomBytes(9).toString('base64url');
    const state = { conn, address, code: '', role: '', pinFailures: 0, chain: Promise.resolve() };
    local.set(conn, { socket, state });
    // One message at a time per socket, in arrival order. A failure (the store
    // unreachable) is logged; a registration that failed is answered.
    const run = (job, answerOnFailure = false) => {
      state.chain = state.chain.then(job).catch((e) => {
        log('handler-failed', { room: state.code || undefined, address, message: String(e?.message ?? e) }, 'error');
        if (answerOnFailure && !state.code) refuse(socket, 'UNAVAILABLE');
      });
    };
    socket.on('message', (data, isBinary) => {
      let msg;
      try {
        msg = isBinary ? null : JSON.parse(data.toString('utf8'));
      } catch {
        msg = null;
      }
      if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return refuse(socket, 'BAD_MESSAGE');
      if (msg.t === 'hello') run(() => hello(socket, state, msg), true);
      else if (msg.t === 'sdp' || msg.t === 'ice') run(() => relay(state, msg));
    });
    socket.on('close', () =>
      run(async () => {
        await leave(state);
        local.delete(conn);
      }),
    );
    socket.on('error', () => socket.terminate());
  }

  /** Frees the slots of every local socket (their peers hear peer-left), then closes them. */
  async function closeAll(code, reason) {
    const entries = [...local.values()];
    await Promise.all(entries.map(({ state }) => (state.chain = state.chain.then(() => leave(state)).catch(() => {}))));
    for (const { socket } of entries) socket.close(code, reason);
  }

  /** Tells every local socket the service is stopping, then closes them all. */
  function drain() {
    for (const { socket } of local.values()) refuse(socket, 'SHUTDOWN');
    return closeAll(1001, 'arresto');
  }

  return { attach, drain, stats, localCount: () => local.size };
}
