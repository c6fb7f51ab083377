#!/usr/bin/env bash
# Builds the Debian package vantrel_VERSION_ARCH.deb from the release build: package.sh [OUTDIR]
# (build/package unless named). Install it with: apt install ./vantrel_*.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release
out=${1:-$top/build/package}
mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$top/build" && cpack -G DEB -B "$out" > "$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
ls "$out"/vantrel_*.deb
