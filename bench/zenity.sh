# A zenity dialog as the messenger of the whole-run benchmarks: a real GTK program whose OK button
# saves, in that zenity prints the entry's text on stdout and exits. A run that saved is told by
# what zenity printed, not only by the log. Sourced after scripts/desktop.sh; one dialog at a time.
zenity_title="TeamChat — Статус"
# The entry dialog: its label, the entry with the old status, Cancel and OK.
zenity_entry=(--entry "--title=$zenity_title" "--text=Статус:" "--entry-text=Старый статус")
# The forms dialog: the same with a list whose first row is the icon, a control with an action
# of its own ("activate") that saves nothing, so that it can be pressed through the accessibility
# tree too; the entry dialog has none but the entry's, which saves. (The list's column header has
# an action, but a hit test at its centre finds the table, so a click there is refused.)
zenity_forms=(--forms "--title=$zenity_title" "--text=Новый статус" "--add-entry=Статус" "--add-list=Вид"
  "--column-values=Вид статуса" "--list-values=Обычный|Важный" --show-header
  # A line for each field, so that the entry's text is the first line, as the entry dialog's is.
  $'--separator=\n')

# zenity_settings DIR: GTK settings in DIR (the dialog's XDG_CONFIG_HOME) that make the dialog
# look the same at every start: no blinking cursor, the entry's text not selected when it takes
# the focus, no transitions. Cut templates then match the dialog at every run.
zenity_settings() {
  mkdir -p "$1/gtk-3.0"
  printf '[Settings]\ngtk-cursor-blink=false\ngtk-entry-select-on-focus=false\ngtk-enable-animations=false\n' \
    >"$1/gtk-3.0/settings.ini"
}

# start_zenity OUT ZENITY_ARGS...: the dialog, its stdout into OUT; returns once its window is
# listed and drawn, with zenity_pid and zenity_window ("x y width height" as wmctrl reports it).
start_zenity() {
  local out=$1
  shift
  zenity "$@" >"$out" 2>/dev/null &
  zenity_pid=$!
  zenity_window=
  for _ in $(seq 200); do
    zenity_window=$(wmctrl -l -G | awk -v t="$zenity_title" 'index($0, t) {print $3, $4, $5, $6}')
    [[ -n $zenity_window ]] && break
    sleep 0.02
  done
  [[ -n $zenity_window ]] || { echo "zenity.sh: the zenity dialog did not show within 4 s" >&2; return 1; }
  # Its first frames come just after the map; a run must not be timed while they are drawn.
  sleep 0.4
}

# zenity_saved OUT MESSAGE: the dialog ended by its OK (it exits at once) with MESSAGE as its
# entry's text, the first line that zenity printed; else says what happened and returns 1.
zenity_saved() {
  local status=0
  for _ in $(seq 100); do kill -0 "$zenity_pid" 2>/dev/null || break; sleep 0.02; done
  if kill -0 "$zenity_pid" 2>/dev/null; then
    kill "$zenity_pid"
    wait "$zenity_pid" 2>/dev/null || true
    echo "zenity was still open 2 s after the run: its OK was not pressed"
    return 1
  fi
  wait "$zenity_pid" || status=$?
  [[ $status -eq 0 ]] || { echo "zenity exited with status $status (1: Cancel or closed), not by its OK"; return 1; }
  [[ $(head -n1 "$1") == "$2" ]] || { echo "zenity printed «$(head -n1 "$1")», not «$2»"; return 1; }
}

# zenity_geometry FILE CONFIG_HOME: where the entry dialog's label, entry and OK button are, read
# once from its accessibility tree in a session bus of its own (the timed dialogs run without
# the bridge): "icon|field|save x y width height" on the screen, then "window x y width height"
# as wmctrl reports it, so that every later dialog can be checked to open at the same place.
zenity_geometry() {
  local file=$1 config=$2 home status=0
  home=$(mktemp -d "${TMPDIR:-/tmp}/sa-zenity-home-XXXXXX")
  # shellcheck disable=SC2016
  HOME=$home XDG_RUNTIME_DIR=$home XDG_CONFIG_HOME=$config XDG_DATA_HOME=$home/.local/share \
    XDG_CACHE_HOME=$home/.cache dbus-run-session -- bash -c '
      . bench/zenity.sh
      file=$1
      shift
      start_zenity /dev/null "$@" || exit 1
      /usr/bin/python3 bench/control_extents.py zenity icon label "Статус:" field text "" save "push button" OK >"$file"
      status=$?
      echo "window $zenity_window" >>"$file"
      kill "$zenity_pid"
      wait "$zenity_pid" 2>/dev/null
      exit $status' _ "$file" "${zenity_entry[@]}" >/dev/null 2> >(grep -v -e '^dbus-daemon\[' -e 'SpiRegistry daemon' >&2) ||
    status=$?
  rm -rf "$home"
  # The bus launcher publishes its bus on the root window; that bus is gone now.
  xprop -root -remove AT_SPI_BUS 2>/dev/null || true
  return $status
}
