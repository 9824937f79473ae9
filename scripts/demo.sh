#!/usr/bin/env bash
# The main job, from a fresh Debian machine: set-up, build, then on a loopback
# nginx a publisher makes release 0 and release 1 with the updater's builder,
# signs them with the publisher tool, and a player's empty game directory is
# brought to release 0 and then patched to release 1; each update run ends by
# starting the game. Everything happens in a temporary directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh" demo
build="$root/build/demo"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j "${UPDATER_JOBS:-2}" updater updater-encrypt
UPDATER_SERVERS_NO_LARGE=1 python3 "$root/scripts/test-servers.py" -- bash "$root/scripts/demo-run.sh" "$build"
