#!/usr/bin/env bash
# Starts the real program in a real X server, finds its window and takes a screenshot of it.
# Fails when the window does not appear or the screenshot is blank.
# Usage: window_smoke.sh PROGRAM_DIR SCREENSHOT.png
set -euo pipefail
trap 'echo "window_smoke: failed at line $LINENO: $BASH_COMMAND"' ERR
program_dir=$1
shot=$2

. "$(dirname "$0")/real_window.sh"
start_x_server
start_vantrel "$program_dir"
sleep 1
import -window "$window" "$shot"

read -r width height deviation < <(convert "$shot" -colorspace Gray -format '%w %h %[fx:standard_deviation]\n' info:)
echo "window $window: ${width}x${height}, grey deviation $deviation"
[ "$width" -ge 700 ] && [ "$height" -ge 450 ] || { echo "the window is too small"; exit 1; }
awk -v d="$deviation" 'BEGIN { exit !(d > 0.05) }' || { echo "the screenshot is blank"; exit 1; }
echo "screenshot: $shot"
