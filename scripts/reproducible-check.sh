#!/usr/bin/env bash
# Builds the helpdesk's release twice from the same commit with the same
# address, from two checkouts of that commit in different folders (of other
# names and depths, so the source and build folders differ) and at different
# times, and compares the bytes: the Windows executable (unsigned) and the
# Debian package (the whole file: its members, the payload's files, times,
# modes and owners). Each checkout is a git worktree of HEAD: what is not
# committed is not built. They share the repository's npm packages and the
# cross-built Windows libraries.
#   scripts/reproducible-check.sh [--indirizzo wss://...] [--senza-linux]
# Takes two full builds (about 2 x 15 minutes on two cores). Exit status 0 when
# both builds are identical.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

indirizzo=wss://assistenza.example.it/ws
linux=(--linux)
while (($#)); do
  case "$1" in
    --indirizzo) indirizzo=$2; shift 2 ;;
    --senza-linux) linux=(); shift ;;
    *) echo "uso: scripts/reproducible-check.sh [--indirizzo wss://...] [--senza-linux]" >&2; exit 2 ;;
  esac
done

base="$ROOT/build/riproducibile"
rm -rf "$base"
mkdir -p "$base"
./scripts/install-deps.sh
commit=$(git rev-parse HEAD)
echo "commit ${commit:0:7}, indirizzo $indirizzo"

worktrees=()
cleanup() {
  local w
  for w in "${worktrees[@]}"; do git worktree remove --force "$w" >/dev/null 2>&1 || true; done
}
trap cleanup EXIT

build() {
  local n=$1 dir=$2 src=$2/sorgenti
  mkdir -p "$dir"
  git worktree add --detach "$src" "$commit" >/dev/null 2>&1
  worktrees+=("$src")
  mkdir -p "$src/build"
  ln -s "$ROOT/node_modules" "$src/node_modules"
  ln -s "$ROOT/build/third_party" "$src/build/third_party"
  echo "== compilazione $n in $dir, iniziata $(date -u '+%Y-%m-%d %H:%M:%S') UTC"
  local start=$SECONDS
  VELTRA_SALTA_INSTALLAZIONI=1 "$src/scripts/helpdesk-build.sh" --indirizzo "$indirizzo" "${linux[@]}" \
    --compilazione "$dir/compilazione" --uscita "$dir/consegna" >"$dir/helpdesk-build.log" 2>&1 ||
    { tail -n 40 "$dir/helpdesk-build.log" >&2; exit 1; }
  echo "== compilazione $n: $((SECONDS - start)) s"
}
build 1 "$base/prima"
# Later, and from folders of another name and depth.
sleep 5
build 2 "$base/seconda-altra-cartella/piu-in-fondo"

a="$base/prima/consegna" b="$base/seconda-altra-cartella/piu-in-fondo/consegna"
status=0
echo "== SHA-256 delle due compilazioni"
for f in $(cd "$a" && ls *.exe *.deb 2>/dev/null); do
  echo "prima:   $(cd "$a" && sha256sum "$f")"
  echo "seconda: $(cd "$b" && sha256sum "$f")"
  if cmp -s "$a/$f" "$b/$f"; then
    echo "$f: identico byte per byte"
  else
    echo "$f: DIVERSO" >&2
    status=1
    case "$f" in
      *.deb)
        diff <(dpkg-deb -c "$a/$f") <(dpkg-deb -c "$b/$f") || true
        diff <(dpkg-deb -I "$a/$f") <(dpkg-deb -I "$b/$f") || true
        ;;
      *) cmp -l "$a/$f" "$b/$f" | head -n 20 || true ;;
    esac
  fi
done
if [ "${#linux[@]}" -gt 0 ]; then
  deb=$(cd "$a" && ls *.deb)
  echo "== contenuto del pacchetto (prima compilazione)"
  dpkg-deb -c "$a/$deb"
fi
((status == 0)) && echo "== le due compilazioni sono identiche"
exit "$status"
