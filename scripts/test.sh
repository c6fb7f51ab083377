#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
#  - build-asan: unit and window tests under AddressSanitizer and UndefinedBehaviorSanitizer;
#  - build: the release program, for the engine end-to-end tests and the real-window smoke test;
#  - build-fuzz: the two libFuzzer targets only, built with clang and run for 30 s each on their
#    seeds (scripts/fuzz.sh; a crash's input is kept in build-fuzz/findings/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release
"$top/scripts/build.sh" build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp
status=0
(cd "$top/build-asan" && ctest --output-on-failure -L 'unit|window' -j "$(nproc)") || status=1
(cd "$top/build" && ctest --output-on-failure -LE 'unit|window') || status=1
"$top/scripts/fuzz.sh" 30 || status=1
exit $status
