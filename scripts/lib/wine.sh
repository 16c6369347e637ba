# Wine for the Windows build's tests: a private prefix and a sandboxed HOME
# under one folder, and no output pipes (Wine's background processes inherit
# them and keep them open until wineserver exits: always redirect to files).
#
#   wine_env <dir>     exports WINEPREFIX=<dir>/prefix, HOME=<dir>/home and the
#                      quiet Wine settings
#   wine_boot          creates the prefix when missing and starts a wineserver
#                      that stays up until wine_stop
#   wine_stop          ends this prefix's wineserver and its programs

wine_env() {
  local dir=$1
  mkdir -p "$dir/home"
  export WINEPREFIX="$dir/prefix" WINEARCH=win64 WINEDEBUG=-all
  export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
  export XDG_CACHE_HOME="$dir/home/.cache"
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
}

wine_boot() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >"$WINEPREFIX.boot.log" 2>&1 || {
      cat "$WINEPREFIX.boot.log" >&2
      return 1
    }
  fi
  wineserver -p </dev/null >/dev/null 2>&1
  # The prefix's own start-up programs run once here, not in the first test.
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || return 0
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
}
