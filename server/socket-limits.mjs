// What one socket may take from its node, whatever its client does:
// - out: bytes and messages waiting to be sent to it (a reader that lets
//   more pile up is closed: `slow-reader-closed`);
// - in: bytes and messages waiting to be handled from it, its message rate
//   (a token bucket: over it a message is dropped and the sender told once,
//   and a sender that goes on is closed), and messages that are not a JSON
//   object (each answered, past a budget the socket is closed). Those close
//   as `flood-closed`.
// Every write to a client goes through `send`, answers and refusals too.
import { monotonicNow } from './clock.mjs';
import { REFUSALS } from './refusals.mjs';

/** A token bucket of `burst` tokens refilled at `rate` per second. */
export function tokenBucket(rate, burst, now = monotonicNow) {
  let tokens = burst;
  let at = now();
  return () => {
    const t = now();
    tokens = Math.min(burst, tokens + ((t - at) * rate) / 1000);
    at = t;
    if (tokens < 1) return false;
    tokens -= 1;
    return true;
  };
}

/** A count that falls by `rate` per second; `add()` answers the count before and after. */
export function decayingCount(rate, now = monotonicNow) {
  let count = 0;
  let at = now();
  return () => {
    const t = now();
    const before = Math.max(0, count - ((t - at) * rate) / 1000);
    at = t;
    count = before + 1;
    return [before, count];
  };
}

/** The per-socket counters kept in its state. */
export function socketCounters(limits, now = monotonicNow) {
  return {
    pendingBytes: 0,
    pendingMessages: 0,
    outQueued: 0,
    invalid: 0,
    takeToken: tokenBucket(limits.socketMessageRate, limits.socketMessageBurst, now),
    /** Dropped messages, forgotten at a quarter of the rate: a sender that keeps well over the rate piles them up. */
    strikes: decayingCount(limits.socketMessageRate / 4, now),
  };
}

export function createSocketLimits({ limits, log, stats }) {
  function close(entry, event, fields) {
    const { socket, state } = entry;
    if (state.closing) return;
    state.closing = true;
    log(event, { room: state.code || undefined, address: state.address, ...fields }, 'warn');
    socket.terminate();
  }

  function flooded(entry, reason) {
    stats.floodClosed += 1;
    close(entry, 'flood-closed', { reason });
  }

  /** Sends to a socket; a reader that lets too much wait is closed. */
  function send(entry, msg) {
    const { socket, state } = entry;
    if (socket.readyState !== socket.OPEN || state.closing) return;
    const waiting = socket.bufferedAmount > 0;
    socket.send(JSON.stringify(msg));
    // Counted while the kernel takes nothing more: each message waiting costs memory beyond its bytes.
    state.limits.outQueued = socket.bufferedAmount > 0 ? (waiting ? state.limits.outQueued + 1 : 1) : 0;
    if (socket.bufferedAmount > limits.socketBufferBytes || state.limits.outQueued > limits.socketPendingMessages) {
      stats.slowClosed += 1;
      close(entry, 'slow-reader-closed', { buffered: socket.bufferedAmount, messages: state.limits.outQueued });
    }
  }

  function refuse(entry, code, message = REFUSALS[code]) {
    send(entry, { t: 'error', code, message });
  }

  /**
   * Whether a message of `bytes` from the socket may be handled; false when
   * it is dropped (the socket may be closed for it).
   */
  function admit(entry, bytes) {
    const c = entry.state.limits;
    if (c.pendingBytes + bytes > limits.socketBufferBytes || c.pendingMessages + 1 > limits.socketPendingMessages) {
      flooded(entry, 'coda piena');
      return false;
    }
    if (c.takeToken()) return true;
    // Told once when it starts dropping; closed once it has dropped a whole burst more than it was forgiven.
    const [before, after] = c.strikes();
    if (after > limits.socketMessageBurst) flooded(entry, 'troppi messaggi');
    else if (before === 0) refuse(entry, 'RATE_LIMITED', REFUSALS.MESSAGE_RATE);
    return false;
  }

  /** A message that is not a JSON object: answered, and past the budget the socket is closed. */
  function invalid(entry) {
    const c = entry.state.limits;
    c.invalid += 1;
    if (c.invalid > limits.socketInvalidMessages) return flooded(entry, 'messaggi non validi');
    refuse(entry, 'BAD_MESSAGE');
  }

  return { send, refuse, admit, invalid, flooded, close };
}
