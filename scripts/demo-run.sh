#!/usr/bin/env bash
# Runs inside scripts/test-servers.py (nginx on UPDATER_TEST_HTTP_PORT, its
# document root UPDATER_TEST_WWW). Argument: the build directory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
updater="$build/shell/updater"
encrypt="$build/tools/updater-encrypt"
key="$root/tests/fixtures/test_key_private.pem"  # the TEST key: this build is not for release
port="$UPDATER_TEST_HTTP_PORT"
www="$UPDATER_TEST_WWW"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export UPDATER_SERVER_PORT="$port"  # test and demo builds only
url="127.0.0.1:$port/demo"

say() { printf '\n== %s\n' "$*"; }

say "publisher: game tree of release 0"
mkdir -p "$work/publish" "$work/source/data" "$work/archives" "$www/demo" "$www/qm24/versions" "$work/game"
cd "$work/publish"
printf 'Welcome to the demo game, release 0.\n' > "$work/source/readme.txt"
head -c 300000 /dev/urandom > "$work/source/data/level1.dat"
# The player's game program (the release carries its data). Started under the
# updater as its watchdog, it asks for the parameter "versionhash" over the
# pipe protocol and writes down what it got.
cat > "$work/game/play.sh" <<'GAME'
#!/bin/sh
echo "<GetParameter;versionhash"
read -r reply
echo "[game] started with: $*" >> game-started.txt
echo "[game] asked for versionhash, the updater answered: $reply" | tr -d '\r' >> game-started.txt
GAME
chmod +x "$work/game/play.sh"
cp "$updater" "$work/game/updater"
cp "$updater" "$www/demo/updater"
own_digest=$( ("$updater" -hash "$updater" || true) | head -n 1 | cut -d' ' -f2)  # hash mode ends with 4
printf 'MagicVersionFile\r\n%s %s/updater\r\n' "$own_digest" "$url" > template.txt

release() {  # number, old version, old hashes
  local n=$1 old_version=$2 old_hashes=$3
  "$updater" -language en -edition demo -endowment full -release \
    -old_version "$old_version" -old_hashes "$old_hashes" \
    -new_version "version.demo.full.$n.txt" -new_hashes "hashes.$n.txt" \
    -source "$work/source/" -target "$work/archives/" -tag "T$n" -url "$url" || true
  "$encrypt" "$key" "version.demo.full.$n.txt" "version.demo.full.$n.txt.enc"
  cp "$work/archives/T${n}_"*.gar "$www/demo/"
  cp "version.demo.full.$n.txt.enc" "$www/qm24/versions/"
  cp "version.demo.full.$n.txt.enc" "$www/qm24/versions/version.demo.full.txt.bin"
  echo "  version file of release $n:"; sed 's/^/    /' "version.demo.full.$n.txt" | tr -d '\r'
}
release 0 template.txt ""

say "player: an empty game directory is brought to release 0"
cd "$work/game"
./updater -language en -edition demo -endowment full -execute ./play.sh -demo-flag || echo "  exit code $?"
sleep 1
echo "  the game, started by the updater as its watchdog:"; sed 's/^/    /' game-started.txt
ls -R . | sed 's/^/    /'

say "player: a check run says the installation is current (exit code 0, digest printed)"
./updater -language en -edition demo -endowment full -check && echo " <- digest, exit code 0"

say "publisher: release 1 changes the readme"
printf 'Welcome to the demo game, release 1.\n' > "$work/source/readme.txt"
cd "$work/publish"
release 1 version.demo.full.0.txt hashes.0.txt

say "player: a check run now finds packets waiting (exit code 1)"
cd "$work/game"
./updater -language en -edition demo -endowment full -check || echo "  exit code $?"

say "player: the update run fetches the patch of release 1 and starts the game"
./updater -language de -edition demo -endowment full -execute ./play.sh || echo "  exit code $?"
sleep 1
echo "  the game:"; sed 's/^/    /' game-started.txt
echo "  updater.log:"; sed 's/^/    /' updater.log | tr -d '\r'
./updater -language en -edition demo -endowment full -check >/dev/null && say "done: the game directory is at release 1"
