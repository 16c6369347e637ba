# The Windows stage of the test script: builds the Windows executable and its
# tests (one release build), runs the tests under Wine in a fresh prefix, and
# checks that the release executable is one self-contained file without test
# hooks; then the whole session with that executable's twin for the local
# signaling server (windows_session). Sourced by scripts/test.sh; run from the
# repository root.
source scripts/lib/xvfb.sh
source scripts/lib/wine.sh
source scripts/lib/xorg-dummy.sh
source scripts/lib/e2e-run.sh
source scripts/lib/authenticode.sh

# Only DLLs that ship with Windows itself may be imported.
check_windows_executable() {
  local exe=$1 headers dlls bad
  # Read once into a variable: a pipe into grep -q may end objdump early, and
  # under pipefail its SIGPIPE would read as a failed check.
  headers=$(x86_64-w64-mingw32-objdump -p "$exe")
  dlls=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
  echo "DLL importate: $(echo $dlls)"
  bad=$(echo "$dlls" | grep -vxE 'kernel32\.dll|user32\.dll|gdi32\.dll|advapi32\.dll|shell32\.dll|ole32\.dll|oleaut32\.dll|bcrypt\.dll|ws2_32\.dll|mswsock\.dll|msvcrt\.dll|shlwapi\.dll|userenv\.dll|crypt32\.dll|api-ms-win-[a-z0-9-]+\.dll' || true)
  if [ -n "$bad" ]; then
    echo "$exe importa DLL che non fanno parte di Windows: $bad" >&2
    return 1
  fi
  if grep -q '\.rsrc' <<<"$(x86_64-w64-mingw32-objdump -h "$exe")"; then :; else
    echo "$exe non ha risorse (.rsrc)" >&2
    return 1
  fi
  if grep -a -q 'VELTRA_TEST_' "$exe"; then
    echo "$exe contiene i ganci di test (VELTRA_TEST_)" >&2
    return 1
  fi
  if ! grep -q 'Subsystem.*(Windows GUI)' <<<"$headers"; then
    echo "$exe non usa il sottosistema grafico" >&2
    return 1
  fi
}

# The windowed program's diagnostics reach redirected standard output and
# error: its version line first; with no browser installed in the prefix,
# start-up ends with its fatal error line, byte for byte one line (no CR), and
# a non-zero status.
check_windowed_diagnostics() {
  local exe=$1 dir=$2 status=0
  env -u VELTRA_CHROMIUM wine "$exe" </dev/null >"$dir/exe.out" 2>"$dir/exe.err" || status=$?
  if ((status == 0)) || ! grep -q '^avvio della shell applicativa fallito: ' "$dir/exe.err" ||
    grep -q $'\r' "$dir/exe.err"; then
    echo "brelvane_helpdesk.exe senza browser: stato $status, errore standard:" >&2
    cat "$dir/exe.err" >&2
    return 1
  fi
  # The version line comes first, on standard output, one line without CR.
  local version_line='^\[host\] versione [0-9]+\.[0-9]+\.[0-9]+ \(([0-9a-f]{7,}|sconosciuto)\)$'
  if ! [[ "$(head -n1 "$dir/exe.out")" =~ $version_line ]] || grep -q $'\r' "$dir/exe.out"; then
    echo "brelvane_helpdesk.exe: manca la riga della versione; uscita standard:" >&2
    cat "$dir/exe.out" >&2
    return 1
  fi
  echo "diagnostica su errore standard rediretto: $(head -n1 "$dir/exe.err"); $(head -n1 "$dir/exe.out")"
}

