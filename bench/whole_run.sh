#!/usr/bin/env bash
# Whole runs with pause 0 against the stand-in on a throwaway desktop: with position targets, the
# wall time beyond the sequence's prescribed waits, whether OpenCV is ever mapped, and the
# resident memory while waiting for a messenger that does not come; with three image targets
# (the icon button, the text field and the save button, cut from the stand-in as a user would)
# at 1920x1080 and 3840x2160, the wall time beyond the same waits.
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
sleep 1.5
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
