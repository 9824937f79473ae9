#!/usr/bin/env bash
# Runs a Windows program under wine64, headless, in a private prefix.
# Used as the cross build's test launcher (CMAKE_CROSSCOMPILING_EMULATOR).
set -euo pipefail
export WINEPREFIX="${UPDATER_WINEPREFIX:-${TMPDIR:-/tmp}/updater-wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# Windows always has a desktop: a window can be made even when hidden. Tests give
# wine a virtual display through UPDATER_WINE_DISPLAY (an Xvfb); without one,
# wine runs without any display.
if [ -n "${UPDATER_WINE_DISPLAY:-}" ]; then
  export DISPLAY="$UPDATER_WINE_DISPLAY"
else
  unset DISPLAY
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi
exec /usr/lib/wine/wine64 "$@"
