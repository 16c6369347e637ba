// Service settings: safe defaults, then a JSON file (SIGNALING_CONFIG or
// --config), then environment variables, then what the caller passes. A name
// the service does not know, in the file or among the SIGNALING_* variables,
// stops the start: a mistyped setting would otherwise fall back silently.
import { createPrivateKey, X509Certificate } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createSecureContext } from 'node:tls';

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
  /**
   * Who may take the operator's role: "accounts" (the helpdesk's operators,
   * logged in on the service with an account) or "open" (anyone who knows a
   * session's code and PIN; for development).
   */
  operatorAccess: 'accounts',
  /**
   * The operators' accounts file (written by accounts.mjs, the same on every
   * node), the file of the secret that signs their sessions (at least 32
   * bytes, the same on every node) and how long a session lasts.
   */
  accounts: { file: '', sessionSecretFile: '', sessionHours: 12 },
  /** Without a URL the service keeps its rooms in memory and runs alone. */
  /** startWaitSeconds: how long a starting node waits for Redis (retrying, with backoff) before it gives up. */
  redis: { url: '', prefix: 'brelvane:', startWaitSeconds: 120 },
  nodeId: '',
  heartbeatMs: 1000,
  nodeTimeoutMs: 3000,
  /** Every socket is pinged this often; one silent (no pong, no message) for peerTimeoutMs is closed. */
  pingIntervalMs: 5000,
  peerTimeoutMs: 15000,
  /** How long a message for a peer on another node is retried while Redis cannot take it. */
  relayRetryMs: 15000,
  /** A socket not registered in a room this long after it opened is closed. */
  helloTimeoutMs: 10000,
  /** A connection that has not sent a whole request (headers) this long after it opened is closed. */
  headersTimeoutMs: 10000,
  limits: {
    /** Wrong PINs a room accepts in total (as operator or as agent) before it refuses every guess until its agent registers again. */
    roomPinFailures: 5,
    /** Wrong PINs one socket may send before it is closed. */
    socketPinFailures: 5,
    /** Registration attempts ("hello") one source address may make per window. */
    addressAttempts: 30,
    addressWindowSeconds: 60,
    /** "hello" messages one socket may send in all; the next one closes it. */
    socketHellos: 10,
    /** Open sockets one source address may hold on one node. */
    socketsPerAddress: 64,
    /** Open sockets one node holds in all; when full, the oldest that has not said hello makes room. */
    socketsPerNode: 8000,
    /** TCP connections (upgraded or not) one source may hold on one node. */
    connectionsPerAddress: 128,
    /** TCP connections one node holds in all; when full, the oldest not upgraded makes room. Kept below the descriptor limit. */
    connectionsPerNode: 10000,
    /** Bytes waiting to be sent to one socket; a reader that lets more pile up is closed. */
    socketBufferBytes: 1024 * 1024,
    /** Messages waiting on one socket, to be handled from it or to be sent to it; more close it. */
    socketPendingMessages: 256,
    /** Messages per second one socket may send on average (token bucket), and in one burst. */
    socketMessageRate: 50,
    socketMessageBurst: 200,
    /** Messages that are not a JSON object one socket may send; the next one closes it. */
    socketInvalidMessages: 20,
    /** IPv6 sources are counted per network of this prefix length (a /64 is usually one customer line). */
    ipv6PrefixLength: 64,
    /** Failed logins per account name and per source (across nodes) within the window, after which every login for them is refused until it ends. */
    loginFailuresPerAccount: 5,
    loginFailuresPerAddress: 20,
    loginWindowSeconds: 900,
  },
  maxMessageBytes: 256 * 1024,
  /** Milliseconds graceful shutdown waits for sockets to close before ending them. */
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
  SIGNALING_OPERATOR_ACCESS: ['operatorAccess', String],
  SIGNALING_ACCOUNTS_FILE: ['accounts.file', String],
  SIGNALING_SESSION_SECRET_FILE: ['accounts.sessionSecretFile', String],
  SIGNALING_SESSION_HOURS: ['accounts.sessionHours', Number],
  SIGNALING_REDIS_URL: ['redis.url', String],
  SIGNALING_REDIS_PREFIX: ['redis.prefix', String],
  SIGNALING_REDIS_START_WAIT: ['redis.startWaitSeconds', Number],
  SIGNALING_NODE_ID: ['nodeId', String],
  SIGNALING_HEARTBEAT_MS: ['heartbeatMs', Number],
  SIGNALING_NODE_TIMEOUT_MS: ['nodeTimeoutMs', Number],
  SIGNALING_PING_INTERVAL_MS: ['pingIntervalMs', Number],
  SIGNALING_PEER_TIMEOUT_MS: ['peerTimeoutMs', Number],
  SIGNALING_RELAY_RETRY_MS: ['relayRetryMs', Number],
  SIGNALING_HELLO_TIMEOUT_MS: ['helloTimeoutMs', Number],
  SIGNALING_HEADERS_TIMEOUT_MS: ['headersTimeoutMs', Number],
  SIGNALING_ROOM_PIN_FAILURES: ['limits.roomPinFailures', Number],
  SIGNALING_SOCKET_PIN_FAILURES: ['limits.socketPinFailures', Number],
  SIGNALING_ADDRESS_ATTEMPTS: ['limits.addressAttempts', Number],
  SIGNALING_ADDRESS_WINDOW: ['limits.addressWindowSeconds', Number],
  SIGNALING_SOCKET_HELLOS: ['limits.socketHellos', Number],
  SIGNALING_SOCKETS_PER_ADDRESS: ['limits.socketsPerAddress', Number],
  SIGNALING_SOCKETS_PER_NODE: ['limits.socketsPerNode', Number],
  SIGNALING_CONNECTIONS_PER_ADDRESS: ['limits.connectionsPerAddress', Number],
  SIGNALING_CONNECTIONS_PER_NODE: ['limits.connectionsPerNode', Number],
  SIGNALING_SOCKET_BUFFER_BYTES: ['limits.socketBufferBytes', Number],
  SIGNALING_SOCKET_PENDING_MESSAGES: ['limits.socketPendingMessages', Number],
  SIGNALING_SOCKET_MESSAGE_RATE: ['limits.socketMessageRate', Number],
  SIGNALING_SOCKET_MESSAGE_BURST: ['limits.socketMessageBurst', Number],
  SIGNALING_SOCKET_INVALID_MESSAGES: ['limits.socketInvalidMessages', Number],
  SIGNALING_IPV6_PREFIX: ['limits.ipv6PrefixLength', Number],
  SIGNALING_LOGIN_FAILURES_PER_ACCOUNT: ['limits.loginFailuresPerAccount', Number],
  SIGNALING_LOGIN_FAILURES_PER_ADDRESS: ['limits.loginFailuresPerAddress', Number],
  SIGNALING_LOGIN_WINDOW: ['limits.loginWindowSeconds', Number],
  SIGNALING_SHUTDOWN_GRACE_MS: ['shutdownGraceMs', Number],
};

