#!/usr/bin/env bash
# Starts the real program in a real X server, finds its window and takes a screenshot of it.
# Fails when the window does not appear or the screenshot is blank.
# Usage: window_smoke.sh PROGRAM_DIR SCREENSHOT.png
set -euo pipefail
trap 'echo "window_smoke: failed at line $LINENO: $BASH_COMMAND"' ERR
program_dir=$1
shot=$2

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number"; exit 1; }

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

workdir=$(mktemp -d)
(cd "$program_dir" && TEMP="$workdir" exec ./vantrel) &
app=$!

window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Vantrel$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || { echo "vantrel exited before its window appeared"; exit 1; }
  sleep 0.2
done
[ -n "$window" ] || { echo "the Vantrel window did not appear"; exit 1; }
sleep 1
import -window "$window" "$shot"

read -r width height deviation < <(convert "$shot" -colorspace Gray -format '%w %h %[fx:standard_deviation]\n' info:)
echo "window $window: ${width}x${height}, grey deviation $deviation"
[ "$width" -ge 700 ] && [ "$height" -ge 450 ] || { echo "the window is too small"; exit 1; }
awk -v d="$deviation" 'BEGIN { exit !(d > 0.05) }' || { echo "the screenshot is blank"; exit 1; }
rm -rf "$workdir"
echo "screenshot: $shot"
