#!/usr/bin/env bash
# Every test of the project, from a fresh Debian machine:
#   set-up, the include and format checks, Linux build and tests, the Release
#   build, the sanitizer builds, the 32-bit Linux build and tests (natively,
#   or under qemu-i386 where the kernel cannot run 32-bit programs), both
#   Windows cross builds, the x86_64 Windows tests under wine64 and, where the
#   machine runs 32-bit programs, the i686 ones under wine32. Every build
#   treats warnings as errors. Ends with a table of each step's time and one
#   summary line, which also says which 32-bit steps ran and why any did
#   not, and exits non-zero on any failure.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${UPDATER_JOBS:-2}"
out="$root/build"
mkdir -p "$out/results"
rm -f "$out/results"/*.xml
failures=0

# Each step's heading says how long the run has taken so far, to keep the
# whole of it inside its time budget (README.md: CI stops it at 90 minutes,
# the aim is about 45); each step's own time is kept for the summary.
step_names=()
step_starts=()
step() {
  step_names+=("$*")
  step_starts+=("$SECONDS")
  printf '\n=== %s (%d:%02d) ===\n' "$*" $((SECONDS / 60)) $((SECONDS % 60))
}
# The table of the steps' times (each from its heading to the next), and the
# whole run's.
step_times() {
  local i took
  echo "step times:"
  for ((i = 0; i + 1 < ${#step_names[@]}; i++)); do
    took=$((step_starts[i + 1] - step_starts[i]))
    printf '  %-58s %3d:%02d\n' "${step_names[i]}" $((took / 60)) $((took % 60))
  done
  printf '  %-58s %3d:%02d\n' "whole run" $((SECONDS / 60)) $((SECONDS % 60))
}
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

step "set-up"
bash scripts/setup.sh all || { echo "set-up failed"; exit 1; }

# Runs a command with the loopback test servers (nginx, tinyproxy, the
# misbehaving fixture server). Tests that need them fail, never skip, here.
export UPDATER_REQUIRE_SERVERS=1
with_servers() {
  python3 "$root/scripts/test-servers.py" -- "$@"
}

configure_and_build() {  # name, extra cmake arguments..., then -- targets
  local name=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  cmake -S "$root" -B "$out/$name" -G Ninja -DUPDATER_WERROR=ON "${args[@]}" >"$out/$name.configure.log" 2>&1 \
    || { cat "$out/$name.configure.log"; return 1; }
  ninja -C "$out/$name" -j "$jobs" "${targets[@]}"
}

run_ctest() {  # name, ctest arguments...
  local name=$1; shift
  (cd "$out/$name" && with_servers ctest --output-on-failure -j "$jobs" --timeout 900 \
      --output-junit "$out/results/$name.xml" "$@")
}

step "include check"
python3 scripts/check-includes.py || fail "include check"

step "format check"
# clang-format --dry-run -Werror over the tracked sources; its one test case
# (results/format.xml) counts in the summary like the tests' own.
bash scripts/check-format.sh --junit "$out/results/format.xml" || fail "format check"

step "Linux Release build (-O3) and tests"
# The tests run on the shipped configuration: the optimiser's warnings differ
# by level, and this one build both shows them and runs the tests. The
# sanitizer build below covers the unoptimised code.
if configure_and_build linux -DCMAKE_BUILD_TYPE=Release; then
  run_ctest linux || fail "Linux tests"
else
  fail "Linux build"
fi

step "Linux address and undefined-behaviour sanitizers"
if configure_and_build asan -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=address; then
  # The two tests that digest a 4 GiB file and the "large" ones (a 3 GiB
  # packet) run in the optimised and the 32-bit builds; unoptimised and
  # instrumented they would take minutes each.
  ASAN_OPTIONS=detect_leaks=1 run_ctest asan -LE large \
    -E '^(HashList\.GameFilesOfFourGibibytesAndMoreAreDigestedWholeInPieces|PacketsOnDisk\.FilesAndPacketsOfFourGibibytesAndMore)$' \
    || fail "ASan tests"
else
  fail "ASan build"
fi

step "Linux thread sanitizer (transport)"
if configure_and_build tsan -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=thread -- net_tests; then
  (cd "$out/tsan/tests" && with_servers ./net_tests --gtest_output="xml:$out/results/tsan.xml") \
    || fail "TSan tests"
else
  fail "TSan build"
fi

step "Linux fuzz targets (short run)"
UPDATER_WERROR=ON bash scripts/fuzz.sh "${UPDATER_FUZZ_SECONDS:-5}" || fail "fuzz targets"

step "Linux 32-bit build (gcc -m32) and tests"
# The portable code and the POSIX layer on 32-bit sizes, pointers and limbs:
# the faults of the shipped i686 form that are not in its Win32 layer. The
# test programs run natively where the kernel runs 32-bit programs, else
# under qemu-i386 (scripts/linux32-run.sh, the build's test launcher).
linux32_note=""
if configure_and_build linux32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release; then
  if bash scripts/can-run-32bit.sh; then
    linux32_how="natively"
  elif scripts/linux32-run.sh --check 2>"$out/linux32.check.log"; then
    linux32_how="under qemu-i386"
  else
    linux32_how=""
    linux32_note="linux32 tests not run: $(tail -n 1 "$out/linux32.check.log" | sed 's/^linux32-run.sh: //')"
    echo "$linux32_note"
  fi
  if [ -n "$linux32_how" ]; then
    echo "running the 32-bit test programs $linux32_how"
    run_ctest linux32 || fail "Linux 32-bit tests"
    linux32_note="linux32 tests ran $linux32_how"
  fi
else
  fail "Linux 32-bit build"
  linux32_note="linux32 tests not run: its build failed"
fi

step "Windows x86_64 build and tests under wine64"
# The Windows trees are built without debug information: it only makes their
# static links slow.
windows_flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
if configure_and_build win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-x86_64.cmake" "${windows_flags[@]}"; then
  # Windows always has a desktop; wine gets a virtual one for the windows the
  # program makes (hidden ones included).
  xvfb_pid=""
  if command -v Xvfb >/dev/null 2>&1; then
    rm -f "$out/xvfb.display"
    Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp 8>"$out/xvfb.display" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 50); do [ -s "$out/xvfb.display" ] && break; sleep 0.1; done
    export UPDATER_WINE_DISPLAY=":$(cat "$out/xvfb.display")"
  fi
  scripts/wine-run.sh cmd.exe /c exit >/dev/null 2>&1  # one prefix set-up before parallel runs
  run_ctest win64 -E '^shell_crash_tests$' || fail "Windows tests"
  # The crash harness under wine once hung past its time-out: its clean-up
  # spun in remove_all on a file that wine's desktop process held open (fixed
  # in tests/support/temp_dir). Until more runs confirm the fix, it runs on its
  # own and a second attempt follows a failed first one; ctest's output shows
  # any first attempt that failed.
  (cd "$out/win64" && with_servers ctest --output-on-failure --timeout 600 --repeat until-pass:2 \
      --output-junit "$out/results/win64-crash.xml" -R '^shell_crash_tests$') || fail "Windows crash harness"
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  unset UPDATER_WINE_DISPLAY
else
  fail "Windows x86_64 build"
fi

step "Windows i686 build and tests under wine32"
# The i686 programs are what players get. They are built everywhere; they run
# only where the kernel runs 32-bit programs (scripts/setup.sh then installs
# wine32), and are reported as not run elsewhere.
i686_note=""
if configure_and_build win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" "${windows_flags[@]}"; then
  # The shipped program addresses more than 2 GiB (cmake/toolchain-mingw-i686.cmake).
  # grep reads the whole listing: one that stops at the match would end
  # objdump on a broken pipe, which pipefail counts as a failure.
  i686-w64-mingw32-objdump -p "$out/win32/shell/updater.exe" | grep "large address aware" >/dev/null ||
    fail "i686 updater.exe is not large-address-aware"
  if ! bash scripts/can-run-32bit.sh; then
    i686_note="i686 tests not run: this machine cannot run 32-bit programs"
    echo "$i686_note"
  elif [ ! -x /usr/lib/wine/wine ]; then
    fail "i686 tests: wine32 is missing although this machine runs 32-bit programs"
    i686_note="i686 tests not run: wine32 is missing"
  else
    i686_note="i686 tests ran under wine32"
    xvfb32_pid=""
    if command -v Xvfb >/dev/null 2>&1; then
      rm -f "$out/xvfb32.display"
      Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp 8>"$out/xvfb32.display" 2>/dev/null &
      xvfb32_pid=$!
      for _ in $(seq 50); do [ -s "$out/xvfb32.display" ] && break; sleep 0.1; done
      export UPDATER_WINE_DISPLAY=":$(cat "$out/xvfb32.display")"
    fi
    scripts/wine-run.sh --win32 cmd.exe /c exit >/dev/null 2>&1  # one prefix set-up before parallel runs
    run_ctest win32 || fail "Windows i686 tests"
    [ -n "$xvfb32_pid" ] && kill "$xvfb32_pid" 2>/dev/null
    unset UPDATER_WINE_DISPLAY
  fi
else
  fail "Windows i686 build"
  i686_note="i686 tests not run: their build failed"
fi

step "summary"
python3 scripts/summarize-junit.py "$out/results"/*.xml || failures=$((failures + 1))
if [ "$failures" -ne 0 ]; then
  echo "$failures step(s) failed"
fi
echo "$i686_note"
step_times
# The closing line says which 32-bit steps ran, so that a green run never
# hides one that could not.
echo "$(python3 scripts/summarize-junit.py --line "$out/results"/*.xml "$failures"); 32-bit: $linux32_note; $i686_note"
[ "$failures" -eq 0 ]
