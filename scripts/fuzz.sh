#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan/UBSan) and runs each for a while.
#   scripts/fuzz.sh [SECONDS per target, default 60]
# Corpora are kept in build/fuzz-corpus, so later runs go on from what earlier
# ones found. A crash stops with the fuzzer's report and a non-zero exit code.
# UPDATER_WERROR=ON in the environment makes warnings errors, as in CI.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="$root/build/fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_FUZZ=ON \
  -DUPDATER_WERROR="${UPDATER_WERROR:-OFF}" >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
targets=(version_file signed_data archive http_response command_line)
ninja -C "$build" -j "${UPDATER_JOBS:-2}" "${targets[@]/#/fuzz_}"
for t in "${targets[@]}"; do
  corpus="$root/build/fuzz-corpus/$t"
  mkdir -p "$corpus"
  echo "fuzzing $t for ${seconds}s"
  status=0
  (cd "$build" && "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 \
    "$corpus" >"$build/$t.log" 2>&1) || status=$?
  grep -E '^(Done|==[0-9]+==|SUMMARY)' "$build/$t.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$build/$t.log"
    exit "$status"
  fi
done
