// Who may open a socket on this node: at most `socketsPerAddress` open sockets
// per source (an IPv6 source counts with its network) and `socketsPerNode` in
// all. A full node first asks for a place to be made (an idle socket closed);
// a refusal is answered at the upgrade with a status and a short text, and is
// logged once per source and window, with the number refused since, so a
// flood cannot fill the log.
import { addressKey } from './addresses.mjs';
import { createLogThrottle } from './log-throttle.mjs';

export function createAdmission({ limits, log, windowMs }) {
  const open = new Map();
  let total = 0;
  const note = createLogThrottle(log, windowMs);

  return {
    /**
     * Takes a place for a socket from `address`: { key, release() } when it may
     * open, { status, text } when it may not. `makeRoom()` is asked once when
     * the node is full; true when it freed a place.
     */
    admit(address, makeRoom = () => false) {
      const key = addressKey(address, limits.ipv6PrefixLength);
      const mine = open.get(key) ?? 0;
      if (mine >= limits.socketsPerAddress) {
        note(key, 'address-full', { address: key, sockets: mine });
        return { status: 429, text: 'Too Many Requests' };
      }
      if (total >= limits.socketsPerNode && !(makeRoom() && total < limits.socketsPerNode)) {
        note('*', 'node-full', { sockets: total });
        return { status: 503, text: 'Service Unavailable' };
      }
      open.set(key, mine + 1);
      total += 1;
      let released = false;
      return {
        key,
        release() {
          if (released) return;
          released = true;
          total -= 1;
          const left = open.get(key) - 1;
          if (left === 0) open.delete(key);
          else open.set(key, left);
        },
      };
    },
    count: () => total,
    full: () => total >= limits.socketsPerNode,
  };
}
