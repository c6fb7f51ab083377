# Shared by the real-window scripts (sourced, not run): a private X server, the program started
# from its folder with a temporary folder of its own, and its main window found.
# After start_vantrel PROGRAM_DIR: $window is the window's id, $workdir the program's TEMP (removed
# on exit), $DISPLAY the server.

start_x_server() {
  local n
  display=""
  for n in $(seq 90 190); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  [ -n "$display" ] || { echo "no free X display number"; exit 1; }
  Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  app=""
  workdir=$(mktemp -d)
  trap stop_x_server EXIT
  export DISPLAY=$display
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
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
