// Room records and the slots in them. A slot names the node and connection
// holding a role: { node, conn }. A room record:
//   { pin: sha256 of code and PIN, agent: slot|null, operator: slot|null,
//     failures: wrong PINs since the agent registered, locked: boolean }
import { createHash, timingSafeEqual } from 'node:crypto';

export const ROOM_PATTERN = /^\d{6}$/;

export const pinDigest = (code, pin) => createHash('sha256').update(`${code}:${pin}`).digest('hex');
export const samePin = (digest, code, pin) => timingSafeEqual(Buffer.from(digest), Buffer.from(pinDigest(code, pin)));
export const sameSlot = (a, b) => Boolean(a && b && a.node === b.node && a.conn === b.conn);
export const isSlot = (s) => Boolean(s && typeof s.node === 'string' && typeof s.conn === 'string');
export const other = (role) => (role === 'agent' ? 'operator' : 'agent');

/** The room a node writes back after the store lost it, from what one of its sockets knows. */
export function roomFromSocket({ pinDigest: pin, role, peer, guard }, mine) {
  return {
    pin,
    agent: null,
    operator: null,
    failures: guard.failures,
    locked: guard.locked,
    [role]: mine,
    [other(role)]: peer ?? null,
  };
}
