// Audit lines: who logged in, failed to, logged out, joined a session as
// operator and left it. One JSON line per event through the node's logger
// (which adds the time and the node); only the fields named here are ever
// written, so no password, code, cookie or token can reach the log this way.
const FIELDS = ['account', 'room', 'address', 'reason', 'refusedSinceLastLine'];

export function auditLogger(log) {
  return function audit(event, fields) {
    const kept = {};
    for (const k of FIELDS) if (fields[k] !== undefined) kept[k] = fields[k];
    log(`audit-${event}`, kept, event === 'login-failed' ? 'warn' : 'info');
  };
}
