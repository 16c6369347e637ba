// Delivery of messages to sockets, local or held by another node. Relayed
// messages and the room's news ("peer-joined", "peer-left") carry their
// sender's sequence number: a message sent again after a store timeout that
// did go through the first time is dropped on arrival, not shown twice.
// Guard news (a room's wrong-PIN count) travels the same way to the nodes
// holding the room, so they can write it back after the store lost it.
import { monotonicNow, pause } from './clock.mjs';
import { isSlot, sameSlot } from './slots.mjs';

export function createDelivery({ store, config, local, send }) {
  const me = store.nodeId;

  /**
   * A delivery for a local connection; "peer-joined" and "peer-left" also keep
   * its peer slot current.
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
    send(entry, msg);
  }

  function receiveGuard(conn, guard) {
    const entry = local.get(conn);
    if (!entry || !guard || !Number.isInteger(guard.failures)) return;
    entry.state.guard = { failures: guard.failures, locked: guard.locked === true };
  }

  store.onMessage((payload) => {
    if (!payload || typeof payload.conn !== 'string') return;
    if (payload.guard) receiveGuard(payload.conn, payload.guard);
    else if (payload.msg && typeof payload.msg === 'object') receive(payload.conn, payload.msg, payload.peer, payload.seq);
  });

  /** Hands `msg` to the holder of `slot`; true once it reached the slot's node. */
  async function deliver(slot, msg, from, seq) {
    if (!slot) return true;
    if (slot.node === me) {
      receive(slot.conn, msg, from, seq);
      return true;
    }
    return store.send(slot.node, { conn: slot.conn, msg, peer: from, seq });
  }

  /** Retries `attempt()` until it answers true or `relayRetryMs` passes, or until `stillWanted()` says no. */
  async function patiently(attempt, stillWanted = () => true) {
    const until = monotonicNow() + config.relayRetryMs;
    for (let wait = 50; ; wait = Math.min(wait * 2, 1000)) {
      try {
        if (await attempt()) return true;
      } catch {
        // store unreachable: try again below
      }
      if (monotonicNow() + wait > until || !stillWanted()) return false;
      await pause(wait);
    }
  }

  /**
   * Delivery that rides out a store outage and a node whose subscriber is
   * between reconnections: retried until it reaches the slot's node.
   */
  const deliverPatiently = (slot, msg, from, seq, stillWanted) => patiently(() => deliver(slot, msg, from, seq), stillWanted);

  /** Tells the holders of a room its wrong-PIN count; best effort, in the background. */
  function shareGuard(slots, guard) {
    for (const slot of slots) {
      if (!slot) continue;
      if (slot.node === me) receiveGuard(slot.conn, guard);
      else patiently(() => store.send(slot.node, { conn: slot.conn, guard })).catch(() => {});
    }
  }

  return { deliver, deliverPatiently, shareGuard };
}
