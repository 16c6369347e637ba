// What a node does when the store's picture of the nodes changes: another
// node died (its slots are emptied and the peers that remain are told), or
// the store no longer knows this node (Redis restarted empty, or the others
// took it for dead while it was cut off) and it writes its rooms back.
import { other, roomFromSocket, sameSlot } from './slots.mjs';

export function watchNodes({ store, log, local, membership, delivery }) {
  const me = store.nodeId;
  const { update, settlePendingLeaves } = membership;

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
      for (const [peer, gone] of outcome.peers) await delivery.deliverPatiently(peer, { t: 'peer-left' }, gone);
    }
    await store.dropSet(`node-rooms:${node}`);
  });

  /**
   * Each registered socket writes its room back as it knows it: its own slot,
   * its peer's, and the room's wrong-PIN count and lock, so a restart gives
   * no guesser a fresh count. A socket whose room goes on without it (another
   * node freed its slot and told its peer) is closed, and its page can
   * register again.
   */
  store.onRejoined(async () => {
    let restored = 0;
    const lost = [];
    for (const entry of [...local.values()]) {
      const { state } = entry;
      if (!state.code) continue;
      const mine = { node: me, conn: state.conn, ...(state.role === 'operator' && state.account ? { name: state.operatorName } : {}) };
      const outcome = await update(state.code, (room) => {
        if (!room) return { next: roomFromSocket(state, mine), ok: true };
        return { next: room, ok: sameSlot(room[state.role], mine) };
      });
      if (outcome.ok) {
        restored += 1;
        await store.addMember(`node-rooms:${me}`, state.code);
      } else {
        lost.push(entry);
      }
    }
    log('node-rejoined', { restored, lost: lost.length }, lost.length ? 'warn' : 'info');
    for (const { socket } of lost) socket.close(1012, 'riavvio');
    await settlePendingLeaves();
  });

  store.onReconnected?.(() => settlePendingLeaves());
}
