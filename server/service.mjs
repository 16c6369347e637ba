// The signaling service: one node. HTTP or HTTPS (with a configured
// certificate) on one port serves the WebSocket /ws, the branding record, the
// operator console and /health.
import { readFileSync } from 'node:fs';
import { createServer as createHttp } from 'node:http';
import { createServer as createHttps } from 'node:https';
import { randomBytes } from 'node:crypto';
import { WebSocketServer } from 'ws';
import { answerJson, serveConsole } from '../tools/http-answers.mjs';
import { makeLogger } from './log.mjs';
import { createRooms } from './rooms.mjs';
import { createMemoryStore } from './store-memory.mjs';
import { createRedisStore } from './store-redis.mjs';

/**
 * Starts one node with the settings of loadConfig(). `write` takes each log
 * line. Resolves with { port, nodeId, rooms, close() }; close() is the
 * graceful shutdown (peers are told, slots freed, then sockets closed).
 */
export async function startService(config, { write } = {}) {
  const nodeId = config.nodeId || randomBytes(6).toString('hex');
  const log = makeLogger(write, { node: nodeId });
  const store = config.redis.url
    ? createRedisStore({ ...config.redis, nodeId, heartbeatMs: config.heartbeatMs, nodeTimeoutMs: config.nodeTimeoutMs, log })
    : createMemoryStore(nodeId);
  await store.start();
  const rooms = createRooms({ store, config, log });
  let stopping = false;

  const handler = async (req, res) => {
    const { pathname } = new URL(req.url ?? '/', 'http://localhost');
    if (req.method !== 'GET') return answerJson(res, 405, { error: 'metodo non ammesso' });
    if (pathname === '/health') {
      return answerJson(res, stopping ? 503 : 200, { status: stopping ? 'stopping' : 'ok', node: nodeId, sockets: rooms.localCount(), rssBytes: process.memoryUsage.rss() });
    }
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
  server.on('upgrade', (req, socket, head) => {
    const { pathname } = new URL(req.url ?? '/', 'http://localhost');
    if (pathname !== '/ws' || stopping) {
      socket.end(`HTTP/1.1 ${stopping ? '503 Service Unavailable' : '404 Not Found'}\r\nConnection: close\r\n\r\n`);
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => rooms.attach(ws, req.socket.remoteAddress ?? 'unknown'));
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
