#!/bin/sh
# Runs a Windows x86-64 program of a cross build under wine64; CTest uses it as the emulator.
# The prefix defaults to one of this project's (set WINEPREFIX to choose another); wine's own
# diagnostics are off unless WINEDEBUG says otherwise; DLLs are looked up on WINEPATH too.
# The first run in a new prefix creates it, which takes a while (scripts/cross.sh does that
# once before the tests, so that parallel tests do not race to create it).
set -e
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/lmvnative-wine64}"
: "${WINEDEBUG:=-all}"
# No .NET or HTML engine: the prefix is for console programs, and wine would otherwise offer
# to download them.
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$(dirname "$WINEPREFIX")"
# Debian's wine64 package installs the loader outside PATH; the wine package adds the wrapper.
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
# "wine-run.sh --server ARGS" runs this prefix's wineserver instead (-k stops it, -w waits).
if [ "${1-}" = "--server" ]; then
  shift
  server=$(command -v wineserver || true)
  [ -n "$server" ] || server=/usr/lib/wine/wineserver
  exec "$server" "$@"
fi
exec "$wine" "$@"
