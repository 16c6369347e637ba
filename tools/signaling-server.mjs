#!/usr/bin/env node
// Local signaling server for development and tests: plain ws:// and http://
// on 127.0.0.1.
//
//   WebSocket /ws         rooms keyed by the session code; one agent and one
//                         operator per room; JSON messages keyed by `t`
//   GET  /api/branding    the branding record (404 while none is set)
//   POST /api/test/branding   body: a JSON record, or null to remove it
//   POST /api/test/ice    body: {"iceServers": [...], "joinServers": [...], "iceTransportPolicy": "all"|"relay"}
//   GET  /api/test/rooms  [{room, agent, operator}] (never the PINs)
//   GET  /                the operator console (tools/console/)
//
// Environment: SIGNALING_PORT (default 8787), SIGNALING_ICE_SERVERS and
// SIGNALING_JOIN_ICE_SERVERS (JSON lists), SIGNALING_ICE_POLICY, SIGNALING_BRANDING
// (a JSON record). The server logs one line per event to stdout, never a PIN.
import { createHash, timingSafeEqual } from 'node:crypto';
import { createServer } from 'node:http';
import { normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';
import { answerJson, serveConsole } from './http-answers.mjs';

const ROOM_PATTERN = /^\d{6}$/;
const MAX_MESSAGE = 256 * 1024;
const MAX_BODY = 1024 * 1024;
const MAX_PIN_FAILURES = 5;

function jsonEnv(name, fallback) {
  const text = process.env[name];
  return text ? JSON.parse(text) : fallback;
}

/** Equal-time PIN comparison (digests make the lengths equal). */
function samePin(a, b) {
  const digest = (s) => createHash('sha256').update(String(s)).digest();
  return timingSafeEqual(digest(a), digest(b));
}

function send(socket, message) {
  if (socket && socket.readyState === socket.OPEN) socket.send(JSON.stringify(message));
}

function refuse(socket, code, message) {
  send(socket, { t: 'error', code, message });
}

/**
 * Starts the server. Options: port (0 = any free port), host, log (a function
 * taking one line). Resolves with { port, close() }.
 */
export async function startSignalingServer(options = {}) {
  const host = options.host ?? '127.0.0.1';
  const say = options.log ?? ((line) => process.stdout.write(`${line}\n`));
  const config = {
    iceServers: options.iceServers ?? jsonEnv('SIGNALING_ICE_SERVERS', []),
    joinServers: options.joinServers ?? jsonEnv('SIGNALING_JOIN_ICE_SERVERS', null),
    iceTransportPolicy: options.iceTransportPolicy ?? process.env.SIGNALING_ICE_POLICY ?? 'all',
    branding: options.branding ?? jsonEnv('SIGNALING_BRANDING', null),
  };
  /** room code → { pin, agent, operator } */
  const rooms = new Map();

  function other(room, role) {
    return role === 'agent' ? room.operator : room.agent;
  }

  function hello(socket, state, msg) {
    if (state.room) return refuse(socket, 'ALREADY_JOINED', 'Gia registrato in una stanza');
    const { role, room: code, pin } = msg;
    if (role !== 'agent' && role !== 'operator') return refuse(socket, 'BAD_ROLE', 'Ruolo sconosciuto');
    if (typeof code !== 'string' || !ROOM_PATTERN.test(code)) return refuse(socket, 'BAD_ROOM', 'Codice sessione non valido');
    if (typeof pin !== 'string' || pin.length === 0 || pin.length > 64) return refuse(socket, 'BAD_PIN', 'PIN non valido');
    let room = rooms.get(code);

    if (role === 'agent') {
      // A room stays taken while anyone is in it; only its own agent (same PIN) may come back.
      if (room && (room.agent || !samePin(room.pin, pin))) return refuse(socket, 'ROLE_TAKEN', 'Codice sessione gia in uso');
      if (!room) rooms.set(code, (room = { pin, agent: null, operator: null }));
      room.agent = socket;
      Object.assign(state, { room, code, role });
      say(`[signaling] agente registrato nella stanza ${code}`);
      send(socket, {
        t: 'welcome',
        iceServers: config.iceServers,
        iceTransportPolicy: config.iceTransportPolicy,
        peerPresent: room.operator !== null,
      });
      if (room.operator) send(room.operator, { t: 'peer-joined' });
      return;
    }

    if (!room || !room.agent) return refuse(socket, 'NO_ROOM', 'Sessione inesistente');
    if (!samePin(room.pin, pin)) {
      state.pinFailures += 1;
      say(`[signaling] PIN errato per la stanza ${code}`);
      refuse(socket, 'BAD_PIN', 'PIN errato');
      if (state.pinFailures >= MAX_PIN_FAILURES) socket.close(1008, 'troppi tentativi');
      return;
    }
    if (room.operator) return refuse(socket, 'ROLE_TAKEN', 'La stanza ha gia un operatore');
    room.operator = socket;
    Object.assign(state, { room, code, role });
    say(`[signaling] operatore entrato nella stanza ${code}`);
    send(socket, {
      t: 'welcome',
      iceServers: config.joinServers ?? config.iceServers,
      iceTransportPolicy: config.iceTransportPolicy,
      peerPresent: true,
    });
    const joined = { t: 'peer-joined' };
    if (config.joinServers) joined.iceServers = config.joinServers;
    send(room.agent, joined);
  }

  function relay(state, msg) {
    if (!state.room) return;
    const peer = other(state.room, state.role);
    if (msg.t === 'sdp' && msg.sdp && typeof msg.sdp === 'object') send(peer, { t: 'sdp', sdp: msg.sdp });
    if (msg.t === 'ice' && msg.candidate && typeof msg.candidate === 'object') send(peer, { t: 'ice', candidate: msg.candidate });
  }

  function leave(state) {
    const { room, code, role } = state;
    if (!room) return;
    state.room = null;
    room[role] = null;
    say(`[signaling] ${role === 'agent' ? 'agente uscito' : 'operatore uscito'} dalla stanza ${code}`);
    send(other(room, role), { t: 'peer-left' });
    if (!room.agent && !room.operator && rooms.get(code) === room) rooms.delete(code);
  }

  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_MESSAGE });
  wss.on('connection', (socket) => {
    const state = { room: null, code: '', role: '', pinFailures: 0 };
    socket.on('message', (data, isBinary) => {
      let msg;
      try {
        msg = isBinary ? null : JSON.parse(data.toString('utf8'));
      } catch {
        msg = null;
      }
      if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return refuse(socket, 'BAD_MESSAGE', 'Messaggio non valido');
      if (msg.t === 'hello') hello(socket, state, msg);
      else if (msg.t === 'sdp' || msg.t === 'ice') relay(state, msg);
    });
    socket.on('close', () => leave(state));
    socket.on('error', () => socket.terminate());
  });

  async function readBody(req) {
    const chunks = [];
    let size = 0;
    for await (const chunk of req) {
      size += chunk.length;
      if (size > MAX_BODY) throw new Error('corpo troppo grande');
      chunks.push(chunk);
    }
    return JSON.parse(Buffer.concat(chunks).toString('utf8'));
  }

  const server = createServer(async (req, res) => {
    const { pathname } = new URL(req.url ?? '/', 'http://localhost');
    try {
      if (req.method === 'GET' && pathname === '/api/branding') {
        if (config.branding === null) return answerJson(res, 404, { error: 'nessun branding' });
        return answerJson(res, 200, config.branding);
      }
      if (req.method === 'POST' && pathname === '/api/test/branding') {
        config.branding = await readBody(req);
        return answerJson(res, 200, { ok: true });
      }
      if (req.method === 'POST' && pathname === '/api/test/ice') {
        const body = await readBody(req);
        if (Array.isArray(body.iceServers)) config.iceServers = body.iceServers;
        if (Array.isArray(body.joinServers) || body.joinServers === null) config.joinServers = body.joinServers;
        if (body.iceTransportPolicy === 'all' || body.iceTransportPolicy === 'relay') {
          config.iceTransportPolicy = body.iceTransportPolicy;
        }
        return answerJson(res, 200, { ok: true });
      }
      if (req.method === 'GET' && pathname === '/api/test/rooms') {
        const list = [...rooms].map(([room, r]) => ({ room, agent: r.agent !== null, operator: r.operator !== null }));
        return answerJson(res, 200, list);
      }
      if (req.method === 'GET') return await serveConsole(res, pathname);
      answerJson(res, 405, { error: 'metodo non ammesso' });
    } catch (e) {
      answerJson(res, 400, { error: String(e?.message ?? e) });
    }
  });

  server.on('upgrade', (req, socket, head) => {
    const { pathname } = new URL(req.url ?? '/', 'http://localhost');
    if (pathname !== '/ws') {
      socket.end('HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 8787, host, resolve);
  });
  const { port } = server.address();
  say(`[signaling] in ascolto su http://${host}:${port} (WebSocket /ws)`);

  return {
    port,
    close() {
      for (const client of wss.clients) client.terminate();
      wss.close();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === normalize(process.argv[1])) {
  const server = await startSignalingServer({ port: Number(process.env.SIGNALING_PORT ?? 8787) });
  const shutdown = () => server.close().then(() => process.exit(0));
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);
}
