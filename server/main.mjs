#!/usr/bin/env node
// Starts one node of the signaling service.
//   node server/main.mjs [--config file.json]
// Settings: the JSON file (also SIGNALING_CONFIG), then SIGNALING_* variables;
// see config.mjs and the README section "Deploying the service". A failed
// start ends the process with one line on standard error naming the cause:
// status 2 when a restart will not mend it (a bad setting, the port taken, a
// certificate that cannot be used, a password Redis refuses), status 1 when
// Redis did not answer within redis.startWaitSeconds (systemd's
// Restart=on-failure then starts the node again).
import { loadConfig } from './config.mjs';
import { startService } from './service.mjs';

const fail = (what, e, status = 2) => {
  process.stderr.write(`${what}: ${String(e?.message ?? e).split('\n')[0]}\n`);
  process.exit(status);
};

// The log goes to standard output; if whatever reads it goes away (a closed
// pipe), the node keeps serving without its log rather than ending on EPIPE.
process.stdout.on('error', () => {});

const args = process.argv.slice(2);
const at = args.indexOf('--config');
const extra = at >= 0 ? args.filter((_, i) => i !== at && i !== at + 1) : args;
if (extra.length || (at >= 0 && !args[at + 1])) fail('argomenti non validi', `uso: main.mjs [--config file.json] (ricevuto: ${args.join(' ')})`);

let config;
try {
  config = loadConfig({ file: at >= 0 ? args[at + 1] : '' });
} catch (e) {
  fail('avvio fallito', e);
}
let service;
try {
  service = await startService(config);
} catch (e) {
  if (e.code === 'EADDRINUSE') fail('avvio fallito', `porta ${config.port} gia in uso su ${config.host}`);
  fail('avvio fallito', e, e.code === 'REDIS_UNREACHABLE' ? 1 : 2);
}
let closing = false;
const shutdown = () => {
  if (closing) return;
  closing = true;
  service.close().then(() => process.exit(0), () => process.exit(1));
};
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