function isPlainObject(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/** Names in `given` that `known` does not have, as dotted paths; free-form values (branding) are not looked into. */
function unknownNames(known, given, prefix = '') {
  const out = [];
  for (const [k, v] of Object.entries(given ?? {})) {
    if (!Object.hasOwn(known, k)) out.push(`${prefix}${k}`);
    else if (isPlainObject(v) && isPlainObject(known[k])) out.push(...unknownNames(known[k], v, `${prefix}${k}.`));
  }
  return out;
}

/** The settings that hold other settings: given as anything but an object (null, a number, a list) they are refused by name. */
const SECTIONS = ['tls', 'turn', 'redis', 'limits', 'accounts'];

/** Checked on each layer (the file, the overrides) before merging, which would otherwise hide or trip over such a value. */
function checkSections(layer) {
  const errors = SECTIONS.filter((k) => layer[k] !== undefined && !isPlainObject(layer[k])).map((k) => `${k} deve essere un oggetto`);
  if (errors.length) throw new Error(`configurazione non valida: ${errors.join('; ')}`);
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

/** `anyPort`: port 0 (any free port) is allowed; only code that embeds the service may ask for it, through overrides. */
function check(config, { anyPort = false } = {}) {
  const errors = [];
  const positive = (name, v) => (Number.isInteger(v) && v > 0) || errors.push(`${name} deve essere un intero positivo`);
  const text = (name, v) => typeof v === 'string' || errors.push(`${name} deve essere un testo`);
  for (const name of ['host', 'nodeId']) text(name, config[name]);
  text('tls.cert', config.tls.cert);
  text('tls.key', config.tls.key);
  text('redis.url', config.redis.url);
  text('redis.prefix', config.redis.prefix);
  text('turn.secret', config.turn.secret);
  text('accounts.file', config.accounts.file);
  text('accounts.sessionSecretFile', config.accounts.sessionSecretFile);
  if (!['accounts', 'open'].includes(config.operatorAccess)) errors.push('operatorAccess deve essere "accounts" o "open"');
  positive('accounts.sessionHours', config.accounts.sessionHours);
  if (!Number.isInteger(config.port) || config.port < (anyPort ? 0 : 1) || config.port > 65535) errors.push('port deve essere un intero da 1 a 65535');
  if (Boolean(config.tls.cert) !== Boolean(config.tls.key)) errors.push('tls.cert e tls.key vanno dati insieme');
  if (!Array.isArray(config.iceServers)) errors.push('iceServers deve essere una lista');
  if (!['all', 'relay'].includes(config.iceTransportPolicy)) errors.push('iceTransportPolicy deve essere "all" o "relay"');
  if (!Array.isArray(config.turn.urls)) errors.push('turn.urls deve essere una lista');
  else if (config.turn.urls.length && !config.turn.secret) errors.push('turn.urls richiede turn.secret');
  if (config.redis.url && !/^rediss?:\/\//.test(config.redis.url)) errors.push('redis.url deve iniziare con redis:// o rediss://');
  positive('turn.ttlSeconds', config.turn.ttlSeconds);
  positive('redis.startWaitSeconds', config.redis.startWaitSeconds);
  for (const k of Object.keys(DEFAULTS.limits)) positive(`limits.${k}`, config.limits[k]);
  for (const k of ['heartbeatMs', 'nodeTimeoutMs', 'pingIntervalMs', 'peerTimeoutMs', 'relayRetryMs', 'helloTimeoutMs', 'headersTimeoutMs', 'maxMessageBytes', 'shutdownGraceMs']) {
    positive(k, config[k]);
  }
  if (config.nodeTimeoutMs <= config.heartbeatMs) errors.push('nodeTimeoutMs deve superare heartbeatMs');
  if (config.peerTimeoutMs <= config.pingIntervalMs) errors.push('peerTimeoutMs deve superare pingIntervalMs');
  if (config.limits.ipv6PrefixLength > 128) errors.push('limits.ipv6PrefixLength va da 1 a 128');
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
    const unknown = unknownNames(DEFAULTS, parsed);
    if (unknown.length) throw new Error(`configurazione ${path}: impostazioni sconosciute: ${unknown.join(', ')}`);
    checkSections(parsed);
    config = merge(config, parsed);
  }
  const strays = Object.keys(env).filter((name) => name.startsWith('SIGNALING_') && name !== 'SIGNALING_CONFIG' && !ENV[name]);
  if (strays.length) throw new Error(`variabili sconosciute: ${strays.sort().join(', ')}`);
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
  const unknown = unknownNames(DEFAULTS, overrides);
  if (unknown.length) throw new Error(`impostazioni sconosciute: ${unknown.join(', ')}`);
  checkSections(overrides ?? {});
  return check(merge(config, overrides), { anyPort: overrides?.port === 0 });
}

/**
 * The certificate and key of `config.tls` as Buffers ({ cert, key }), or null
 * without TLS. Every failure names its setting: a file that cannot be read, one
 * without a PEM block of the right kind, a key that cannot be used, or a key
 * that does not belong to the certificate (both named).
 */
export function readTlsFiles(config) {
  const { cert: certPath, key: keyPath } = config.tls;
  if (!certPath && !keyPath) return null;
  const read = (name, path) => {
    try {
      return readFileSync(path);
    } catch (e) {
      throw new Error(`${name}: ${path} illeggibile: ${e.message}`);
    }
  };
  const cert = read('tls.cert', certPath);
  const key = read('tls.key', keyPath);
  if (!cert.includes('-----BEGIN CERTIFICATE-----')) throw new Error(`tls.cert: nessun certificato PEM in ${certPath}`);
  try {
    new X509Certificate(cert);
  } catch (e) {
    throw new Error(`tls.cert: certificato PEM illeggibile in ${certPath}: ${e.message}`);
  }
  const keyText = key.toString('latin1');
  if (!/-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----/.test(keyText)) throw new Error(`tls.key: nessuna chiave privata PEM in ${keyPath}`);
  try {
    createPrivateKey(key);
  } catch (e) {
    const hint = keyText.includes('ENCRYPTED') ? ' (cifrata: serve la chiave senza passphrase)' : '';
    throw new Error(`tls.key: chiave privata inutilizzabile in ${keyPath}${hint}: ${e.message}`);
  }
  try {
    createSecureContext({ cert, key });
  } catch (e) {
    throw new Error(`tls.cert e tls.key: la chiave ${keyPath} non va con il certificato ${certPath}: ${e.message}`);
  }
  return { cert, key };
}
