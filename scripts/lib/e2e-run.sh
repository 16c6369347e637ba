# Runs the whole-system test files (e2e/) against one build. Where the script
# may make network namespaces (root, unshare and ip present) the files run in
# two groups side by side, each in a namespace of its own: its own loopback, so
# both groups may use the host's port 9911 and the signaling port 8787, and its
# own range of X display numbers (the X sockets under /tmp are shared). Each
# group's output is printed once it ends. Elsewhere the files run one after the
# other. Sourced by scripts/test.sh; run from the repository root.

# Seconds each file took (measured on two cores, both groups running): the
# longest go first, each to the group with less to do; a file not listed here
# counts as 60 s.
E2E_WEIGHTS=(
  capture.test.ts:67 shell.test.ts:64 files.test.ts:62 session.test.ts:43
  command-channel.test.ts:39 browser-chrome.test.ts:47 page-crash.test.ts:34
  service.test.ts:31 input.test.ts:24 monitors.test.ts:22 run-script.test.ts:1
  local-first.test.ts:18 layout.test.ts:30 riepilogo.test.ts:100 accessibilita.test.ts:20
  accesso-operatore.test.ts:50 barra-visione.test.ts:60
)

e2e_weight() {
  local entry
  for entry in "${E2E_WEIGHTS[@]}"; do
    [ "${entry%%:*}" = "$1" ] && { echo "${entry#*:}"; return; }
  done
  echo 60
}

e2e_can_isolate() {
  [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
    unshare -n true 2>/dev/null
}

# Runs "$@" inside a fresh network namespace with a loopback and a default
# route (Chromium gathers no ICE candidate without one; nothing leaves the
# namespace), in its own PID namespace so that every process a group starts
# ends with it.
e2e_isolated() {
  unshare -n -p -f --mount-proc sh -c '
    ip link set lo up &&
    ip link add t0 type veth peer name t1 && ip addr add 10.254.0.1/24 dev t0 &&
    ip link set t0 up && ip link set t1 up && ip route add default via 10.254.0.2 dev t0 &&
    exec "$@"' sh "$@"
}

# run_e2e <build dir>
run_e2e() {
  local build=$1 files=() f
  for f in e2e/*.test.ts; do files+=("$(basename "$f")"); done
  (cd e2e && npx --no-install tsc --noEmit -p .)
  if ! e2e_can_isolate; then
    (cd e2e && VELTRA_BUILD_DIR="$build" npx --no-install vitest run)
    return
  fi

  # Heaviest first, each to the lighter group.
  local sorted a=() b=() wa=0 wb=0 w
  sorted=$(for f in "${files[@]}"; do echo "$(e2e_weight "$f") $f"; done | sort -rn | cut -d' ' -f2)
  for f in $sorted; do
    w=$(e2e_weight "$f")
    if ((wa <= wb)); then a+=("$f"); wa=$((wa + w)); else b+=("$f"); wb=$((wb + w)); fi
  done

  local logs status_a=0 status_b=0
  logs=$(mktemp -d)
  echo "gruppo 1: ${a[*]}"
  echo "gruppo 2: ${b[*]}"
  # The files go by VELTRA_E2E_FILES (e2e/vitest.config.ts), not as filters on
  # the command line: Vitest would take input.test.ts to mean any file whose
  # path holds it.
  (cd e2e && VELTRA_BUILD_DIR="$build" VELTRA_E2E_FIRST_DISPLAY=140 VELTRA_E2E_FILES="${a[*]}" \
    e2e_isolated npx --no-install vitest run) >"$logs/1" 2>&1 &
  local pid_a=$!
  (cd e2e && VELTRA_BUILD_DIR="$build" VELTRA_E2E_FIRST_DISPLAY=170 VELTRA_E2E_FILES="${b[*]}" \
    e2e_isolated npx --no-install vitest run) >"$logs/2" 2>&1 &
  local pid_b=$!
  wait "$pid_a" || status_a=$?
  wait "$pid_b" || status_b=$?
  echo "-- gruppo 1 (stato $status_a)"
  cat "$logs/1"
  echo "-- gruppo 2 (stato $status_b)"
  cat "$logs/2"
  rm -rf "$logs"
  ((status_a == 0 && status_b == 0))
}
