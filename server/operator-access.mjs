// Who may take the operator's role. With operatorAccess "accounts" only the
// helpdesk's own operators may: a socket's upgrade request must come from a
// page of the service's own origin and carry the cookie of a session (see
// sessions.mjs) that has not ended, of an account that still exists, is
// enabled and has not changed since. With "open" anyone who knows a session's
// code and PIN may (the way of a development machine), and the node says so
// at start.
import { watchAccounts } from './accounts-live.mjs';
import { decoyRecord, DEFAULT_COST } from './passwords.mjs';
import { cookieOf, fromOwnOrigin, newClaims, readSessionSecret, signSession, verifySession } from './sessions.mjs';

const revokedKey = (id) => `session-ended:${id}`;

/**
 * `onAccountsChange(accounts)` runs after each new copy of the accounts file.
 * Reads the secret and the file now: throws naming the setting that fails.
 */
export async function createOperatorAccess({ config, store, log, tls, onAccountsChange = () => {} }) {
  const mode = config.operatorAccess;
  if (mode === 'open') {
    log('operator-access-open', { message: 'chiunque conosca codice e PIN di una sessione vi entra come operatore' }, 'warn');
    return {
      mode,
      fromUpgrade: () => null,
      /** Anyone: an operator without an account. */
      authorize: async () => ({ account: undefined }),
      endedReason: () => '',
      close() {},
    };
  }
  if (!config.accounts.file) throw new Error('accounts.file: richiesto con operatorAccess "accounts"');
  const secret = readSessionSecret(config.accounts.sessionSecretFile);
  // An unknown name's password is checked against a decoy of the same cost as
  // the accounts' own, so both take as long; made ahead, so the first does too.
  const decoys = new Map();
  function decoyFor(cost) {
    const key = `${cost.N}:${cost.r}:${cost.p}`;
    if (!decoys.has(key)) decoys.set(key, decoyRecord(cost));
    return decoys.get(key);
  }
  const decoyCost = () => {
    const { N, r, p } = accounts.any()?.password ?? DEFAULT_COST;
    return { N, r, p };
  };
  const accounts = await watchAccounts({
    file: config.accounts.file,
    log,
    onChange: (a) => {
      decoyFor(decoyCost());
      onAccountsChange(a);
    },
  });
  await decoyFor(decoyCost());
  const sessionSeconds = Math.round(config.accounts.sessionHours * 3600);

  /** The account of `claims` when it may still act (the session not ended by a logout), else null. */
  async function accountOf(claims, now = Date.now()) {
    if (!claims || claims.exp * 1000 <= now) return null;
    const account = accounts.get(claims.u);
    if (!account || !account.enabled || account.version !== claims.v) return null;
    return (await store.counter(revokedKey(claims.id))) > 0 ? null : account;
  }

  return {
    mode,
    accounts,
    /**
     * What an upgrade request carries: the claims of its session cookie when
     * it came from the service's own origin, else null.
     */
    fromUpgrade(req) {
      if (!fromOwnOrigin(req, tls)) return null;
      return verifySession(secret, cookieOf(req));
    },
    /** Checks a socket's session at its operator "hello": { account, version, name } or null. */
    async authorize(claims) {
      const account = await accountOf(claims);
      return account && { account: account.user, version: account.version, name: account.name };
    },
    /** Why an operator's account may no longer act ('removed', 'disabled', 'changed'), or '' when it may. */
    endedReason({ account: user, accountVersion }) {
      const account = accounts.get(user);
      if (!account) return 'removed';
      if (!account.enabled) return 'disabled';
      return account.version === accountVersion ? '' : 'changed';
    },
    /** The claims of a request's session cookie when well signed and unexpired (whatever became of its account). */
    claimsOf: (req) => verifySession(secret, cookieOf(req)),
    accountOf,
    /** A new session's token for `account` and how long it lasts. */
    issue(account) {
      return { token: signSession(secret, newClaims(account, sessionSeconds)), seconds: sessionSeconds };
    },
    /** Ends a session on every node sharing the store, until it would have expired anyway. */
    async revoke(claims) {
      const left = Math.ceil(claims.exp * 1000 - Date.now());
      if (left > 0) await store.hit(revokedKey(claims.id), left);
    },
    /**
     * The password record to check for `account`: its own, or when there is no
     * such account a decoy of the cost the file's accounts use.
     */
    async recordFor(account) {
      return account ? account.password : decoyFor(decoyCost());
    },
    close: () => accounts.close(),
  };
}
