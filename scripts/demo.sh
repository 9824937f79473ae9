#!/usr/bin/env bash
# The main job: a published release fetched and installed from a local update
# server, then the game started under the watchdog. It needs the update engine
# and the application shell, which are not built yet.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
echo "The update run arrives with the update engine; until then this command only sets the machine up."
