#!/usr/bin/env bash
# Whole runs with pause 0 against the stand-in on a throwaway desktop: with position targets, the
# wall time beyond the sequence's prescribed waits, whether OpenCV is ever mapped, and the
# resident memory while waiting for a messenger that does not come; with three image targets
# (the icon button, the text field and the save button, cut from the stand-in as a user would)
# at 1920x1080 and 3840x2160, the wall time beyond the same waits. Then the same against real GTK
# programs: a zenity dialog (position targets, and three image targets at both sizes), and a
# window that fills the screen with real busy screenshots (three image targets at both sizes,
# also given per search).
# Usage: bench/whole_run.sh BUILD_DIR [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
runs=${2:-7}
. scripts/desktop.sh
work=$(mktemp -d /tmp/sa-whole-run-XXXXXX)
trap 'stop_desktop; rm -rf "$work"' EXIT
start_desktop 1280x800 "$work"
title="TeamChat — Главное окно"
start_standin "$work/messenger" "$title"
mkdir -p "$work/program"
cp "$build/status_automation" "$build/status_automation_opencv.so" "$work/program/"

config() {  # config PROCESS_NAME
  cat > "$work/program/config.json" <<JSON
{"_app": {"proc_name_linux": "$1", "window_title_linux": "TeamChat"},
 "default": {"message": "На связи", "pause": 0,
   "icon_position": $(target_at "$work/messenger" icon),
   "status_position": $(target_at "$work/messenger" field),
   "save_button_position": $(target_at "$work/messenger" save)}}
JSON
}

# The waits a full run must spend when each target is found at once, as the program names them.
prescribed_ms=$("$build/sequence_waits")
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# timed_runs: runs the program $runs times into `times` (wall ms), each one checked in its log.
timed_runs() {
  times=()
  for _ in $(seq "$runs"); do
    start=${EPOCHREALTIME/./}
    "$work/program/status_automation" >/dev/null
    end=${EPOCHREALTIME/./}
    grep -q "Статус установлен" "$work/program/status_automation.log" ||
      { echo "run failed:"; cat "$work/program/status_automation.log"; exit 1; }
    times+=("$(( (end - start) / 1000 ))")
  done
}

config standin_messenger
timed_runs
# Separate runs watch the mappings: the sampling itself costs the timed runs tens of ms.
opencv_maps=0
for _ in 1 2 3; do
  "$work/program/status_automation" >/dev/null &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    n=$(grep -c opencv "/proc/$pid/maps" 2>/dev/null || true)
    [ "${n:-0}" -gt "$opencv_maps" ] && opencv_maps=$n
    sleep 0.02
  done
  wait "$pid"
done
median=$(median "${times[@]}")
echo "whole position run, wall ms (${runs} runs): ${times[*]}"
echo "whole position run: median ${median} ms, beyond the prescribed waits: $((median - prescribed_ms)) ms"
echo "OpenCV mappings seen during position runs: ${opencv_maps}"

config never-started-messenger
"$work/program/status_automation" >/dev/null &
pid=$!
# Read after three scans of the process table (one every 2 s): what the wait itself keeps.
sleep 4.5
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
libs=$(awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u | wc -l)
opencv=$(grep -c opencv "/proc/$pid/maps" || true)
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "waiting with a position profile: VmRSS ${rss} kB ($(awk -v k="$rss" 'BEGIN {printf "%.2f", k / 1024}') MiB), ${libs} shared objects mapped, OpenCV mappings ${opencv}"

