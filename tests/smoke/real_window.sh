# Shared by the real-window scripts (sourced, not run): a private X server, the program started
# from its folder with a temporary folder of its own, and its main window found.
# After start_vantrel PROGRAM_DIR: $window is the window's id, $workdir the program's TEMP (removed
# on exit), $DISPLAY the server.

start_x_server() {
  app=""
  workdir=$(mktemp -d)
  trap stop_x_server EXIT
  # The server picks a free display itself and names it once it takes connections, so a server of
  # an earlier run that is still going away is never mistaken for ours.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$workdir/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$workdir/display" ] && break; sleep 0.1; done
  [ -s "$workdir/display" ] || { echo "the X server did not start"; exit 1; }
  display=":$(tr -d '[:space:]' < "$workdir/display")"
  export DISPLAY=$display
}

stop_x_server() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$workdir"
}

# start_vantrel PROGRAM_DIR [ARGUMENTS...]
start_vantrel() {
  local dir=$1
  shift
  # Every run starts with the window as designed, not as an earlier run of the program left it.
  rm -f "$dir/window.ini"
  # The real X server, whatever platform the caller's environment names for Qt.
  (cd "$dir" && TEMP="$workdir" QT_QPA_PLATFORM=xcb exec ./vantrel "$@") &
  app=$!
  window=""
  for _ in $(seq 150); do
    window=$(xdotool search --onlyvisible --name '^Vantrel$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$app" 2>/dev/null || { echo "vantrel exited before its window appeared"; exit 1; }
    sleep 0.2
  done
  [ -n "$window" ] || { echo "the Vantrel window did not appear"; exit 1; }
}

# Moves the window to the screen's corner; X Y WIDTH HEIGHT are then its inside.
place_window() {
  xdotool windowmove "$window" 0 0
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
}

# open_with_dialog PICTURE: File > Open image with the keyboard, the name typed into the dialog.
# page_x, page_y are then the page's corner relative to the window.
open_with_dialog() {
  local dialog=""
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  xdotool key --clearmodifiers ctrl+o
  for _ in $(seq 50); do
    dialog=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -v "^$window\$" | head -n 1 || true)
    [ -n "$dialog" ] && break
    sleep 0.2
  done
  [ -n "$dialog" ] || { echo "the open dialog did not appear"; exit 1; }
  sleep 0.5
  xdotool type --delay 10 "$1"
  xdotool key Return
  for _ in $(seq 50); do
    xdotool search --onlyvisible --name '.' 2>/dev/null | grep -qv "^$window\$" || break
    sleep 0.2
  done
  page_x=${VANTREL_PAGE_X:-6}
  page_y=${VANTREL_PAGE_Y:-54}
  # A click on the page's empty corner closes the name completion list the typing may have left open.
  sleep 0.5
  xdotool mousemove --window "$window" $((page_x + 100)) $((page_y + 400)) click 1
}

# check DESCRIPTION VALUE >|< LIMIT: prints the value and ends the script unless the comparison holds.
check() {
  echo "$1: $2"
  awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN { exit !((op == ">" && v > l) || (op == "<" && v < l)) }' \
    || { echo "failed: $1 should be $3 $4"; exit 1; }
}

# mean_difference FILE1 FILE2 GEOMETRY: the mean difference (0..1) of two screenshots in one area.
mean_difference() {
  convert "$1" -crop "$3" +repage "$workdir/a.png"
  convert "$2" -crop "$3" +repage "$workdir/b.png"
  compare -metric MAE "$workdir/a.png" "$workdir/b.png" null: 2>&1 | sed -e 's/.*(\(.*\))/\1/'
}

# True while the engine unpacked into $workdir runs. The program starts it through a handle to the
# file it checked, so its command line names that handle, not the file: the model folder it is given
# is what tells.
engine_running() { pgrep -f -- "-m $workdir/QORX/" >/dev/null; }
