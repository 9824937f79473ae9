#!/usr/bin/env bash
# Long run of the crash harness (tests/shell_crash_test.cpp): N runs in which
# the real updater is killed at random moments, also inside its self-renewal,
# and then run to the end, each checked for convergence. Prints the runs, the
# kills, the kill points covered (by the phase updater.log showed at the
# kill) and the runs that did not converge, with the seed of each.
#
#   scripts/crash-run.sh [--wine] N [SEED] [BUILD_DIR]
#
# Linux: BUILD_DIR defaults to build/linux; --wine runs the x86_64 Windows
# build (build/win64) under wine64 with a virtual display. Build the test
# program first (ninja -C BUILD_DIR shell_crash_tests). Exit status 1 when a
# run did not converge.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
wine=0
if [ "${1:-}" = "--wine" ]; then
  wine=1
  shift
fi
runs="${1:?usage: scripts/crash-run.sh [--wine] N [SEED] [BUILD_DIR]}"
seed="${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}"
if [ "$wine" = 1 ]; then
  # A prefix of its own: its wine server is apart from other programs' runs,
  # whose updaters would share the instance mutex with this one's.
  export UPDATER_WINEPREFIX="${UPDATER_WINEPREFIX:-${TMPDIR:-/tmp}/updater-crash-wineprefix}"
  build="${3:-$root/build/win64}"
  program=("$root/scripts/wine-run.sh" "$build/tests/shell_crash_tests.exe")
else
  build="${3:-$root/build/linux}"
  program=("$build/tests/shell_crash_tests")
fi
[ -e "${program[-1]}" ] || { echo "crash-run.sh: ${program[-1]} is missing: build shell_crash_tests first" >&2; exit 2; }

out="$(mktemp -d)"
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; true; }
trap cleanup EXIT
if [ "$wine" = 1 ] && [ -z "${UPDATER_WINE_DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp 8>"$out/xvfb.display" 2>/dev/null &
  xvfb_pid=$!
  for _ in $(seq 50); do [ -s "$out/xvfb.display" ] && break; sleep 0.1; done
  export UPDATER_WINE_DISPLAY=":$(cat "$out/xvfb.display")"
fi

export UPDATER_CRASH_RUNS="$runs" UPDATER_CRASH_SEED="$seed" UPDATER_REQUIRE_SERVERS=1
echo "crash run: $runs runs from seed $seed ($([ "$wine" = 1 ] && echo "wine64" || echo "Linux")); output in $out/output.txt"
status=0
python3 "$root/scripts/test-servers.py" -- "${program[@]}" \
  --gtest_filter=CrashHarness.KilledRunsConvergeToTheRelease >"$out/output.txt" 2>&1 || status=$?
grep -a "crash harness: runs\|crash harness: kill points\|crash harness: an undisturbed" "$out/output.txt" || true
# Each run that did not converge, with its seed, its kills and what was wrong.
sed -n '/did not converge (again alone/,/^updater.log of the last run:/p' "$out/output.txt"
if ! grep -aq "crash harness: runs" "$out/output.txt"; then
  echo "crash run: the harness did not finish (exit status $status); see $out/output.txt"
  exit 1
fi
exit "$status"
