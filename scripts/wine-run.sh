#!/usr/bin/env bash
# Runs a Windows program under wine, headless, in a private prefix: an x86_64
# program under wine64, or, after --win32, an i686 one under the 32-bit wine
# (wine32) in a 32-bit prefix of its own.
# Used as the cross builds' test launcher (CMAKE_CROSSCOMPILING_EMULATOR).
set -euo pipefail
loader=/usr/lib/wine/wine64
prefix="${UPDATER_WINEPREFIX:-${TMPDIR:-/tmp}/updater-wineprefix}"
if [ "${1:-}" = "--win32" ]; then
  shift
  loader=/usr/lib/wine/wine
  prefix="${UPDATER_WINEPREFIX32:-${TMPDIR:-/tmp}/updater-wineprefix32}"
  export WINEARCH=win32
  if [ ! -x "$loader" ]; then
    echo "wine-run.sh: $loader is missing: the i686 programs need wine32 (scripts/setup.sh installs it where 32-bit programs run)" >&2
    exit 127
  fi
fi
export WINEPREFIX="$prefix"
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
  "$loader" wineboot --init >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi
exec "$loader" "$@"
