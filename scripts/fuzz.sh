#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan/UBSan), replays the committed
# corpora and then fuzzes each target for a while.
#   scripts/fuzz.sh [SECONDS per target, default 60] [TARGET...]
# Every target first runs over its committed corpus (fuzz/corpus/<target>,
# regression inputs included) without mutating; then it fuzzes, starting from
# build/fuzz-corpus/<target> and the committed corpus, with fuzz/<target>.dict
# when there is one. New inputs go to build/fuzz-corpus, so later runs go on
# from what earlier ones found. A crash stops with the fuzzer's report and a
# non-zero exit code; its input is left in build/fuzz-artifacts.
# UPDATER_WERROR=ON in the environment makes warnings errors, as in CI.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="$root/build/fuzz"
artifacts="$root/build/fuzz-artifacts"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPDATER_BUILD_TESTS=OFF -DUPDATER_BUILD_FUZZ=ON \
  -DUPDATER_WERROR="${UPDATER_WERROR:-OFF}" >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
all_targets=(version_file signed_data archive archive_plain archive_bunzip archive_bzip2_block archive_bzip2_writer http_response command_line watchdog utf8
  hash_list public_key proxy_url version_decision packet_install transfer version_binding)
if [ "$#" -gt 0 ]; then targets=("$@"); else targets=("${all_targets[@]}"); fi
ninja -C "$build" -j "${UPDATER_JOBS:-2}" "${targets[@]/#/fuzz_}"
mkdir -p "$artifacts"

# Runs one fuzzer invocation; on failure prints the end of its log and exits.
run() {
  local t="$1" log="$2"
  shift 2
  local status=0
  (cd "$build" && "$build/fuzz/fuzz_$t" -rss_limit_mb=2048 -artifact_prefix="$artifacts/$t-" "$@" \
    >"$log" 2>&1) || status=$?
  grep -E '^(Done|==[0-9]+==|SUMMARY)|^#[0-9]+.*DONE' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log"
    exit "$status"
  fi
}

for t in "${targets[@]}"; do
  committed="$root/fuzz/corpus/$t"
  dict=()
  [ -f "$root/fuzz/$t.dict" ] && dict=(-dict="$root/fuzz/$t.dict")
  if [ -d "$committed" ]; then
    echo "replaying fuzz/corpus/$t"
    run "$t" "$build/$t.replay.log" -runs=0 "$committed"
  fi
  corpus="$root/build/fuzz-corpus/$t"
  mkdir -p "$corpus"
  echo "fuzzing $t for ${seconds}s"
  seeds=()
  [ -d "$committed" ] && seeds=("$committed")
  run "$t" "$build/$t.log" -max_total_time="$seconds" -max_len=4096 "${dict[@]}" "$corpus" "${seeds[@]}"
done
