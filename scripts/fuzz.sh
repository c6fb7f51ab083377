#!/usr/bin/env bash
# Builds the two libFuzzer targets (the picture loader and the archive reader) with clang in a
# build folder of their own, and runs each for a fixed time on its seed corpus:
#   fuzz.sh [SECONDS]        (30 by default)
# Only those targets are built there, under AddressSanitizer and UndefinedBehaviorSanitizer. A
# crash, a leak, a time-out or an input that takes too much memory fails the run; libFuzzer keeps
# the input as build-fuzz/findings/TARGET/crash-* (or leak-*, timeout-*, oom-*), and passing that
# file to build-fuzz/tests/.../TARGET replays it. New inputs that the runs find go to
# build-fuzz/corpus/TARGET, never into the checkout.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
dir=$top/build-fuzz

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1
fi
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_APP=OFF
fi
cmake --build "$dir" -j "$(nproc)" --target imaging_fuzzer imaging_fuzz_corpus packer_fuzz

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target on a copy of its seeds; prints its runs and the findings it kept.
run() {
  local name=$1 program=$2 seeds=$3; shift 3
  local corpus=$dir/corpus/$name findings=$dir/findings/$name log=$dir/findings/$name.log
  mkdir -p "$corpus" "$findings"
  cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  local status=0
  "$program" "$corpus" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" "$@" \
    >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  local found
  found=$(find "$findings" -maxdepth 1 -type f -newer "$log.start" | wc -l)
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz $name: FAILED after ${runs:-?} runs; the input is kept in $findings (log: $log)"
    return 1
  fi
  echo "fuzz $name: ${runs:-?} runs in $seconds s, 0 crashes"
}

seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
"$dir/tests/imaging/imaging_fuzz_corpus" "$seeds/imaging" >/dev/null
status=0
for name in imaging_fuzzer packer_fuzz; do
  mkdir -p "$dir/findings"
  touch "$dir/findings/$name.log.start"
done
# The loader runs at the program's real picture limit: one picture of 2^30 pixels (4 GiB as
# BGRA) may pass, no more (see tests/imaging/LoaderFuzzer.cpp).
run imaging_fuzzer "$dir/tests/imaging/imaging_fuzzer" "$seeds/imaging" \
  -rss_limit_mb=8192 -malloc_limit_mb=4608 -timeout=30 || status=1
run packer_fuzz "$dir/tests/packer/fuzz/packer_fuzz" "$top/tests/packer/fuzz/seeds" -max_len=4096 -timeout=30 || status=1
exit $status