# The release executable signed as a helpdesk signs it (scripts/helpdesk-build.sh):
# a throw-away self-signed code-signing certificate, its password in a file.
# The signature verifies against that certificate and no longer once a byte of
# the code changes; the password shows in no output; the signed file passes
# the release checks. Leaves it in <dir>/firma/brelvane_helpdesk.exe.
#   check_signed_executable <exe> <dir>
check_signed_executable() {
  local exe=$1 dir=$2/firma signed out
  signed=$dir/brelvane_helpdesk.exe
  rm -rf "$dir"
  mkdir -p "$dir"
  (umask 077 && openssl rand -base64 24 >"$dir/password")
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir/chiave.pem" -out "$dir/certificato.pem" \
    -days 2 -subj "/CN=Brelvane Helpdesk prova" -addext extendedKeyUsage=codeSigning 2>/dev/null
  openssl pkcs12 -export -inkey "$dir/chiave.pem" -in "$dir/certificato.pem" \
    -out "$dir/certificato.pfx" -passout "file:$dir/password"
  out=$(sign_executable "$exe" "$signed" "$dir/certificato.pfx" "$dir/password" 2>&1) || {
    echo "$out" >&2
    return 1
  }
  if ! verify_signature "$signed" "$dir/certificato.pem" >"$dir/verifica.txt" 2>&1 ||
    ! grep -q '^Signature verification: ok' "$dir/verifica.txt"; then
    echo "la firma di $signed non si verifica:" >&2
    cat "$dir/verifica.txt" >&2
    return 1
  fi
  if grep -qF -f "$dir/password" <<<"$out$(cat "$dir/verifica.txt")"; then
    echo "la password del certificato compare nei messaggi della firma" >&2
    return 1
  fi
  # One byte of the code changed: the signature no longer holds.
  cp "$signed" "$dir/alterato.exe"
  local byte
  byte=$(od -An -tu1 -j4096 -N1 "$signed")
  printf "\\x$(printf %02x $((255 - byte)))" |
    dd of="$dir/alterato.exe" bs=1 seek=4096 conv=notrunc status=none
  if verify_signature "$dir/alterato.exe" "$dir/certificato.pem" >"$dir/alterato.txt" 2>&1; then
    echo "la firma si verifica anche con un byte del codice cambiato" >&2
    return 1
  fi
  check_windows_executable "$signed" >/dev/null
  echo "firma Authenticode: $(grep -m1 '^Signature verification' "$dir/verifica.txt"), $(grep -m1 'Subject:' "$dir/verifica.txt" | sed 's/^[[:space:]]*//')"
}

windows_stage() {
  local start=$SECONDS dir="$PWD/build/wine-tests"

  # One build: the executable handed to users (no test hooks) and the tests,
  # built with the same settings.
  echo "== Windows build: win-release"
  mkdir -p build
  cmake --preset win-release >/dev/null
  nice -n 10 cmake --build --preset win-release -j2
  local exe=build/win-release/src/brelvane_helpdesk.exe
  check_windows_executable "$exe"
  # Its twin for the local signaling server, with the same settings.
  check_windows_executable build/win-release/src/brelvane_helpdesk_local.exe >/dev/null

  echo "== Windows tests under Wine"
  start_xvfb 1920x1080x24
  rm -rf "$dir"
  wine_env "$dir"
  wine_boot
  local status=0
  check_windowed_diagnostics "$exe" "$dir" || status=1
  # Signed, it still passes the release checks and still runs.
  if check_signed_executable "$exe" "$dir"; then
    check_windowed_diagnostics "$dir/firma/brelvane_helpdesk.exe" "$dir/firma" || status=1
  else
    status=1
  fi
  ctest --preset win-release -LE wine_two_monitors --output-on-failure || status=$?
  wine_stop
  stop_xvfb

  # Tests that need two real monitors: a headless Xorg, and a prefix of their
  # own (a Wine prefix keeps to the X display it started on).
  if ((status == 0)) && grep -q 'Total Tests: [1-9]' <<<"$(ctest --preset win-release -N -L wine_two_monitors)"; then
    echo "== Windows tests under Wine, two monitors"
    start_xorg_two_monitors "${VELTRA_XORG_DISPLAY:-}"
    wine_env "$dir/two-monitors"
    wine_boot
    ctest --preset win-release -L wine_two_monitors --output-on-failure || status=$?
    wine_stop
    stop_xorg_dummy
  fi
  # The two-monitor tests' prefix again (saves making one).
  ((status == 0)) && { windows_session "$dir/two-monitors" || status=$?; }
  echo "== Windows stage: $((SECONDS - start)) s"
  return "$status"
}

# The Windows host with release settings (brelvane_helpdesk_local.exe) under
# Wine with the real page: Chromium on Linux reached through the browser's
# stand-in (e2e/windows/), a headless Xorg with two monitors, a prefix of its
# own, the local signaling server and a scripted operator. Needs the ci
# preset's X tools (the window closer, the screen grabber). Where it can, it
# runs in a private network and PID namespace (its own ports 8787 and 9911;
# every process it starts ends with it).
#   windows_session <dir>    the prefix in <dir>/prefix (made there when missing)
windows_session() {
  local start=$SECONDS status=0 run=() wine_dir=$1
  echo "== Windows session under Wine (host, page, operator)"
  e2e_can_isolate && run=(e2e_isolated)
  (cd e2e && VELTRA_WIN_BUILD_DIR="$PWD/../build/win-release" VELTRA_WINE_DIR="$wine_dir" \
    "${run[@]}" npx --no-install vitest run --config windows.config.ts) || status=$?
  echo "== Windows session under Wine: $((SECONDS - start)) s"
  return "$status"
}
