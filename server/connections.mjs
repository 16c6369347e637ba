// TCP connections, counted as they are accepted, before any byte is read:
// at most `connectionsPerAddress` per source and `connectionsPerNode` in all,
// so connections that never send a request (or never upgrade) cannot take
// every descriptor. Past the per-source cap a connection is closed at once;
// at the node's cap the oldest connection that has neither sent a whole
// request nor become a WebSocket makes room (a kept-alive connection that has
// been answered, a load balancer's health checks among them, is left alone:
// it closes by itself when idle). Every accepted connection gets an error listener first: a reset
// on any path (a refused upgrade among them) never ends the process.
import { addressKey } from './addresses.mjs';
import { createLogThrottle } from './log-throttle.mjs';

/** The largest caps that leave `headroom` descriptors under the process's limit. */
export function capsUnderDescriptorLimit(limits, descriptorLimit, headroom = 256) {
  if (!Number.isFinite(descriptorLimit)) return limits;
  const connections = Math.max(16, Math.min(limits.connectionsPerNode, descriptorLimit - headroom));
  return { ...limits, connectionsPerNode: connections, socketsPerNode: Math.min(limits.socketsPerNode, connections) };
}

export function createConnectionGuard({ limits, log, windowMs }) {
  const perSource = new Map();
  /** Connections that have sent no whole request yet, oldest first. */
  const plain = new Set();
  let total = 0;
  const note = createLogThrottle(log, windowMs);

  function count(key, delta) {
    const n = (perSource.get(key) ?? 0) + delta;
    if (n <= 0) perSource.delete(key);
    else perSource.set(key, n);
  }

  /** For the server's 'connection' event. */
  function accept(socket) {
    socket.on('error', () => socket.destroy());
    const key = addressKey(socket.remoteAddress ?? 'unknown', limits.ipv6PrefixLength);
    if ((perSource.get(key) ?? 0) >= limits.connectionsPerAddress) {
      note(key, 'connections-full', { address: key });
      socket.destroy();
      return;
    }
    if (total >= limits.connectionsPerNode) {
      const oldest = plain.values().next().value;
      if (!oldest) {
        note('*', 'node-connections-full', { connections: total });
        socket.destroy();
        return;
      }
      note('*evict', 'connection-evicted', { connections: total }, 'warn', 'evictedSinceLastLine');
      forget(oldest);
      oldest.destroy();
    }
    total += 1;
    count(key, 1);
    plain.add(socket);
    socket.guardKey = key;
    socket.once('close', () => forget(socket));
  }

  function forget(socket) {
    if (!socket.guardKey) return;
    total -= 1;
    count(socket.guardKey, -1);
    plain.delete(socket);
    socket.guardKey = undefined;
  }

  return {
    accept,
    /** The connection sent a whole request (or became a WebSocket): no longer made room with. */
    requested: (socket) => plain.delete(socket),
    count: () => total,
    full: () => total >= limits.connectionsPerNode,
  };
}

/** The process's open-descriptor limit, where the system tells it (Linux). */
export async function descriptorLimit() {
  try {
    const { readFile } = await import('node:fs/promises');
    const text = await readFile('/proc/self/limits', 'utf8');
    const m = /^Max open files\s+(\d+)/m.exec(text);
    return m ? Number(m[1]) : Infinity;
  } catch {
    return Infinity;
  }
}
