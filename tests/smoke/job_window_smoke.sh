#!/usr/bin/env bash
# Jobs in a real window, with real input events, in German:
#  1. the Settings page (help texts in the chosen language);
#  2. a picture opened through File > Open image while a x4 run goes on: refused, the run goes on
#     for its own picture; accepted, the run is stopped and the view shows the new picture alone;
#  3. Ctrl+Q during a x4 run of a large picture, the question answered Yes: the program and the
#     engine must both have ended within a second.
# The question boxes' buttons are German as well: Ja (Alt+J) and Nein (Alt+N).
# Screenshots land in OUTPUT_DIR: settings.png, open-question-n.png and -j.png, opened-refused.png,
# opened-accepted.png, quit-question.png.
# Usage: job_window_smoke.sh PROGRAM_DIR OUTPUT_DIR
set -euo pipefail
trap 'echo "job_window_smoke: failed at line $LINENO: $BASH_COMMAND"' ERR
program_dir=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)

. "$(dirname "$0")/real_window.sh"
start_x_server
# A copy of the program folder, whose settings file chooses German.
cp -r "$program_dir" "$workdir/program"
printf '128\r\n0\r\nde\r\n' >"$workdir/program/config.txt"
first="$workdir/first.png"
second="$workdir/second.png"
large="$workdir/large.png"
# Large enough that its run lasts while another picture is opened, whichever method it suggests.
convert -size 1600x1200 xc:'#30a050' "$first"
convert -size 300x200 xc:'#d02090' "$second"
# Just under the size that brings the high-resolution warning.
convert -size 1900x1500 plasma:fractal -blur 0x2 "$large"

shot() { import -window "$window" "$1"; }
# The question boxes are windows of their own, over the main window.
screen_shot() { import -window root -crop 1000x700+0+0 +repage "$1"; }
wait_for_engine() {
  for _ in $(seq 100); do engine_running && return 0; sleep 0.1; done
  echo "the engine did not start"; exit 1
}
other_window() { xdotool search --onlyvisible --name '.' 2>/dev/null | grep -v "^$window\$" | head -n 1 || true; }
wait_for_other_window() {
  local other=""
  for _ in $(seq 50); do other=$(other_window); [ -n "$other" ] && break; sleep 0.2; done
  [ -n "$other" ] || { echo "no dialog appeared"; exit 1; }
  sleep 0.5
}
# The share (0..1) of the window's screenshot in a colour.
share() { convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -colorspace Gray -format '%[fx:mean]' info:; }
focus() { xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"; }
# The German note beside "weich" takes up to three lines, and the room for them is kept.
start_button() { xdotool mousemove --window "$window" 53 279 click 1; }
open_picture() {  # File > Open image, the name typed
  focus
  xdotool key --clearmodifiers ctrl+o
  wait_for_other_window
  xdotool type --delay 10 "$1"
  xdotool key Return
  # A click on the page's empty corner closes the name completion list the typing may have left.
  sleep 0.5
  xdotool mousemove --window "$window" 106 454 click 1
}

# 1. The Settings page, the last tab.
start_vantrel "$workdir/program" "$first"
xdotool windowmove "$window" 0 0
sleep 1.5
xdotool mousemove --window "$window" 606 37 click 1
sleep 0.5
shot "$out/settings.png"
xdotool mousemove --window "$window" 55 37 click 1
sleep 0.3

# 2. Another picture opened during a run: refused first, then accepted.
for answer in n j; do
  start_button
  wait_for_engine
  open_picture "$second"
  wait_for_other_window  # the question
  screen_shot "$out/open-question-$answer.png"
  xdotool key "alt+$answer"
  if [ "$answer" = n ]; then
    for _ in $(seq 600); do engine_running || break; sleep 0.1; done
    sleep 1.5
    shot "$out/opened-refused.png"
    check "refused: the new picture's colour in the view" "$(share "$out/opened-refused.png" '#d02090')" "<" 0.001
    check "refused: the first picture and its result" "$(share "$out/opened-refused.png" '#30a050')" ">" 0.2
  else
    sleep 0.5
    engine_running && { echo "the run went on after it was stopped"; exit 1; }
    sleep 1.5
    shot "$out/opened-accepted.png"
    check "accepted: the new picture in the view" "$(share "$out/opened-accepted.png" '#d02090')" ">" 0.2
    check "accepted: nothing of the first picture's run" "$(share "$out/opened-accepted.png" '#30a050')" "<" 0.001
  fi
done

# 3. Ctrl+Q during a x4 run of a large picture.
open_picture "$large"
sleep 2
start_button
wait_for_engine
sleep 2
focus
xdotool key --clearmodifiers ctrl+q
wait_for_other_window
screen_shot "$out/quit-question.png"
xdotool key alt+j
began=$(date +%s%N)
while kill -0 "$app" 2>/dev/null || engine_running; do
  [ $(($(date +%s%N) - began)) -gt 10000000000 ] && { echo "still running 10 s after Ja"; ps -ef | grep -E "vantrel|qorx" | grep -v grep; screen_shot "$out/still.png"; exit 1; }
  sleep 0.02
done
wait "$app" 2>/dev/null || true
app=""
check "milliseconds from Yes until the program and the engine had ended" \
  "$((($(date +%s%N) - began) / 1000000))" "<" 1000
echo "screenshots: $out"
