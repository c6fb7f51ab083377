#!/usr/bin/env bash
# Remakes the README's result screenshots with the real program under Xvfb: a part of a sample
# picture opened, enlarged x4 and compared with the divider dragged to the left.
# Usage: make_readme_screenshots.sh [PROGRAM_DIR]   (default: build/program)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
program_dir=${1:-$top/build/program}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
smoke=$top/tests/smoke/first_result_smoke.sh
"$smoke" "$program_dir" "$top/test-images/text.png" "$work/text" 140x100+10+10 3
"$smoke" "$program_dir" "$top/test-images/astronaut.jpg" "$work/photo" 140x100+170+70 2
cp "$work/text/dragged.png" "$top/docs/result-text.png"
cp "$work/photo/dragged.png" "$top/docs/result-photo.png"
echo "written: docs/result-text.png docs/result-photo.png"
