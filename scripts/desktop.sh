# A throwaway X desktop for the demo and the benchmarks: Xvfb, openbox and the stand-in
# messenger. Sourced; the caller calls stop_desktop on exit, and sets `build` (the build tree)
# before start_standin.
desktop_pids=()

stop_desktop() {
  local i
  for ((i = ${#desktop_pids[@]} - 1; i >= 0; i--)); do kill "${desktop_pids[i]}" 2>/dev/null || true; done
  for ((i = ${#desktop_pids[@]} - 1; i >= 0; i--)); do wait "${desktop_pids[i]}" 2>/dev/null || true; done
  desktop_pids=()
}

# start_xvfb VARIABLE WIDTHxHEIGHT WORKDIR [SERVER ARGS...]: an X display of our own; its name
# goes into VARIABLE once the server accepts connections.
start_xvfb() {
  local variable=$1 size=$2 fd_file
  fd_file=$(mktemp "$3/display-XXXXXX")
  shift 3
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset "$@" 3>"$fd_file" >/dev/null 2>&1 &
  desktop_pids+=($!)
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  [ -s "$fd_file" ] || { echo "desktop.sh: Xvfb did not start" >&2; exit 1; }
  printf -v "$variable" ':%s' "$(head -n1 "$fd_file")"
}

# start_desktop WIDTHxHEIGHT WORKDIR: Xvfb and openbox; exports DISPLAY once wmctrl answers.
start_desktop() {
  local display
  start_xvfb display "$1" "$2"
  export DISPLAY=$display
  openbox --sm-disable >/dev/null 2>&1 &
  desktop_pids+=($!)
  for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "desktop.sh: openbox did not start" >&2
  exit 1
}

# start_standin DIR TITLE: the stand-in messenger, placed and drawn; its files go to DIR.
start_standin() {
  local dir=$1 title=$2
  mkdir -p "$dir"
  # Hidden from the accessibility bus unless the caller wants its tree (standin_accessible=1).
  if [[ ${standin_accessible:-0} == 1 ]]; then
    "$build/standin_messenger" "$dir" "$title" >/dev/null 2>&1 &
  else
    NO_AT_BRIDGE=1 "$build/standin_messenger" "$dir" "$title" >/dev/null 2>&1 &
  fi
  desktop_pids+=($!)
  for _ in $(seq 100); do grep -q ready "$dir/geometry" 2>/dev/null && break; sleep 0.1; done
  read -r win_x win_y win_w win_h < <(wmctrl -l -G | grep -F "$title" | awk '{print $3, $4, $5, $6}')
  read -r inside_x inside_y < <(awk '$1 == "window" {print $2, $3}' "$dir/geometry")
}

# target_at DIR NAME: a control's centre as a user would measure it, an offset from the window's
# corner as wmctrl reports it ("[x, y]").
target_at() {
  awk -v n="$2" -v ox="$inside_x" -v oy="$inside_y" -v wx="$win_x" -v wy="$win_y" \
    '$1 == n {printf "[%d, %d]", ox + $2 + $4 / 2 - wx, oy + $3 + $5 / 2 - wy}' "$1/geometry"
}
