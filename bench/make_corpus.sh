#!/usr/bin/env bash
# Makes the screenshots the image-search benchmark searches: windows of GTK 3's example programs
# (Debian's gtk-3-examples) filling a throwaway X display (Xvfb with openbox), captured with the
# program's own capture. Two desktops at 1920x1080 and two at 3840x2160, where some windows are
# drawn at twice the scale, as on a high-density screen.
#
#   bench/make_corpus.sh CORPUS_SHOT OUT_DIR
set -euo pipefail

shot=$1
out=$2
mkdir -p "$out"
work=$(mktemp -d /tmp/sa-corpus-XXXXXX)
. "$(dirname "$0")/../scripts/desktop.sh"
trap 'stop_desktop; rm -rf "$work"' EXIT

# open_window X Y W H SCALE THEME PROGRAM: starts the program and puts its window there.
open_window() {
  local x=$1 y=$2 w=$3 h=$4 scale=$5 theme=$6 program=$7 pid id=""
  NO_AT_BRIDGE=1 GDK_SCALE=$scale GTK_THEME=$theme "$program" >/dev/null 2>&1 &
  pid=$!
  desktop_pids+=("$pid")
  for _ in $(seq 100); do
    id=$(wmctrl -l -p | awk -v pid="$pid" '$3 == pid {print $1; exit}')
    [[ -n $id ]] && break
    sleep 0.1
  done
  [[ -n $id ]] || { echo "make_corpus.sh: no window from $program" >&2; exit 1; }
  wmctrl -i -r "$id" -e "0,$x,$y,$w,$h"
  wmctrl -i -a "$id"
}

# desktop NAME SIZE, then lines of open_window arguments on standard input.
desktop() {
  local name=$1 size=$2 args
  start_desktop "$size" "$work"
  while read -r -a args; do
    [[ ${#args[@]} -gt 0 ]] && open_window "${args[@]}"
  done
  # Time to draw at the final sizes and for openbox to settle the stacking.
  sleep 2
  "$shot" "$out/$name.png"
  stop_desktop
  echo "  $out/$name.png"
}

echo "corpus:"
desktop desk_1080_a 1920x1080 <<'WINDOWS'
1000 300 920 760 1 Adwaita gtk3-demo
0 560 1060 520 1 Adwaita gtk3-icon-browser
1180 0 740 520 1 Adwaita:dark gtk3-widget-factory
0 0 1366 741 1 Adwaita gtk3-widget-factory
WINDOWS
desktop desk_1080_b 1920x1080 <<'WINDOWS'
0 0 1000 1080 1 Adwaita gtk3-demo
900 0 1020 600 1 Adwaita gtk3-icon-browser
560 420 1366 660 1 Adwaita:dark gtk3-widget-factory
WINDOWS
desktop desk_2160_a 3840x2160 <<'WINDOWS'
1800 700 2040 1460 2 Adwaita gtk3-demo
0 1200 1900 960 1 Adwaita gtk3-icon-browser
2600 0 1240 700 1 Adwaita:dark gtk3-widget-factory
0 0 2732 1482 2 Adwaita gtk3-widget-factory
WINDOWS
desktop desk_2160_b 3840x2160 <<'WINDOWS'
0 0 1900 2160 2 Adwaita gtk3-demo
1800 0 2040 1200 2 Adwaita:dark gtk3-icon-browser
1100 900 2732 1260 2 Adwaita:dark gtk3-widget-factory
0 1500 1400 660 1 Adwaita gtk3-widget-factory
WINDOWS
