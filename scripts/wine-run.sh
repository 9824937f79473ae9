#!/usr/bin/env bash
# Runs a Windows program under wine64, headless, in a private prefix.
# Used as the cross build's test launcher (CMAKE_CROSSCOMPILING_EMULATOR).
set -euo pipefail
export WINEPREFIX="${UPDATER_WINEPREFIX:-${TMPDIR:-/tmp}/updater-wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi
exec /usr/lib/wine/wine64 "$@"
