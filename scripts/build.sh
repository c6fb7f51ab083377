#!/usr/bin/env bash
# Configures and builds one build tree: build.sh DIR [extra cmake options...]
# With ccache present, compiles go through it; paths are taken relative to the checkout, so that
# several checkouts of the project share one cache.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1
fi
if [ ! -f "$top/$dir/build.ninja" ]; then
  cmake -S "$top" -B "$top/$dir" -G Ninja "${launcher[@]}" "$@"
fi
cmake --build "$top/$dir" -j "$(nproc)"