# The stand-in alone on a plain desktop of each size; the templates are PNG files, as users cut them.
# A COMMAND given after SIZE runs once the desktop is up, before the stand-in (the busy stage's).
stage="plain"
image_run() {  # image_run SIZE [COMMAND...]
  local size=$1
  shift
  stop_desktop
  start_desktop "$size" "$work"
  [[ $# -eq 0 ]] || "$@"
  rm -rf "$work/messenger"
  start_standin "$work/messenger" "$title"
  mkdir -p "$work/program/images"
  # GTK's transitions settle after the first frames; cut what a user would see.
  sleep 1
  local name
  for name in icon field save; do
    read -r x y w h < <(awk -v n="$name" -v ox="$inside_x" -v oy="$inside_y" \
      '$1 == n {print ox + $2, oy + $3, $4, $5}' "$work/messenger/geometry")
    "$build/standin_messenger" --shot "$work/program/images/$name.png" "$x" "$y" "$w" "$h"
  done
  # The stand-in's own text as the message, so that the field looks the same at every run.
  cat > "$work/program/config.json" <<JSON
{"_app": {"proc_name_linux": "standin_messenger", "window_title_linux": "TeamChat"},
 "default": {"message": "Старый статус", "pause": 0, "icon_image": "images/icon.png",
   "status_image": "images/field.png", "save_button_image": "images/save.png"}}
JSON
  timed_runs
  median=$(median "${times[@]}")
  echo "whole image run at $size, $stage desktop, wall ms (${runs} runs): ${times[*]}"
  echo "whole image run at $size, $stage desktop: median ${median} ms, beyond the prescribed waits: $((median - prescribed_ms)) ms"
}
image_run 1920x1080
image_run 3840x2160

# --- busy desktop stage ---------------------------------------------------------------------
# The same runs over a desktop as busy as a real one: the root window full of screenshots of real
# programs (the committed widget-factory screenshots, some turned round), so that the search
# meets detail everywhere, not a plain background around one window.
busy_image_runs() {
  stage="busy"
  local size
  for size in 1920x1080 3840x2160; do
    image_run "$size" "$build/bench/backdrop" tests/fixtures/widget-factory-light.png \
      tests/fixtures/widget-factory-dark.png
  done
  stage="plain"
}
busy_image_runs
# --- end of the busy desktop stage ------------------------------------------------------------

# --- zenity and full-screen stages ----------------------------------------------------------
# Real GTK programs as the messenger, on a plain desktop of each size.
# zenity: its entry dialog, a new one for each run (its OK ends it, printing the entry's text,
# which must be the run's message). The position run clicks its label (as the icon), its entry
# and its OK button where its accessibility tree puts them; the image runs look for the same
# three, cut from the dialog.
# A full-screen busy window: the messenger's window fills the screen (maximised, as many users
# keep it) and shows real busy screenshots, bench/busy_viewer.py showing the widget-factory
# screenshots scaled to its height. Three templates are cut from distinct controls in different
# parts of the screen, as a user would cut them: "NAME PICTURE x y width height" in the
# screenshot's own pixels (picture 0 light, 1 dark).
fullscreen_templates=(
  "icon 0 16 62 130 32"   # the selected combo box entry, top left
  "field 0 17 597 240 36" # the notebook's tabs, bottom left
  "save 1 1088 86 150 46" # two rows of the tree view, top right
)
. bench/zenity.sh
zenity_config=$work/zenity-config
zenity_settings "$zenity_config"
zenity_message="На связи"

# checked_runs BEFORE AFTER: as timed_runs, with BEFORE run ahead of each run (not timed) and
# AFTER behind it, which fails the stage with its reason.
checked_runs() {
  times=()
  for _ in $(seq "$runs"); do
    "$1"
    start=${EPOCHREALTIME/./}
    "$work/program/status_automation" >/dev/null
    end=${EPOCHREALTIME/./}
    grep -q "Статус установлен" "$work/program/status_automation.log" ||
      { echo "run failed:"; cat "$work/program/status_automation.log"; exit 1; }
    "$2" || { echo "run failed:"; cat "$work/program/status_automation.log"; exit 1; }
    times+=("$(( (end - start) / 1000 ))")
  done
}

# A new dialog of the measured size, the pointer away from it (a button under the pointer is
# drawn lit, and the templates were cut without).
open_zenity() {
  xdotool mousemove 100 100
  NO_AT_BRIDGE=1 XDG_CONFIG_HOME=$zenity_config start_zenity "$work/zenity-out" "${zenity_entry[@]}"
  [[ ${zenity_window#* * } == "$zenity_size" ]] ||
    { echo "the dialog opened as $zenity_window, not of the measured size $zenity_size"; exit 1; }
}
zenity_check() { zenity_saved "$work/zenity-out" "$zenity_message"; }
# zenity_control NAME: the control's place in the dialog, "x y width height" from the corner of
# the window as wmctrl reports it (the dialog opens at the centre of each screen; inside it the
# controls stay where they were measured).
zenity_control() {
  awk -v n="$1" '$1 == "window" {wx = $2; wy = $3} $1 == n {c = $2 " " $3 " " $4 " " $5}
    END {split(c, a, " "); print a[1] - wx, a[2] - wy, a[3], a[4]}' "$work/zenity-geometry"
}

zenity_position_run() {
  local icon field save name x y w h
  # Offsets of the centres, as target_at gives the stand-in's.
  for name in icon field save; do
    read -r x y w h < <(zenity_control "$name")
    printf -v "$name" '[%d, %d]' $((x + w / 2)) $((y + h / 2))
  done
  cat > "$work/program/config.json" <<JSON
{"_app": {"proc_name_linux": "zenity", "window_title_linux": "TeamChat"},
 "default": {"message": "$zenity_message", "pause": 0, "icon_position": $icon,
   "status_position": $field, "save_button_position": $save}}
JSON
  checked_runs open_zenity zenity_check
  median=$(median "${times[@]}")
  echo "whole position run, zenity dialog, wall ms (${runs} runs): ${times[*]}"
  echo "whole position run, zenity dialog: median ${median} ms, beyond the prescribed waits: $((median - prescribed_ms)) ms"
}

zenity_image_run() {  # zenity_image_run SIZE
  rm -rf "$work/program/images"
  mkdir -p "$work/program/images"
  open_zenity
  local name x y w h wx wy
  read -r wx wy _ <<<"$zenity_window"
  for name in icon field save; do
    read -r x y w h < <(zenity_control "$name")
    "$build/standin_messenger" --shot "$work/program/images/$name.png" $((wx + x)) $((wy + y)) "$w" "$h"
  done
  kill "$zenity_pid"
  wait "$zenity_pid" 2>/dev/null || true
  cat > "$work/program/config.json" <<JSON
{"_app": {"proc_name_linux": "zenity", "window_title_linux": "TeamChat"},
 "default": {"message": "$zenity_message", "pause": 0, "icon_image": "images/icon.png",
   "status_image": "images/field.png", "save_button_image": "images/save.png"}}
JSON
  checked_runs open_zenity zenity_check
  median=$(median "${times[@]}")
  echo "whole image run at $1, zenity dialog, wall ms (${runs} runs): ${times[*]}"
  echo "whole image run at $1, zenity dialog: median ${median} ms, beyond the prescribed waits: $((median - prescribed_ms)) ms"
}

# The viewer records every button press: each run's three clicks must land on the cut centres,
# in the sequence's order.
viewer_clear() { rm -f "$work/viewer/clicks"; }
viewer_check() {
  local got
  got=$(cat "$work/viewer/clicks" 2>/dev/null || true)
  awk -v got="$got" 'BEGIN {n = split(got, g, "\n")}
    {c[NR] = $0}
    END {
      if (n != NR) {gsub("\n", ", ", got); printf "the viewer saw %d clicks, not %d: %s\n", n, NR, got; exit 1}
      for (i = 1; i <= NR; i++) {
        split(c[i], e, " "); split(g[i], p, " ")
        if ((p[1] - e[2]) ^ 2 > 9 || (p[2] - e[3]) ^ 2 > 9) {
          printf "click %d (%s) at %s, not within 3 px of %s, %s\n", i, e[1], g[i], e[2], e[3]; exit 1
        }
      }
    }' "$work/viewer/centres"
}

fullscreen_run() {  # fullscreen_run SIZE
  rm -rf "$work/viewer" "$work/program/images"
  mkdir -p "$work/viewer" "$work/program/images"
  NO_AT_BRIDGE=1 /usr/bin/python3 bench/busy_viewer.py "$work/viewer" "$title" \
    tests/fixtures/widget-factory-light.png tests/fixtures/widget-factory-dark.png >/dev/null 2>&1 &
  desktop_pids+=($!)
  for _ in $(seq 200); do grep -q ready "$work/viewer/geometry" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$work/viewer/geometry" 2>/dev/null || { echo "the viewer did not show within 20 s"; exit 1; }
  sleep 0.3
  xdotool mousemove 100 100
  : >"$work/viewer/centres"
  local entry name picture x y w h
  for entry in "${fullscreen_templates[@]}"; do
    read -r name picture x y w h <<<"$entry"
    # The screenshot's pixels to the screen's, by the viewer's own placement of it.
    read -r x y w h < <(awk -v i="$picture" -v x="$x" -v y="$y" -v w="$w" -v h="$h" \
      '$1 == "picture" && $2 == i {printf "%d %d %d %d\n", $3 + (x - $6) * $5 + 0.5, $4 + y * $5 + 0.5, w * $5 + 0.5, h * $5 + 0.5}' \
      "$work/viewer/geometry")
    "$build/standin_messenger" --shot "$work/program/images/$name.png" "$x" "$y" "$w" "$h"
    echo "$name $((x + w / 2)) $((y + h / 2))" >>"$work/viewer/centres"
  done
  cat > "$work/program/config.json" <<JSON
{"_app": {"proc_name_linux": "busy_viewer", "window_title_linux": "TeamChat"},
 "default": {"message": "На связи", "pause": 0, "icon_image": "images/icon.png",
   "status_image": "images/field.png", "save_button_image": "images/save.png"}}
JSON
  checked_runs viewer_clear viewer_check
  median=$(median "${times[@]}")
  local beyond=$((median - prescribed_ms))
  echo "whole image run at $1, full-screen busy window, wall ms (${runs} runs): ${times[*]}"
  echo "whole image run at $1, full-screen busy window: median ${median} ms, beyond the prescribed waits: ${beyond} ms, per search (over three): $((beyond / 3)) ms"
}

for size in 1920x1080 3840x2160; do
  stop_desktop
  start_desktop "$size" "$work"
  if [[ $size == 1920x1080 ]]; then
    zenity_geometry "$work/zenity-geometry" "$zenity_config"
    zenity_size=$(awk '$1 == "window" {print $4, $5}' "$work/zenity-geometry")
    zenity_position_run
  fi
  zenity_image_run "$size"
  fullscreen_run "$size"
done
# --- end of the zenity and full-screen stages -------------------------------------------------
