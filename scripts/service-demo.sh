#!/usr/bin/env bash
# Starts the signaling service as a helpdesk would run it, locally: Redis,
# coturn with a shared secret, and two nodes over TLS sharing their rooms,
# with operators' accounts.
#   ./scripts/service-demo.sh        # Ctrl-C stops everything it started
# Node A: https://127.0.0.1:8443/  node B: https://127.0.0.1:8444/ (the
# operator console on each; the certificate is a throw-away self-signed one
# under build/service-demo/). The console's login: the operator "demo" with a
# fresh password, shown at start. Ports: SERVICE_DEMO_REDIS_PORT (6390),
# SERVICE_DEMO_TURN_PORT (3478).
set -euo pipefail
cd "$(dirname "$0")/.."
for p in redis-server turnserver openssl node; do
  command -v "$p" >/dev/null || { echo "manca $p: ./scripts/install-deps.sh" >&2; exit 1; }
done
[ -d node_modules/ioredis ] || npm ci --no-audit --no-fund --loglevel=error

DIR=build/service-demo
mkdir -p "$DIR"
REDIS_PORT=${SERVICE_DEMO_REDIS_PORT:-6390}
TURN_PORT=${SERVICE_DEMO_TURN_PORT:-3478}
SECRET=$(openssl rand -hex 24)
if [ ! -f "$DIR/cert.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -keyout "$DIR/key.pem" -out "$DIR/cert.pem" 2>/dev/null
fi

# One operator account with a fresh password each run, and the secret that signs its sessions.
[ -f "$DIR/session-secret" ] || (umask 077 && head -c 48 /dev/urandom >"$DIR/session-secret")
OPERATOR_PASSWORD=$(openssl rand -base64 18)
rm -f "$DIR/accounts.json"
printf '%s\n' "$OPERATOR_PASSWORD" | node server/accounts.mjs "$DIR/accounts.json" add demo --name "Operatore demo" >/dev/null

pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap stop EXIT INT TERM

redis-server --port "$REDIS_PORT" --bind 127.0.0.1 --save '' --appendonly no --dir "$DIR" >"$DIR/redis.log" 2>&1 &
pids+=($!)
: >"$DIR/turnserver.conf"
turnserver -c "$DIR/turnserver.conf" --listening-ip 127.0.0.1 --relay-ip 127.0.0.1 --listening-port "$TURN_PORT" \
  --use-auth-secret --static-auth-secret "$SECRET" --realm brelvane.demo --no-tls --no-dtls --no-cli \
  --allow-loopback-peers --fingerprint --log-file "$DIR/turn.log" --simple-log --pidfile "$DIR/turn.pid" \
  --userdb "$DIR/turn.db" >/dev/null 2>&1 &
pids+=($!)
sleep 0.5

cat >"$DIR/config.json" <<JSON
{
  "host": "127.0.0.1",
  "tls": { "cert": "$DIR/cert.pem", "key": "$DIR/key.pem" },
  "iceServers": [{ "urls": "stun:127.0.0.1:$TURN_PORT" }],
  "turn": { "urls": ["turn:127.0.0.1:$TURN_PORT?transport=udp"], "secret": "$SECRET", "ttlSeconds": 3600 },
  "redis": { "url": "redis://127.0.0.1:$REDIS_PORT", "prefix": "demo:" },
  "branding": { "productName": "Assistenza demo" },
  "operatorAccess": "accounts",
  "accounts": { "file": "$DIR/accounts.json", "sessionSecretFile": "$DIR/session-secret" }
}
JSON
for n in a:8443 b:8444; do
  SIGNALING_CONFIG="$DIR/config.json" SIGNALING_NODE_ID="${n%%:*}" SIGNALING_PORT="${n##*:}" \
    node server/main.mjs >"$DIR/node-${n%%:*}.log" 2>&1 &
  pids+=($!)
done
for port in 8443 8444; do
  for _ in $(seq 50); do curl -sk "https://127.0.0.1:$port/health" >/dev/null && break; sleep 0.2; done
  curl -sk "https://127.0.0.1:$port/health" || { echo "il nodo su $port non risponde (vedi $DIR/node-*.log)" >&2; exit 1; }
  echo
done
echo "nodi: https://127.0.0.1:8443/ e https://127.0.0.1:8444/ (wss://.../ws); log in $DIR/; Ctrl-C per fermare"
echo "accesso alla console: utente demo, password $OPERATOR_PASSWORD (nuova a ogni avvio)"
wait
