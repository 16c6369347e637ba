#!/usr/bin/env bash
# The Debian package as a user gets it: installed with apt, started the way
# the desktop's menu entry starts it (its Exec line, with no PATH: the host
# finds Debian's chromium itself) under a private Xvfb until its window shows
# the page, closed like a window manager closes it, then purged, leaving
# none of its files behind. Keeps its state in the user's home.
#   tests/release/deb_package_test.sh <package.deb> <x_close_window tool> [<commit>]
# <commit>: the one the package was built from, as its version line names it
# (default: HEAD's short form).
# Installs system-wide: needs root or sudo (as scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(realpath "$1")
closer=$(realpath "$2")
name=brelvane-helpdesk
title="Brelvane Helpdesk"
version=$(sed -n 's/^project(veltra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
commit=${3:-$(git rev-parse --short=7 HEAD)}
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q "$@" >/dev/null; }
fail() {
  echo "FALLITO: $*" >&2
  exit 1
}
installed() { [ "$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null)" = "install ok installed" ]; }

work=$(mktemp -d)
host_pid=""
source scripts/lib/xvfb.sh
cleanup() {
  [ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null || true
  stop_xvfb
  installed && apt_get purge "$name"
  rm -rf "$work"
}
trap cleanup EXIT

# A leftover of an earlier, interrupted run goes first.
if dpkg-query -W "$name" >/dev/null 2>&1; then apt_get purge "$name"; fi
apt_get install "$deb"
installed || fail "il pacchetto non risulta installato"
mapfile -t files < <(dpkg -L "$name")
for f in /usr/bin/$name /usr/share/applications/$name.desktop \
  /usr/share/icons/hicolor/48x48/apps/$name.png /usr/share/doc/$name/copyright; do
  [ -f "$f" ] || fail "manca $f"
done
desktop-file-validate "/usr/share/applications/$name.desktop" || fail "voce del menu non valida"

# The menu entry's command, found as a launcher finds it, started with a bare
# environment: a display and a home, nothing else.
exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$name.desktop")
program=$(PATH=/usr/local/bin:/usr/bin:/bin command -v "${exec_line%% *}") || fail "Exec=$exec_line non trovato"
start_xvfb 1280x800x24
home=$work/casa
mkdir -p "$home"
env -i DISPLAY="$DISPLAY" HOME="$home" "$program" >"$work/out" 2>"$work/err" &
host_pid=$!
window=""
for _ in $(seq 120); do
  window=$(xdotool search --onlyvisible --name "^$title" 2>/dev/null | head -n1) || true
  [ -n "$window" ] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.25
done
[ -n "$window" ] || { cat "$work/out" "$work/err" >&2; fail "la finestra \"$title\" non è comparsa"; }
window_title=$(xdotool getwindowname "$window")
echo "finestra: $window_title ($(xwininfo -id "$window" | sed -n 's/^ *-geometry //p'))"
grep -qx "\[host\] versione $version ($commit)" "$work/out" ||
  { cat "$work/out" >&2; fail "manca la riga \"[host] versione $version ($commit)\""; }
[ -d "$home/.config/brelvane_helpdesk/profilo" ] || fail "il profilo del browser non è nella cartella dell'utente"

# Closed once it has finished opening (the setup step has run: its capture
# line; then a few seconds), as a person closes it: Chromium drops a close
# request that comes while the window is still opening (and may drop the next
# one too), so on a loaded machine a person clicks again, every 5 s.
for _ in $(seq 60); do
  grep -q '^\[capture\] ' "$work/out" "$work/err" 2>/dev/null && break
  sleep 0.25
done
sleep 3
exited() {
  local n
  for n in $(seq "$1"); do
    kill -0 "$host_pid" 2>/dev/null || return 0
    sleep 0.25
  done
  return 1
}
"$closer" "$title" >/dev/null || fail "chiusura della finestra non riuscita"
for _ in 1 2 3 4 5; do
  exited 20 && break
  "$closer" "$title" >/dev/null || true
done
exited 20 || fail "il programma non è terminato alla chiusura della finestra"
status=0
wait "$host_pid" || status=$?
host_pid=""
((status == 0)) || { cat "$work/err" >&2; fail "il programma è terminato con stato $status dopo la chiusura"; }
head -n1 "$work/out"

# Nothing written beside the program: every installed file as shipped.
changed=$(dpkg --verify "$name" 2>&1) || true
[ -z "$changed" ] || fail "file del pacchetto cambiati: $changed"

apt_get purge "$name"
installed && fail "ancora installato dopo purge"
left=()
for f in "${files[@]}"; do
  if [ -f "$f" ] || [ -L "$f" ] || { [ -d "$f" ] && [[ "$f" == *$name* ]]; }; then left+=("$f"); fi
done
((${#left[@]} == 0)) || fail "rimasti dopo purge: ${left[*]}"
echo "pacchetto Debian: installato, avviato dalla voce del menu fino alla finestra, chiuso (stato 0), rimosso senza resti (${#files[@]} percorsi)"
