#!/usr/bin/env bash
# Exports the current checkpoint of every model into models/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
OMP_NUM_THREADS=1 exec /usr/bin/python3 "$here/export.py" "$@"
