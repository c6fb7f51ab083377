#!/usr/bin/env bash
# Runs two builds of the engine on every shipped model and compares what they write, byte for
# byte: the check that a change to the engine left its results as they were.
#
#   scripts/compare-engine-output.sh OLD NEW
#
# OLD and NEW are each a qorx program, or a commit (or branch) whose qorx is built first in a
# checkout of its own under the temporary folder, removed again at the end (with ccache, building
# again costs little).
#
# Each model runs at its scale with the whole picture at once (tile 0), a tile of 32 and a small
# odd tile of 17, on a small photograph and on the same picture with transparency, and once more
# shrinking as it writes (-r 2). Both programs use the models of this checkout. Prints one line
# per run and ends non-zero when any output differs or only one of the two programs failed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { sed -n '2,/^set -e/p' "$0" | grep '^#' | sed 's/^# \{0,1\}//'; exit 2; }

work=$(mktemp -d)
cleanup() {
  for checkout in "$work"/src-*; do
    [ -d "$checkout" ] && git -C "$top" worktree remove --force "$checkout"
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A qorx program: the one given, or one built from the commit given.
program() {
  if [ -f "$1" ] && [ -x "$1" ]; then
    realpath "$1"
    return
  fi
  local commit src build launcher=()
  commit=$(git -C "$top" rev-parse --verify "$1^{commit}")
  src="$work/src-$commit"
  build="$src/build"
  if [ ! -x "$build/qorx/qorx" ]; then
    [ -d "$src" ] || git -C "$top" worktree add --detach "$src" "$commit" >&2
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    CCACHE_BASEDIR=$src CCACHE_NOHASHDIR=1 cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVANTREL_BUILD_APP=OFF "${launcher[@]}" >&2
    CCACHE_BASEDIR=$src CCACHE_NOHASHDIR=1 cmake --build "$build" --target qorx >&2
  fi
  echo "$build/qorx/qorx"
}

old=$(program "$1")
new=$(program "$2")
echo "old: $old"
echo "new: $new"

# The pictures: a 96 x 80 piece of a photograph, and the same with an alpha ramp and a hole.
/usr/bin/python3 - "$top/test-images/cat.png" "$work" <<'EOF'
import sys
from PIL import Image
src, out = sys.argv[1], sys.argv[2]
photo = Image.open(src).convert("RGB").crop((40, 30, 136, 110))
photo.save(out + "/photo.png")
alpha = Image.new("L", photo.size)
alpha.putdata([0 if 30 <= x < 50 and 20 <= y < 40 else min(255, 40 + 2 * x + y)
               for y in range(photo.height) for x in range(photo.width)])
clear = photo.copy()
clear.putalpha(alpha)
clear.save(out + "/alpha.png")
EOF

same=0
different=0
# One run of both programs; the rest of the arguments go to both.
compare() {
  local label=$1
  shift
  local a="$work/old.png" b="$work/new.png" ra=0 rb=0
  rm -f "$a" "$b"
  "$old" -o "$a" -m "$top/models" -g 0 -j 2 "$@" >"$work/old.log" 2>&1 || ra=$?
  "$new" -o "$b" -m "$top/models" -g 0 -j 2 "$@" >"$work/new.log" 2>&1 || rb=$?
  if [ "$ra" -ne 0 ] || [ "$rb" -ne 0 ]; then
    if [ "$ra" -ne 0 ] && [ "$rb" -ne 0 ] && [ ! -e "$a" ] && [ ! -e "$b" ]; then
      echo "same       $label: both failed ($(grep -m1 failed "$work/new.log"))"
      same=$((same + 1))
    else
      echo "DIFFERENT  $label: exit codes $ra and $rb"
      different=$((different + 1))
    fi
  elif cmp -s "$a" "$b"; then
    echo "same       $label: $(stat -c %s "$b") bytes"
    same=$((same + 1))
  else
    echo "DIFFERENT  $label: $(cmp "$a" "$b" 2>&1 | head -1)"
    different=$((different + 1))
  fi
}

for entry in gen:4 cartoon:4 type:8 jpg1:1 gif4:4; do
  model=${entry%:*}
  scale=${entry#*:}
  for picture in photo alpha; do
    for tile in 0 32 17; do
      compare "$model x$scale $picture.png tile $tile" -i "$work/$picture.png" -n "$model" -s "$scale" -t "$tile"
    done
  done
  compare "$model x$scale photo.png tile 32 -r 2" -i "$work/photo.png" -n "$model" -s "$scale" -t 32 -r 2
done
# A failure is the same failure in both.
compare "gen asked for x2" -i "$work/photo.png" -n gen -s 2 -t 0

echo "$same the same, $different different"
[ "$different" -eq 0 ]
