// The signaling service: one node. HTTP or HTTPS (with a configured
// certificate) on one port serves the WebSocket /ws, the branding record, the
// operator console and /health.
import { readFileSync } from 'node:fs';
import { createServer as createHttp } from 'node:http';
import { createServer as createHttps } from 'node:https';
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { answerJson, serveConsole } from '../tools/http-answers.mjs';
import { createAdmission } from './admission.mjs';
import { makeLogger } from './log.mjs';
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
export async function startService(config, { write, routes, joinIceServers } = {}) {
  const nodeId = config.nodeId || randomBytes(6).toString('hex');
  const log = makeLogger(write, { node: nodeId });
  const store = config.redis.url
    ? createRedisStore({ ...config.redis, nodeId, heartbeatMs: config.heartbeatMs, nodeTimeoutMs: config.nodeTimeoutMs, log })
    : createMemoryStore(nodeId);
  await store.start();
  const rooms = createRooms({ store, config, log, joinIceServers });
  const admission = createAdmission({ limits: config.limits, log, windowMs: config.limits.addressWindowSeconds * 1000 });
  let stopping = false;

  const health = () => {
    const status = stopping ? 'stopping' : store.healthy() ? 'ok' : 'store-unreachable';
    return [status === 'ok' ? 200 : 503, { status, node: nodeId, sockets: rooms.localCount(), rssBytes: process.memoryUsage.rss() }];
  };

  const handler = async (req, res) => {
    const { pathname } = new URL(req.url ?? '/', 'http://localhost');
    if (routes && (await routes(req, res, pathname))) return;
    if (req.method !== 'GET') return answerJson(res, 405, { error: 'metodo non ammesso' });
    if (pathname === '/health') return answerJson(res, ...health());
    if (pathname === '/api/branding') {
      return config.branding === null ? answerJson(res, 404, { error: 'nessun branding' }) : answerJson(res, 200, config.branding);
    }
    return serveConsole(res, pathname);
  };
  const tls = Boolean(config.tls.cert);
  const server = tls
    ? createHttps({ cert: readFileSync(config.tls.cert), key: readFileSync(config.tls.key) }, handler)
    : createHttp(handler);

  const wss = new WebSocketServer({ noServer: true, maxPayload: config.maxMessageBytes });
  const refuseUpgrade = (socket, status, text) => socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  server.on('upgrade', (req, socket, head) => {
    const { pathname } = new URL(req.url ?? '/', 'http://localhost');
    if (pathname !== '/ws') return refuseUpgrade(socket, 404, 'Not Found');
    if (stopping) return refuseUpgrade(socket, 503, 'Service Unavailable');
    const address = req.socket.remoteAddress ?? 'unknown';
    const place = admission.admit(address);
    if (!place.key) return refuseUpgrade(socket, place.status, place.text);
    socket.once('close', place.release);
    wss.handleUpgrade(req, socket, head, (ws) => rooms.attach(ws, address, place.key));
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(config.port, config.host, resolve);
  });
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
      log('stopped');
    },
  };
}
