#!/usr/bin/env node
// Local signaling server for development and tests: the deployed service's own
// room logic (server/), alone in memory, on plain ws:// and http:// at
// 127.0.0.1, with no practical limit on registrations per address and a few
// routes that let a test change what it serves.
//
//   WebSocket /ws         rooms keyed by the session code; one agent and one
//                         operator per room; JSON messages keyed by `t`
//   GET  /api/branding    the branding record (404 while none is set)
//   POST /api/test/branding   body: a JSON record, or null to remove it
//   POST /api/test/ice    body: {"iceServers": [...], "joinServers": [...], "iceTransportPolicy": "all"|"relay"}
//   GET  /health          the node's state
//   GET  /                the operator console (tools/console/)
//
// Operator access is open: anyone who knows a session's code and PIN joins as
// operator, without an account (the node says so at start with
// `operator-access-open`). The options `operatorAccess: 'accounts'` and
// `accounts` ({ file, sessionSecretFile }) give the deployed service's login.
//
// Environment: SIGNALING_PORT (default 8787), SIGNALING_ICE_SERVERS and
// SIGNALING_JOIN_ICE_SERVERS (JSON lists), SIGNALING_ICE_POLICY, SIGNALING_BRANDING
// (a JSON record). The server logs one JSON line per event to stdout, never a PIN.
import { normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadConfig } from '../server/config.mjs';
import { startService } from '../server/service.mjs';
import { answerJson } from './http-answers.mjs';

const MAX_BODY = 1024 * 1024;

function jsonEnv(name, fallback) {
  const text = process.env[name];
  return text ? JSON.parse(text) : fallback;
}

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

/**
 * Starts the server. Options: port (0 = any free port), host, log (a function
 * taking one line), iceServers, joinServers (the list the operator's arrival
 * brings instead of iceServers), iceTransportPolicy, branding, operatorAccess
 * and accounts (see above). Resolves with
 * { port, close() }.
 */
export async function startSignalingServer(options = {}) {
  const config = loadConfig({
    env: {},
    overrides: {
      host: options.host ?? '127.0.0.1',
      port: options.port ?? 8787,
      iceServers: options.iceServers ?? jsonEnv('SIGNALING_ICE_SERVERS', []),
      iceTransportPolicy: options.iceTransportPolicy ?? process.env.SIGNALING_ICE_POLICY ?? 'all',
      branding: options.branding ?? jsonEnv('SIGNALING_BRANDING', null),
      nodeId: 'dev',
      operatorAccess: options.operatorAccess ?? 'open',
      accounts: options.accounts,
      limits: { addressAttempts: 1_000_000, socketsPerAddress: 1000 },
    },
  });
  let joinServers = options.joinServers ?? jsonEnv('SIGNALING_JOIN_ICE_SERVERS', null);

  // Test routes change the settings the rooms read at each registration.
  async function routes(req, res, pathname) {
    if (req.method !== 'POST' || !pathname.startsWith('/api/test/')) return false;
    try {
      const body = await readBody(req);
      if (pathname === '/api/test/branding') {
        config.branding = body;
      } else if (pathname === '/api/test/ice') {
        if (Array.isArray(body.iceServers)) config.iceServers = body.iceServers;
        if (Array.isArray(body.joinServers) || body.joinServers === null) joinServers = body.joinServers;
        if (body.iceTransportPolicy === 'all' || body.iceTransportPolicy === 'relay') config.iceTransportPolicy = body.iceTransportPolicy;
      } else {
        return false;
      }
      answerJson(res, 200, { ok: true });
    } catch (e) {
      answerJson(res, 400, { error: String(e?.message ?? e) });
    }
    return true;
  }

  const write = options.log ?? ((line) => process.stdout.write(`${line}\n`));
  const service = await startService(config, { write, routes, joinIceServers: () => joinServers ?? config.iceServers });
  return { port: service.port, close: () => service.close() };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === normalize(process.argv[1])) {
  const server = await startSignalingServer({ port: Number(process.env.SIGNALING_PORT ?? 8787) });
  const shutdown = () => server.close().then(() => process.exit(0));
  process.on('SIGTERM', shutdown);
  process.on('SIGINT', shutdown);
}
