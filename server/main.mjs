#!/usr/bin/env node
// Starts one node of the signaling service.
//   node server/main.mjs [--config file.json]
// Settings: the JSON file (also SIGNALING_CONFIG), then SIGNALING_* variables;
// see config.mjs and the README section "Deploying the service".
import { loadConfig } from './config.mjs';
import { startService } from './service.mjs';

const at = process.argv.indexOf('--config');
let config;
try {
  config = loadConfig({ file: at > 0 ? process.argv[at + 1] : '' });
} catch (e) {
  process.stderr.write(`${e.message}\n`);
  process.exit(2);
}
const service = await startService(config);
let closing = false;
const shutdown = () => {
  if (closing) return;
  closing = true;
  service.close().then(() => process.exit(0), () => process.exit(1));
};
process.on('SIGTERM', shutdown);
process.on('SIGINT', shutdown);
