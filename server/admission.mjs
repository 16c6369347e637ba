// Who may open a socket on this node: at most `socketsPerAddress` open sockets
// per source (an IPv6 source counts with its network) and `socketsPerNode` in
// all. A refusal is answered at the upgrade with a status and a short text; it
// is logged once per source and window, with the number refused since, so a
// flood cannot fill the log.
import { addressKey } from './addresses.mjs';

export function createAdmission({ limits, log, windowMs, now = Date.now }) {
  const open = new Map();
  let total = 0;
  /** key → { until, refused } of the current log window */
  const noted = new Map();

  function note(key, event, fields) {
    const t = now();
    let n = noted.get(key);
    if (n && n.until > t) {
      n.refused += 1;
      return;
    }
    if (noted.size > 10_000) for (const [k, v] of noted) if (v.until <= t) noted.delete(k);
    const before = n ? n.refused : 0;
    noted.set(key, (n = { until: t + windowMs, refused: 1 }));
    log(event, { ...fields, refusedSinceLastLine: before }, 'warn');
  }

  return {
    /**
     * Takes a place for a socket from `address`: { key, release() } when it may
     * open, { status, text } when it may not.
     */
    admit(address) {
      const key = addressKey(address, limits.ipv6PrefixLength);
      if (total >= limits.socketsPerNode) {
        note('*', 'node-full', { sockets: total });
        return { status: 503, text: 'Service Unavailable' };
      }
      const mine = open.get(key) ?? 0;
      if (mine >= limits.socketsPerAddress) {
        note(key, 'address-full', { address: key, sockets: mine });
        return { status: 429, text: 'Too Many Requests' };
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
  };
}
