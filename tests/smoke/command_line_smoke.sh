#!/usr/bin/env bash
# "Open with": the program started with a picture on its command line, in a real X server, shows
# that picture in its view. The picture is one flat colour, so the screenshot tells whether the
# view shows it.
# Usage: command_line_smoke.sh PROGRAM_DIR SCREENSHOT.png
set -euo pipefail
trap 'echo "command_line_smoke: failed at line $LINENO: $BASH_COMMAND"' ERR
program_dir=$(cd "$1" && pwd)
shot=$2
colour='#d02090'

. "$(dirname "$0")/real_window.sh"
start_x_server
picture="$workdir/flat colour.png"
convert -size 300x200 "xc:$colour" "$picture"
# named relative to the folder the launcher says it was started from, as `vantrel picture.png` does
export VANTREL_START_DIR="$workdir"
start_vantrel "$program_dir" "$(basename "$picture")"
sleep 2
import -window "$window" "$shot"

share=$(convert "$shot" -fill black +opaque "$colour" -fill white -opaque "$colour" -colorspace Gray \
  -format '%[fx:mean]' info:)
echo "share of the window in the picture's colour: $share"
awk -v s="$share" 'BEGIN { exit !(s > 0.1) }' || { echo "the picture named on the command line is not shown"; exit 1; }
echo "screenshot: $shot"
