// Who holds a room: registration ("hello" as agent or operator, with the PIN
// check and the room's guessing lock) and leaving (the slot freed in the
// store, the peer told), also when the store cannot be reached at the time.
// Every change of a room record is a compare-and-set, so the same logic
// serves one node and several nodes sharing a store. An operator's hello is
// first checked against operator access (operator-access.mjs), before any
// room is looked at; an operator with an account is named to the agent.
import { auditLogger } from './audit.mjs';
import { cleanName } from './names.mjs';
import { REFUSALS } from './refusals.mjs';
import { ROOM_PATTERN, other, pinDigest, samePin, sameSlot } from './slots.mjs';

const CAS_ATTEMPTS = 50;

export function createMembership({ store, config, log, local, stats, joinIceServers, socketLimits, delivery, access }) {
  const me = store.nodeId;
  const audit = auditLogger(log);
  const { limits } = config;
  const { send, refuse } = socketLimits;
  const { deliver, deliverPatiently, shareGuard } = delivery;
  /** Leaves the store has not taken yet (it was unreachable): conn → { code, role, peer, told } */
  const pendingLeaves = new Map();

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

  /** Counts a wrong PIN against the socket; past its limit the socket is closed. */
  function wrongPinOnSocket({ socket, state }) {
    state.pinFailures += 1;
    if (state.pinFailures >= limits.socketPinFailures) socket.close(1008, 'troppi tentativi');
  }

  /** A wrong PIN on `room`: the record with its count, and whether it is now locked. */
  function wrongPin(room) {
    const failures = room.failures + 1;
    const locked = failures >= limits.roomPinFailures;
    return { next: { ...room, failures, locked }, failures, locked };
  }

  /**
   * What the agent is told of an operator with an account: its display name
   * and the helpdesk's (the branding record's productName), each cleaned;
   * a name that is empty once cleaned is left out.
   */
  function assistantNames(operatorName) {
    const out = {};
    const operator = cleanName(operatorName);
    const helpdesk = cleanName(config.branding?.productName);
    if (operator) out.operatorName = operator;
    if (helpdesk) out.helpdeskName = helpdesk;
    return out;
  }

  function joined(entry, code, role, digest, peer, room) {
    Object.assign(entry.state, { code, role, pinDigest: digest, peer, guard: { failures: room?.failures ?? 0, locked: room?.locked ?? false } });
  }

  /**
   * Tells a peer this socket has joined; as patient as a relayed message, and
   * the socket is told when it could not be done.
   */
  async function announce(entry, peer) {
    const { state } = entry;
    if (!peer) return;
    const code = state.code;
    const from = { node: me, conn: state.conn };
    state.seq += 1;
    const message = { t: 'peer-joined' };
    if (state.role === 'operator' && state.joinServers) message.iceServers = state.joinServers;
    if (state.role === 'operator' && state.account) Object.assign(message, assistantNames(state.operatorName));
    if (await deliverPatiently(peer, message, from, state.seq, () => state.code === code)) return;
    if (state.code !== code) return;
    log('announce-failed', { room: code, address: state.address, role: state.role }, 'error');
    refuse(entry, 'UNAVAILABLE', REFUSALS.NOT_DELIVERED);
  }

  async function helloAgent(entry, code, pin) {
    const { state } = entry;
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
      if (!samePin(room.pin, code, pin)) return { ...wrongPin(room), refusal: 'ROLE_TAKEN', wrongPin: true, holders: [room.operator] };
      return { next: { ...room, agent: slot, failures: 0, locked: false }, operator: room.operator };
    });
    if (outcome.wrongPin) stats.pinChecks += 1;
    if (outcome.refusal) {
      const { wrongPin: wrong, failures, locked } = outcome;
      log('agent-refused', { room: code, address: state.address, reason: 'ROLE_TAKEN', wrongPin: wrong, failures, locked }, wrong ? 'warn' : 'info');
      if (wrong && locked) log('room-locked', { room: code, address: state.address, role: 'agent' }, 'warn');
      if (wrong) shareGuard(outcome.holders, { failures, locked });
      refuse(entry, 'ROLE_TAKEN', REFUSALS.ROLE_TAKEN_AGENT);
      if (wrong) wrongPinOnSocket(entry);
      return;
    }
    joined(entry, code, 'agent', pinDigest(code, pin), outcome.operator, null);
    await store.addMember(`node-rooms:${me}`, code);
    log('agent-registered', { room: code, address: state.address });
    const welcome = { t: 'welcome', iceServers: config.iceServers, iceTransportPolicy: config.iceTransportPolicy, peerPresent: outcome.operator !== null };
    // An operator with an account carries its display name in its slot.
    if (typeof outcome.operator?.name === 'string') Object.assign(welcome, assistantNames(outcome.operator.name));
    send(entry, welcome);
    if (outcome.operator) shareGuard([outcome.operator], { failures: 0, locked: false });
    await announce(entry, outcome.operator);
  }

  async function helloOperator(entry, code, pin, operator) {
    const { state } = entry;
    const slot = { node: me, conn: state.conn, ...(operator.account ? { name: operator.name } : {}) };
    const outcome = await update(code, async (room) => {
      if (room && sameSlot(room.operator, slot)) return { next: room, agent: room.agent, room, checked: true };
      if (!room || !(await live(room.agent))) return { next: room, refusal: 'NO_ROOM' };
      if (room.locked) return { next: room, refusal: 'ROOM_LOCKED' };
      if (!samePin(room.pin, code, pin)) return { ...wrongPin(room), refusal: 'BAD_PIN', checked: true, holders: [room.agent, room.operator] };
      if (await live(room.operator)) return { next: room, refusal: 'ROLE_TAKEN', checked: true };
      return { next: { ...room, operator: slot }, agent: room.agent, room, checked: true };
    });
    if (outcome.checked) stats.pinChecks += 1;
    if (outcome.refusal) {
      log('operator-refused', { room: code, address: state.address, reason: outcome.refusal, failures: outcome.failures }, 'warn');
      if (outcome.locked) log('room-locked', { room: code, address: state.address, role: 'operator' }, 'warn');
      if (outcome.refusal === 'BAD_PIN') {
        shareGuard(outcome.holders, { failures: outcome.failures, locked: outcome.locked });
        refuse(entry, 'BAD_PIN');
        return wrongPinOnSocket(entry);
      }
      return refuse(entry, outcome.refusal, outcome.refusal === 'ROLE_TAKEN' ? REFUSALS.ROLE_TAKEN_OPERATOR : undefined);
    }
    stats.accepted += 1;
    joined(entry, code, 'operator', pinDigest(code, pin), outcome.agent, outcome.room);
    if (operator.account) Object.assign(state, { account: operator.account, accountVersion: operator.version, operatorName: operator.name });
    await store.addMember(`node-rooms:${me}`, code);
    log('operator-joined', { room: code, address: state.address, account: operator.account });
    if (operator.account) audit('operator-joined', { account: operator.account, room: code, address: state.address });
    const servers = joinIceServers();
    send(entry, { t: 'welcome', iceServers: servers, iceTransportPolicy: config.iceTransportPolicy, peerPresent: true });
    // The agent gets relay credentials of its own.
    if (servers !== config.iceServers) state.joinServers = joinIceServers();
    await announce(entry, outcome.agent);
  }

  async function hello(entry, msg) {
    const { state } = entry;
    if (state.code) return refuse(entry, 'ALREADY_JOINED');
    const { role, room: code, pin } = msg;
    if (role !== 'agent' && role !== 'operator') return refuse(entry, 'BAD_ROLE');
    if (typeof code !== 'string' || !ROOM_PATTERN.test(code)) return refuse(entry, 'BAD_ROOM');
    if (typeof pin !== 'string' || pin.length === 0 || pin.length > 64) return refuse(entry, 'BAD_PIN', REFUSALS.BAD_PIN_FORMAT);
    // Without the right to be operator the answer is the same whatever the room.
    const operator = role === 'operator' ? await access.authorize(state.session) : null;
    if (role === 'operator' && !operator) {
      log('operator-refused', { room: code, address: state.address, reason: 'AUTH_REQUIRED' }, 'warn');
      return refuse(entry, 'AUTH_REQUIRED');
    }
    if ((await store.hit(`rate:${state.key}`, limits.addressWindowSeconds * 1000)) > limits.addressAttempts) {
      log('hello-rate-limited', { room: code, role, address: state.address, source: state.key }, 'warn');
      return refuse(entry, 'RATE_LIMITED');
    }
    // Right after the store lost its rooms, each node writes its own back:
    // a room is judged only once they have.
    await store.awaitRecovery();
    return role === 'agent' ? helloAgent(entry, code, pin) : helloOperator(entry, code, pin, operator);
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
      await deliver(peer, { t: 'peer-left' }, { node: me, conn });
      pending.told = true;
    }
    log(role === 'agent' ? 'agent-left' : 'operator-left', { room: code, address: state.address });
    if (role === 'operator' && state.account) audit('operator-left', { account: state.account, room: code, address: state.address });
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

  return { update, hello, leave, settlePendingLeaves, pendingCount: () => pendingLeaves.size };
}
