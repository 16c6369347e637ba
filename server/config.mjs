// Service settings: safe defaults, then a JSON file (SIGNALING_CONFIG or
// --config), then environment variables, then what the caller passes.
import { readFileSync } from 'node:fs';

export const DEFAULTS = Object.freeze({
  host: '127.0.0.1',
  port: 8787,
  /** Both or neither: PEM files; with them the service speaks https:// and wss:// only. */
  tls: { cert: '', key: '' },
  /** Sent to the agent while it waits alone (STUN only). */
  iceServers: [],
  /** "all" or "relay". */
  iceTransportPolicy: 'all',
  /** TURN through the shared-secret scheme: credentials valid for ttlSeconds. */
  turn: { urls: [], secret: '', ttlSeconds: 3600 },
  branding: null,
  /** Without a URL the service keeps its rooms in memory and runs alone. */
  redis: { url: '', prefix: 'brelvane:' },
  nodeId: '',
  heartbeatMs: 1000,
  nodeTimeoutMs: 3000,
  limits: {
    /** Wrong PINs a room accepts in total before it refuses operators until its agent registers again. */
    roomPinFailures: 5,
    /** Wrong PINs one socket may send before it is closed. */
    socketPinFailures: 5,
    /** Registration attempts ("hello") one source address may make per window. */
    addressAttempts: 30,
    addressWindowSeconds: 60,
  },
  maxMessageBytes: 256 * 1024,
  /** Seconds graceful shutdown waits for sockets to close before ending them. */
  shutdownGraceMs: 2000,
});

const ENV = {
  SIGNALING_HOST: ['host', String],
  SIGNALING_PORT: ['port', Number],
  SIGNALING_TLS_CERT: ['tls.cert', String],
  SIGNALING_TLS_KEY: ['tls.key', String],
  SIGNALING_ICE_SERVERS: ['iceServers', JSON.parse],
  SIGNALING_ICE_POLICY: ['iceTransportPolicy', String],
  SIGNALING_TURN_URLS: ['turn.urls', (s) => s.split(',').map((u) => u.trim()).filter(Boolean)],
  SIGNALING_TURN_SECRET: ['turn.secret', String],
  SIGNALING_TURN_TTL: ['turn.ttlSeconds', Number],
  SIGNALING_BRANDING: ['branding', JSON.parse],
  SIGNALING_REDIS_URL: ['redis.url', String],
  SIGNALING_REDIS_PREFIX: ['redis.prefix', String],
  SIGNALING_NODE_ID: ['nodeId', String],
  SIGNALING_HEARTBEAT_MS: ['heartbeatMs', Number],
  SIGNALING_NODE_TIMEOUT_MS: ['nodeTimeoutMs', Number],
  SIGNALING_ROOM_PIN_FAILURES: ['limits.roomPinFailures', Number],
  SIGNALING_SOCKET_PIN_FAILURES: ['limits.socketPinFailures', Number],
  SIGNALING_ADDRESS_ATTEMPTS: ['limits.addressAttempts', Number],
  SIGNALING_ADDRESS_WINDOW: ['limits.addressWindowSeconds', Number],
};

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function merge(base, over) {
  const out = { ...base };
  for (const [k, v] of Object.entries(over ?? {})) {
    if (v === undefined) continue;
    out[k] = isPlainObject(v) && isPlainObject(base[k]) ? merge(base[k], v) : v;
  }
  return out;
}

function setPath(target, path, value) {
  const keys = path.split('.');
  let node = target;
  for (const k of keys.slice(0, -1)) node = node[k] ??= {};
  node[keys.at(-1)] = value;
}

function check(config) {
  const errors = [];
  const positive = (name, v) => Number.isInteger(v) && v > 0 || errors.push(`${name} deve essere un intero positivo`);
  if (!Number.isInteger(config.port) || config.port < 0 || config.port > 65535) errors.push('port non valida');
  if (Boolean(config.tls.cert) !== Boolean(config.tls.key)) errors.push('tls.cert e tls.key vanno dati insieme');
  if (!Array.isArray(config.iceServers)) errors.push('iceServers deve essere una lista');
  if (!['all', 'relay'].includes(config.iceTransportPolicy)) errors.push('iceTransportPolicy deve essere "all" o "relay"');
  if (!Array.isArray(config.turn.urls)) errors.push('turn.urls deve essere una lista');
  if (config.turn.urls.length && !config.turn.secret) errors.push('turn.urls richiede turn.secret');
  positive('turn.ttlSeconds', config.turn.ttlSeconds);
  for (const k of Object.keys(DEFAULTS.limits)) positive(`limits.${k}`, config.limits[k]);
  positive('heartbeatMs', config.heartbeatMs);
  positive('nodeTimeoutMs', config.nodeTimeoutMs);
  if (config.nodeTimeoutMs <= config.heartbeatMs) errors.push('nodeTimeoutMs deve superare heartbeatMs');
  if (errors.length) throw new Error(`configurazione non valida: ${errors.join('; ')}`);
  return config;
}

/**
 * The effective settings. `file` is a JSON file path (optional), `env` the
 * environment, `overrides` an object merged last (tests, embedding).
 */
export function loadConfig({ file = '', env = process.env, overrides = {} } = {}) {
  let config = merge(DEFAULTS, {});
  const path = file || env.SIGNALING_CONFIG || '';
  if (path) {
    let parsed;
    try {
      parsed = JSON.parse(readFileSync(path, 'utf8'));
    } catch (e) {
      throw new Error(`configurazione ${path} illeggibile: ${e.message}`);
    }
    if (!isPlainObject(parsed)) throw new Error(`configurazione ${path}: atteso un oggetto JSON`);
    config = merge(config, parsed);
  }
  const fromEnv = {};
  for (const [name, [path2, parse]] of Object.entries(ENV)) {
    if (env[name] === undefined || env[name] === '') continue;
    try {
      setPath(fromEnv, path2, parse(env[name]));
    } catch (e) {
      throw new Error(`${name} illeggibile: ${e.message}`);
    }
  }
  config = merge(config, fromEnv);
  return check(merge(config, overrides));
}
