// The signaling service: one node. HTTP or HTTPS (with a configured
// certificate) on one port serves the WebSocket /ws, the branding record, the
// operator console, the operators' login and /health.
import { createServer as createHttp } from 'node:http';
import { createServer as createHttps } from 'node:https';
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { answerJson, serveConsole } from '../tools/http-answers.mjs';
import { createAdmission } from './admission.mjs';
import { readTlsFiles } from './config.mjs';
import { capsUnderDescriptorLimit, createConnectionGuard, descriptorLimit } from './connections.mjs';
import { makeLogger } from './log.mjs';
import { createLoginRoutes } from './login.mjs';
import { createOperatorAccess } from './operator-access.mjs';
import { createRooms } from './rooms.mjs';
import { createMemoryStore } from './store-memory.mjs';
import { createRedisStore } from './store-redis.mjs';

/**
 * Starts one node with the settings of loadConfig(). `write` takes each log
 * line; `routes(req, res, pathname)` may answer a request first (true when it
 * did); `joinIceServers` replaces the list a peer gets when the session starts.
 * Resolves with { port, nodeId, rooms, close() }; close() is the graceful
 * shutdown (peers are told, slots freed, then sockets closed).
 */
/** The path of a request's target, or null when it is not a valid address. */
function pathOf(url) {
  try {
    return new URL(url ?? '/', 'http://localhost').pathname;
  } catch {
    return null;
  }
}

export async function startService(config, { write, routes, joinIceServers } = {}) {
  const nodeId = config.nodeId || randomBytes(6).toString('hex');
  const log = makeLogger(write, { node: nodeId });
  const tls = Boolean(config.tls.cert);
  const store = config.redis.url
    ? createRedisStore({ ...config.redis, nodeId, heartbeatMs: config.heartbeatMs, nodeTimeoutMs: config.nodeTimeoutMs, log })
    : createMemoryStore(nodeId);
  // The caps stay under the process's descriptor limit, so /health and new
  // rooms always find a descriptor.
  const fds = await descriptorLimit();
  const limits = capsUnderDescriptorLimit(config.limits, fds);
  if (limits.connectionsPerNode < config.limits.connectionsPerNode) {
    log('caps-lowered', { descriptorLimit: fds, connectionsPerNode: limits.connectionsPerNode, socketsPerNode: limits.socketsPerNode }, 'warn');
  }
  // The accounts file and the session secret are read before the store is
  // waited for: a setting that cannot work stops the start at once.
  let rooms = null;
  const access = await createOperatorAccess({ config, store, log, tls, onAccountsChange: () => rooms?.endRevokedOperators() });
  try {
    await store.start();
  } catch (e) {
    access.close();
    throw e;
  }
  rooms = createRooms({ store, config: { ...config, limits }, log, joinIceServers, access });
  const login = createLoginRoutes({ config, store, log, access, tls });
  const windowMs = limits.addressWindowSeconds * 1000;
  const admission = createAdmission({ limits, log, windowMs });
  const connections = createConnectionGuard({ limits, log, windowMs });
  let stopping = false;

  const health = () => {
    const full = admission.full() || connections.full();
    const status = stopping ? 'stopping' : !store.healthy() ? 'store-unreachable' : full ? 'full' : 'ok';
    const body = { status, node: nodeId, sockets: rooms.localCount(), connections: connections.count(), rssBytes: process.memoryUsage.rss() };
    return [status === 'ok' ? 200 : 503, body];
  };

  const answer = async (req, res) => {
    const pathname = pathOf(req.url);
    if (pathname === null) return answerJson(res, 400, { error: 'indirizzo non valido' });
    if (await login(req, res, pathname)) return;
    if (routes && (await routes(req, res, pathname))) return;
    if (req.method !== 'GET') return answerJson(res, 405, { error: 'metodo non ammesso' });
    if (pathname === '/health') return answerJson(res, ...health());
    if (pathname === '/api/branding') {
      return config.branding === null ? answerJson(res, 404, { error: 'nessun branding' }) : answerJson(res, 200, config.branding);
    }
    return serveConsole(res, pathname);
  };
  // A request that fails (a client gone mid-answer, a bad address) ends that request only.
  const handler = (req, res) => {
    res.on('error', () => {});
    answer(req, res).catch((e) => {
      log('request-failed', { path: String(req.url).slice(0, 200), message: String(e?.message ?? e) }, 'error');
      if (!res.headersSent) answerJson(res, 500, { error: 'errore interno' });
      else res.destroy();
    });
  };
  // A connection must send its whole request (headers) within headersTimeoutMs,
  // and a TLS one finish its handshake within the same time.
  const timing = { connectionsCheckingInterval: Math.max(100, Math.min(1000, config.headersTimeoutMs / 2)) };
  const server = tls
    ? createHttps({ ...readTlsFiles(config), handshakeTimeout: config.headersTimeoutMs, ...timing }, handler)
    : createHttp(timing, handler);
  server.headersTimeout = config.headersTimeoutMs;
  server.requestTimeout = 2 * config.headersTimeoutMs;
  server.on('connection', connections.accept);
  // A TLS connection's request arrives on the TLS socket; its place is counted on the TCP one beneath.
  const requested = (req) => connections.requested(req.socket._parent ?? req.socket);
  server.on('request', requested);
  server.on('upgrade', requested);
  server.on('clientError', (_e, socket) => socket.destroy());
  if (tls) server.on('tlsClientError', (_e, socket) => socket.destroy());

  const wss = new WebSocketServer({ noServer: true, maxPayload: config.maxMessageBytes });
  wss.on('error', () => {});
  const refuseUpgrade = (socket, status, text) => {
    socket.on('error', () => socket.destroy());
    socket.write(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    socket.destroySoon();
  };
  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => socket.destroy());
    if (pathOf(req.url) !== '/ws') return refuseUpgrade(socket, 404, 'Not Found');
    if (stopping) return refuseUpgrade(socket, 503, 'Service Unavailable');
    const address = req.socket.remoteAddress ?? 'unknown';
    const place = admission.admit(address, rooms.evictIdle);
    if (!place.key) return refuseUpgrade(socket, place.status, place.text);
    socket.once('close', place.release);
    // The operator's session, if the request carries one from the service's own page; checked again at its hello.
    const session = access.fromUpgrade(req);
    wss.handleUpgrade(req, socket, head, (ws) => rooms.attach(ws, address, place.key, place.release, session));
  });

  try {
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(config.port, config.host, resolve);
    });
  } catch (e) {
    access.close();
    throw e;
  }
  const { port } = server.address();
  log('listening', { url: `${tls ? 'https' : 'http'}://${config.host}:${port}`, store: config.redis.url ? 'redis' : 'memory' });

  return {
    port,
    nodeId,
    rooms,
    store,
    async close() {
      if (stopping) return;
      stopping = true;
      log('stopping', { sockets: rooms.localCount() });
      await rooms.drain();
      const closed = new Promise((resolve) => server.close(() => resolve()));
      server.closeIdleConnections?.();
      const grace = setTimeout(() => {
        for (const c of wss.clients) c.terminate();
        server.closeAllConnections?.();
      }, config.shutdownGraceMs);
      await closed;
      clearTimeout(grace);
      await store.close();
      access.close();
      log('stopped');
    },
  };
}
