// Time-limited TURN credentials in the shared-secret scheme the relay checks:
// user name "<expiry unix seconds>:<label>", password base64(HMAC-SHA1(secret, user name)).
import { createHmac, randomBytes } from 'node:crypto';

export function turnCredential(secret, ttlSeconds, nowMs = Date.now(), label = randomBytes(6).toString('hex')) {
  const username = `${Math.floor(nowMs / 1000) + ttlSeconds}:${label}`;
  const credential = createHmac('sha1', secret).update(username).digest('base64');
  return { username, credential };
}

/** The list for a peer that is about to connect: the STUN entries plus the relay with fresh credentials. */
export function iceServersWithTurn(config, nowMs = Date.now()) {
  if (!config.turn.urls.length) return config.iceServers;
  const { username, credential } = turnCredential(config.turn.secret, config.turn.ttlSeconds, nowMs);
  return [...config.iceServers, { urls: config.turn.urls, username, credential }];
}
