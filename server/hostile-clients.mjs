// Hostile clients, for the hostile-client test and benchmark. Each runs
// until its stop() (or until it is done by itself), bounded by the caller,
// and stop() resolves with what it saw.
import { connect } from 'node:net';
import { connect as tlsConnect } from 'node:tls';
import { client, clientFrame } from './testing.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** `promise`, or a rejection naming `what` after `ms`. */
export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

const upgradeRequest = (path) =>
  `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
  'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n';

/** Runs at most `n` of the functions given at once, the others waiting their turn: as a client with a bounded connection pool. */
function limiter(n) {
  let active = 0;
  const waiting = [];
  return async (fn) => {
    if (active >= n) await new Promise((r) => waiting.push(r));
    active += 1;
    try {
      return await fn();
    } finally {
      active -= 1;
      waiting.shift()?.();
    }
  };
}

/** Resolves once `s` has closed (at once if it has). */
const closedSocket = (s) => new Promise((r) => (s.destroyed ? r() : s.once('close', r)));

/**
 * A WebSocket upgrade of `path` on a new connection (TLS with `tls`, trusting
 * any certificate), like rawUpgrade but also settled when the node closes the
 * connection without answering or after `ms`: { s, raw, status } (status 0:
 * no answer). `raw` is the TCP socket under TLS (the same as `s` without).
 */
export function upgradeAttempt(port, { path = '/ws', localAddress, tls = false, ms = 3000 } = {}) {
  return new Promise((resolve) => {
    const raw = connect({ port, host: '127.0.0.1', localAddress });
    let s = raw;
    let settled = false;
    const settle = (status) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve({ s, raw, status });
    };
    const timer = setTimeout(() => settle(0), ms);
    raw.on('error', () => settle(0));
    raw.once('close', () => settle(0));
    raw.once('connect', () => {
      if (tls) {
        s = tlsConnect({ socket: raw, rejectUnauthorized: false });
        s.on('error', () => settle(0));
        s.once('secureConnect', () => s.write(upgradeRequest(path)));
      } else {
        s.write(upgradeRequest(path));
      }
      s.once('data', (d) => settle(Number(d.toString('latin1').split(' ')[1]) || 0));
    });
  });
}

/**
 * A client that resets (RST) the TCP connection right after the node refused
 * or answered its upgrade, as a killed browser tab does: resolves with the status.
 */
export async function upgradeThenReset(port, options) {
  const { raw, status } = await upgradeAttempt(port, options);
  if (!raw.destroyed) raw.resetAndDestroy();
  return status;
}

/**
 * A TCP connection that sends nothing: resolves with { closedByNode } once the
 * node closed it or `waitMs` passed, then resets it.
 */
export function connectionThenReset(port, { localAddress, waitMs = 500 } = {}) {
  return new Promise((resolve) => {
    const s = connect({ port, host: '127.0.0.1', localAddress });
    s.on('error', () => {});
    s.resume();
    let byNode = false;
    s.once('end', () => (byNode = true));
    s.once('close', () => (byNode = true));
    s.once('connect', () => {
      const started = performance.now();
      const done = () => {
        const closedByNode = byNode;
        if (!s.destroyed) s.resetAndDestroy();
        resolve({ closedByNode, ms: performance.now() - started });
      };
      const timer = setTimeout(done, waitMs);
      s.once('end', () => (clearTimeout(timer), done()));
      s.once('close', () => (clearTimeout(timer), done()));
    });
  });
}

/**
 * A TLS handshake cut by a reset: `stage` 'client-hello' (half a ClientHello
 * record sent), 'mid' (right after the client's first flight) or 'done' (the
 * handshake finished, no request sent).
 */
export function tlsHandshakeCut(port, stage, localAddress) {
  return new Promise((resolve) => {
    const raw = connect({ port, host: '127.0.0.1', localAddress });
    raw.on('error', () => {});
    const cut = () => {
      if (!raw.destroyed) raw.resetAndDestroy();
      resolve(stage);
    };
    raw.once('connect', () => {
      if (stage === 'client-hello') {
        // A handshake record announcing 512 bytes, of which 43 come.
        raw.write(Buffer.concat([Buffer.from([0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03]), Buffer.alloc(32, 7)]));
        setTimeout(cut, 30);
        return;
      }
      const s = tlsConnect({ socket: raw, rejectUnauthorized: false });
      s.on('error', () => {});
      if (stage === 'mid') setImmediate(cut);
      else s.once('secureConnect', cut);
    });
  });
}

/** Writes `chunk` again and again as fast as `s` takes it, until stop() or `s` closes: { bytes, closedByNode }. */
export function blast(s, chunk) {
  let stopping = false;
  let bytes = 0;
  s.on('error', () => {});
  const done = (async () => {
    while (!stopping && !s.destroyed) {
      const more = s.write(chunk);
      bytes += chunk.length;
      await new Promise((resolve) => {
        if (more) return setImmediate(resolve);
        const finish = () => {
          clearTimeout(timer);
          s.off('drain', finish);
          s.off('close', finish);
          resolve();
        };
        const timer = setTimeout(finish, 50);
        s.once('drain', finish);
        s.once('close', finish);
      });
    }
    return { bytes, closedByNode: s.destroyed };
  })();
  return {
    done,
    async stop() {
      stopping = true;
      const out = await done;
      s.destroy();
      return out;
    },
  };
}

/** `count` copies of the masked frame of `text`, as one buffer. */
export const frames = (text, count) => Buffer.concat(Array(count).fill(clientFrame(text)));

/**
 * A deaf sender of junk: upgrades, never reads, writes masked frames of `0`
 * (not a JSON object) as fast as the node takes them. With `reconnect` it opens
 * a new socket each time the node closes one. stop() → { sockets, bytes, closedByNode }.
 */
export function junkSender(port, localAddress, { reconnect = false } = {}) {
  let stopping = false;
  let current = null;
  const seen = { sockets: 0, bytes: 0, closedByNode: 0 };
  const chunk = frames('0', 8192);
  const done = (async () => {
    do {
      const { s, status } = await upgradeAttempt(port, { localAddress });
      if (status !== 101) {
        s.destroy();
        await sleep(50);
        continue;
      }
      s.pause();
      seen.sockets += 1;
      current = blast(s, chunk);
      const { bytes } = await current.done;
      seen.bytes += bytes;
      if (!stopping) seen.closedByNode += 1;
      s.destroy();
    } while (reconnect && !stopping);
  })();
  return {
    done: done.then(() => seen),
    async stop() {
      stopping = true;
      await current?.stop();
      await done;
      return seen;
    },
  };
}

/**
 * A socket on a raw connection that registered with `helloMessage` and keeps
 * reading: { s, status, answer (the text of the first frame after the upgrade),
 * text() (all it received) }.
 */
export async function rawHello(port, localAddress, helloMessage) {
  const { s, status } = await upgradeAttempt(port, { localAddress });
  if (status !== 101) {
    s.destroy();
    throw new Error(`upgrade answered ${status}`);
  }
  let text = '';
  s.on('data', (d) => {
    text += d.toString('latin1');
    if (text.length > 65536) text = text.slice(-32768);
  });
  s.write(clientFrame(JSON.stringify(helloMessage)));
  await withTimeout(
    new Promise((resolve, reject) => {
      const check = () => (/"t":"(welcome|error)"/.test(text) ? resolve() : null);
      s.on('data', check);
      s.once('close', () => reject(new Error('closed before answering the hello')));
      check();
    }),
    3000,
    'raw hello',
  );
  return { s, status, answer: /"t":"(welcome|error)"/.exec(text)[1], text: () => text };
}

/**
 * Sockets that never say hello, `perAddress` from each of `addresses`, each
 * opened again `reopenMs` after the node closed or refused it, at most
 * `inFlight` upgrades under way at once: { held(), seen: { opened, refused:
 * {status: n}, closedByNode }, stop() }.
 */
export function fillWithIdleSockets(port, addresses, perAddress, { reopenMs = 100, inFlight = 128 } = {}) {
  let stopping = false;
  const open = new Set();
  const seen = { opened: 0, refused: {}, closedByNode: 0 };
  const gate = limiter(inFlight);
  const slot = async (localAddress) => {
    while (!stopping) {
      const { s, status } = await gate(() => (stopping ? { s: { destroy() {} }, status: 0 } : upgradeAttempt(port, { localAddress })));
      if (status === 101 && !stopping) {
        seen.opened += 1;
        open.add(s);
        s.on('error', () => {});
        await closedSocket(s);
        open.delete(s);
        if (!stopping) seen.closedByNode += 1;
      } else {
        if (status !== 101 && !stopping) seen.refused[status] = (seen.refused[status] ?? 0) + 1;
        s.destroy();
      }
      if (!stopping) await sleep(reopenMs);
    }
  };
  const slots = addresses.flatMap((a) => Array.from({ length: perAddress }, () => slot(a)));
  return {
    held: () => open.size,
    seen,
    async stop() {
      stopping = true;
      for (const s of open) s.destroy();
      await Promise.all(slots);
      return seen;
    },
  };
}

/**
 * TCP connections that never upgrade: `perAddress` from each of `addresses`,
 * every other one having sent half a request, at most `inFlight` being
 * made at once; with `reopenMs`, each opened again that long after the node
 * closed it: { open(), seen: { connected, closedByNode }, stop() }.
 */
export function holdConnections(port, addresses, perAddress, { reopenMs = null, inFlight = 128 } = {}) {
  let stopping = false;
  const open = new Set();
  const seen = { connected: 0, closedByNode: 0 };
  const gate = limiter(inFlight);
  const slot = async (localAddress, i) => {
    while (!stopping) {
      const { s, connected } = await gate(
        () =>
          new Promise((r) => {
            if (stopping) return r({ s: null, connected: false });
            const c = connect({ port, host: '127.0.0.1', localAddress });
            c.on('error', () => {});
            c.resume();
            c.once('connect', () => r({ s: c, connected: true }));
            c.once('close', () => r({ s: c, connected: false }));
          }),
      );
      if (connected && stopping) s.destroy();
      else if (connected) {
        seen.connected += 1;
        open.add(s);
        if (i % 2) s.write('GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n');
        await closedSocket(s);
        open.delete(s);
        if (!stopping) seen.closedByNode += 1;
      }
      if (reopenMs === null) return;
      if (!stopping) await sleep(reopenMs);
    }
  };
  const slots = addresses.flatMap((a) => Array.from({ length: perAddress }, (_, i) => slot(a, i)));
  return {
    open: () => open.size,
    seen,
    async stop() {
      stopping = true;
      for (const s of open) s.destroy();
      await Promise.all(slots);
      return seen;
    },
  };
}

/**
 * A room whose operator echoes every message back to its agent (agent on
 * `agentUrl`, operator on `operatorUrl`): { roundTrip(ms) → milliseconds,
 * close() }. Registration and the first join fail after `ms` (2 s).
 */
export async function relayProbe(agentUrl, operatorUrl, code, { pin = '975310', agentAddress, operatorAddress, wsOptions = {}, ms = 2000 } = {}) {
  const opened = [];
  let abandoned = false;
  const track = (c) => {
    opened.push(c);
    if (abandoned) c.ws.terminate();
    return c;
  };
  try {
    return await withTimeout(
      (async () => {
        const agent = track(await client(agentUrl, { localAddress: agentAddress, ...wsOptions }));
        agent.send({ t: 'hello', role: 'agent', room: code, pin });
        const welcome = await agent.next(ms);
        if (welcome.t !== 'welcome') throw new Error(`agent of ${code}: ${JSON.stringify(welcome)}`);
        const op = track(await client(operatorUrl, { localAddress: operatorAddress, ...wsOptions }));
        op.send({ t: 'hello', role: 'operator', room: code, pin });
        const joined = await op.next(ms);
        if (joined.t !== 'welcome') throw new Error(`operator of ${code}: ${JSON.stringify(joined)}`);
        const told = await agent.next(ms);
        if (told.t !== 'peer-joined') throw new Error(`agent of ${code}: ${JSON.stringify(told)}`);
        op.ws.removeAllListeners('message');
        op.ws.on('message', (d) => op.ws.send(d.toString()));
        agent.ws.removeAllListeners('message');
        const waiting = new Map();
        agent.ws.on('message', (d) => {
          const msg = JSON.parse(d.toString());
          waiting.get(msg.candidate?.n)?.();
        });
        let n = 0;
        return {
          roundTrip(limit = 2000) {
            const k = ++n;
            const t0 = performance.now();
            return new Promise((resolve, reject) => {
              const timer = setTimeout(() => {
                waiting.delete(k);
                reject(new Error(`room ${code}: message ${k} not back within ${limit} ms`));
              }, limit);
              waiting.set(k, () => {
                clearTimeout(timer);
                waiting.delete(k);
                resolve(performance.now() - t0);
              });
              agent.send({ t: 'ice', candidate: { candidate: `probe ${k}`, n: k } });
            });
          },
          close() {
            agent.ws.terminate();
            op.ws.terminate();
          },
        };
      })(),
      ms,
      `room ${code} registered`,
    );
  } catch (e) {
    abandoned = true;
    for (const c of opened) c.ws.terminate();
    throw e;
  }
}
