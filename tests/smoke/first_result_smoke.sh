#!/usr/bin/env bash
# A first result in a real X server with real input events: start the program, open a picture
# through File > Open image (Ctrl+O and the file dialog), press Start on "Upscale image", wait for
# the engine, drag the divider, and take screenshots before, after and while dragging. Checks that
# the view showed the source alone first, then source left of the divider and the result right of
# it, and that the drag moved the border between them.
# Usage: first_result_smoke.sh PROGRAM_DIR PICTURE OUTPUT_DIR [CROP [METHOD]]
# CROP (an ImageMagick geometry such as 124x100+40+30) opens that part of the picture instead, small
# enough for the view to enlarge it, so that the result is seen at its own detail.
# METHOD (1, 2 or 3) picks the method from the list first; without it the default stays.
# The screenshots land in OUTPUT_DIR as before.png, result.png and dragged.png.
set -euo pipefail
trap 'echo "first_result_smoke: failed at line $LINENO: $BASH_COMMAND"' ERR
program_dir=$(cd "$1" && pwd)
picture=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
out=$(mkdir -p "$3" && cd "$3" && pwd)

. "$(dirname "$0")/real_window.sh"
start_x_server
if [ -n "${4:-}" ]; then
  cropped="$workdir/$(basename "${picture%.*}")-part.png"
  convert "$picture" -crop "$4" +repage "$cropped"
  picture=$cropped
fi
start_vantrel "$program_dir"
place_window

shot() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1"; }

open_with_dialog "$picture"
# The page's controls, relative to the window: the Start button of "Upscale image" and the view.
sleep 1
shot "$out/before.png"
start_x=$((page_x + 45)); start_y=$((page_y + 197))

if [ -n "${5:-}" ]; then
  xdotool mousemove --window "$window" $((page_x + 99)) $((page_y + 50)) click 1
  sleep 0.5
  xdotool key Home
  for _ in $(seq 2 "$5"); do xdotool key Down; done
  xdotool key Return
  sleep 0.5
fi
xdotool mousemove --window "$window" "$start_x" "$start_y" click 1
seen=0
for _ in $(seq 100); do
  engine_running && { seen=1; break; }
  sleep 0.1
done
for _ in $(seq 1500); do
  engine_running || break
  sleep 0.2
done
engine_running && { echo "the engine did not finish"; exit 1; }
[ "$seen" = 1 ] || echo "(the engine ended before it was seen running)"
sleep 1.5
shot "$out/result.png"

# The divider: the column of the view that is white from top to bottom of the page, and its handle,
# the rows where that column turns dark in the middle of the view. The view starts right of the
# page's controls and ends a margin short of the window's edge, where the page is white too.
read -r divider_x handle_y < <(convert "$out/result.png" ppm:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
parts = data.split(maxsplit=4)
w, h, pixels = int(parts[1]), int(parts[2]), parts[4]
top = int(sys.argv[1]) + 40
px = lambda x, y: pixels[3 * (y * w + x): 3 * (y * w + x) + 3]
columns = [x for x in range(int(sys.argv[2]), w - 16)
           if sum(min(px(x, y)) >= 250 for y in range(top, h - 5)) >= 0.9 * (h - 5 - top)]
if not columns:
    sys.exit("no divider line found")
x = columns[len(columns) // 2]
dark = [y for y in range(top, h - 5) if max(px(x, y)) < 60]
print(x, dark[len(dark) // 2] if dark else (top + h) // 2)
' "$page_y" "$((page_x + 200))")
echo "divider at x=$divider_x, handle at y=$handle_y"

# Drag the handle 150 pixels to the left, in small steps as a hand does.
target_x=$((divider_x - 150))
xdotool mousemove --window "$window" "$divider_x" "$handle_y" mousedown 1
for x in $(seq "$divider_x" -6 "$target_x"); do
  xdotool mousemove --window "$window" "$x" "$handle_y"
  sleep 0.02
done
xdotool mousemove --window "$window" "$target_x" "$handle_y" mouseup 1
sleep 1
shot "$out/dragged.png"

# Mean difference (0..1) between two screenshots in the columns x0..x1 of the view's height.
differs() {  # file1 file2 x0 x1
  mean_difference "$1" "$2" "$(($4 - $3))x$((HEIGHT - page_y - 80))+$3+$((page_y + 50))"
}
deviation=$(convert "$out/before.png" -crop "300x200+$((divider_x - 150))+$((handle_y - 100))" \
  -colorspace Gray -format '%[fx:standard_deviation]' info:)
check "a picture is shown (grey deviation)" "$deviation" ">" 0.03
check "left of the divider: the source, unchanged by the result" \
  "$(differs "$out/before.png" "$out/result.png" $((target_x - 40)) $((divider_x - 35)))" "<" 0.002
check "right of the divider: the result" \
  "$(differs "$out/before.png" "$out/result.png" $((divider_x + 35)) $((divider_x + 150)))" ">" 0.002
check "the drag uncovered more of the result" \
  "$(differs "$out/dragged.png" "$out/before.png" $((target_x + 35)) $((divider_x - 35)))" ">" 0.002
check "right of the old divider: still the result" \
  "$(differs "$out/result.png" "$out/dragged.png" $((divider_x + 35)) $((divider_x + 150)))" "<" 0.002
echo "screenshots: $out/before.png $out/result.png $out/dragged.png"
