#!/usr/bin/env bash
# Installs the Debian packages that only model training needs (listed in packages.txt here).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../../scripts/install-deps.sh" "$here/packages.txt"
