#!/usr/bin/env bash
# Screenshots of the progress window as players see it: the GTK window of the
# Linux build and the Win32 window of the x86_64 Windows build under wine64,
# with the German and the French texts, while a packet downloads and at the
# error box of a refused packet. An Xvfb is the display; a slow loopback
# server (scripts/slow-http-server.py) serves a release signed with the TEST
# key (tests/fixtures/shell_window_release.cpp).
#   scripts/screenshots.sh [OUTPUT]        (default: build/screenshots)
# Uses the Linux build in build/linux and the Windows build in build/win64
# (configured as the README says) and builds the targets it needs there; the
# Windows shots are left out when build/win64 is not configured.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-$root/build/screenshots}"
bash "$root/scripts/setup.sh" screenshots
# UPDATER_SCREENSHOT_SYSTEMS="linux" (or "wine") takes one system only.
read -r -a wanted <<<"${UPDATER_SCREENSHOT_SYSTEMS:-linux wine}"
ninja -C "$root/build/linux" -j2 updater shell_window_release >/dev/null
systems=()
for system in "${wanted[@]}"; do
  if [ "$system" = wine ]; then
    if [ -f "$root/build/win64/build.ninja" ]; then
      ninja -C "$root/build/win64" -j2 updater >/dev/null
      systems+=(wine)
    else
      echo "build/win64 is not configured: no Windows screenshots" >&2
    fi
  else
    systems+=("$system")
  fi
done
mkdir -p "$out"

# wine gets a prefix of its own here, so that stopping its programs at the end
# of each shot touches no other run's.
export UPDATER_WINEPREFIX="$root/build/screenshots-wineprefix"
work="$(mktemp -d)"
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
Xvfb -displayfd 8 -screen 0 800x600x24 -nolisten tcp 8>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(cat "$work/display")"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# Top-level windows titled as the updater's (its window and its error box).
windows() { DISPLAY="$display" xwininfo -root -tree 2>/dev/null | grep -c '"Ostrane Smart Updater"' || true; }
# Waits up to `seconds` until at least `count` such windows are shown.
wait_for_windows() {
  local count=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    [ "$(windows)" -ge "$count" ] && return 0
    sleep 0.1
  done
  return 1
}

shoot() {  # system language scene
  local system=$1 language=$2 scene=$3
  local name="$system-$language-$scene"
  local www="$work/www-$name" game="$work/game-$name"
  mkdir -p "$www" "$game"
  local port program
  port="$(free_port)"
  if [ "$system" = linux ]; then program="$root/build/linux/shell/updater"; else program="$root/build/win64/shell/updater.exe"; fi
  "$root/build/linux/tests/shell_window_release" "$www" "$port" "$program" 4 >/dev/null
  local broken=()
  [ "$scene" = error ] && broken=(--broken-packets)
  python3 "$root/scripts/slow-http-server.py" "$www" "$port" --rate 131072 "${broken[@]}" &
  local server=$!
  for _ in $(seq 50); do python3 -c "import socket; socket.create_connection(('127.0.0.1', $port))" 2>/dev/null && break; sleep 0.1; done
  cp "$program" "$game/"
  local options=(-language "$language" -edition window -endowment W)
  if [ "$system" = linux ]; then
    (cd "$game" && exec env DISPLAY="$display" UPDATER_SERVER_PORT="$port" ./updater "${options[@]}" -execute ./game) \
      >"$work/$name.log" 2>&1 &
  else
    (cd "$game" && exec env UPDATER_WINE_DISPLAY="$display" UPDATER_SERVER_PORT="$port" \
      "$root/scripts/wine-run.sh" updater.exe "${options[@]}" -execute game.exe) >"$work/$name.log" 2>&1 &
  fi
  local updater=$!
  local shown=0
  if [ "$scene" = download ]; then
    # A few seconds into the download: the speed text is refreshed each second.
    wait_for_windows 1 120 && sleep 4 && shown=1
  else
    wait_for_windows 2 120 && sleep 1 && shown=1
  fi
  if [ "$shown" = 1 ]; then
    import -display "$display" -window root "$out/$name.png"
    echo "$out/$name.png"
  else
    echo "$name: the window did not come up as expected; its output:" >&2
    cat "$work/$name.log" >&2
  fi
  kill "$updater" 2>/dev/null || true
  wait "$updater" 2>/dev/null || true
  if [ "$system" = wine ]; then WINEPREFIX="$UPDATER_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}

for system in "${systems[@]}"; do
  for language in de fr; do
    for scene in download error; do
      shoot "$system" "$language" "$scene"
    done
  done
done
