#!/usr/bin/env bash
# Looking into a result in a real X server with real input events: open a picture (Ctrl+O), Start,
# Ctrl+1 for actual pixels, pan with a left drag on the picture, drag the divider's handle, zoom
# in with the wheel and go back with Ctrl+0. Each step must change the view as it should; the
# screenshots land in OUTPUT_DIR (fit, actual, panned, dragged, wheel, fit-again .png).
# Usage: zoom_window_smoke.sh PROGRAM_DIR PICTURE OUTPUT_DIR
set -euo pipefail
trap 'echo "zoom_window_smoke: failed at line $LINENO: $BASH_COMMAND"' ERR
program_dir=$(cd "$1" && pwd)
picture=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
out=$(mkdir -p "$3" && cd "$3" && pwd)

. "$(dirname "$0")/real_window.sh"
start_x_server
start_vantrel "$program_dir"
place_window
shot() { import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/$1.png"; }

open_with_dialog "$picture"
xdotool mousemove --window "$window" $((page_x + 45)) $((page_y + 197)) click 1
for _ in $(seq 100); do engine_running && break; sleep 0.1; done
for _ in $(seq 1500); do engine_running || break; sleep 0.2; done
engine_running && { echo "the engine did not finish"; exit 1; }
sleep 1.5
shot fit

# The panel fills the page right of the controls; the divider's handle is at its middle.
panel_x=$((page_x + 177)); panel_y=$((page_y + 29))
panel_w=$((WIDTH - 11 - panel_x)); panel_h=$((HEIGHT - 11 - panel_y))
cx=$((panel_x + panel_w / 2)); cy=$((panel_y + panel_h / 2))
xdotool key ctrl+1
sleep 1
shot actual
xdotool mousemove --window "$window" $((cx + 200)) $((cy + 150)) mousedown 1
for d in $(seq 0 10 200); do
  xdotool mousemove --window "$window" $((cx + 200 - d)) $((cy + 150 - d / 2))
  sleep 0.02
done
xdotool mouseup 1
sleep 1
shot panned
xdotool mousemove --window "$window" "$cx" "$cy" mousedown 1
for d in $(seq 0 6 150); do
  xdotool mousemove --window "$window" $((cx - d)) "$cy"
  sleep 0.02
done
xdotool mouseup 1
sleep 1
shot dragged
xdotool mousemove --window "$window" $((cx + 100)) $((cy - 60))
for _ in 1 2 3; do xdotool click 4; sleep 0.3; done
sleep 1
shot wheel
xdotool key ctrl+0
sleep 1
shot fit-again

# Mean difference (0..1) of two screenshots over the columns x0..x1 of the view, away from the
# divider's handle.
differs() {  # name1 name2 x0 x1
  mean_difference "$out/$1.png" "$out/$2.png" "$(($4 - $3))x$((panel_h / 2 - 40))+$3+$((panel_y + 10))"
}
left=$((panel_x + 10)); right=$((panel_x + panel_w - 10))
check "Ctrl+1 enlarges the view" "$(differs fit actual "$left" "$right")" ">" 0.01
check "a left drag on the picture pans it" "$(differs actual panned "$left" "$right")" ">" 0.01
check "the divider drag changes what shows left of the old divider" \
  "$(differs panned dragged $((cx - 140)) $((cx - 20)))" ">" 0.002
check "and leaves the result right of it" "$(differs panned dragged $((cx + 20)) "$right")" "<" 0.002
check "the wheel zooms further" "$(differs dragged wheel "$left" "$right")" ">" 0.01
check "Ctrl+0 returns to the fit" "$(differs fit fit-again $((cx + 20)) "$right")" "<" 0.002
echo "screenshots: $out"
