#!/usr/bin/env bash
# Installs what is missing, builds Vantrel and starts it from its program folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" build -DCMAKE_BUILD_TYPE=Release
cd "$top/build/program"
exec ./vantrel "$@"
