#!/usr/bin/env bash
# Whole runs with position targets and pause 0 against the stand-in on a throwaway desktop:
# the wall time beyond the sequence's prescribed waits, whether OpenCV is ever mapped, and the
# resident memory while waiting for a messenger that does not come.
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

# The waits a full position run must spend: activation 0.3, explicit 0.7 + 0.4 + 0.5 + 3 x 0.3,
# six input pauses of 0.15.
prescribed=3.7
config standin_messenger
times=()
for _ in $(seq "$runs"); do
  start=${EPOCHREALTIME/./}
  "$work/program/status_automation" >/dev/null
  end=${EPOCHREALTIME/./}
  grep -q "Статус установлен" "$work/program/status_automation.log" || { echo "run failed:"; cat "$work/program/status_automation.log"; exit 1; }
  times+=("$(( (end - start) / 1000 ))")
done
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
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "whole position run, wall ms (${runs} runs): ${times[*]}"
echo "whole position run: median ${median} ms, beyond the prescribed ${prescribed} s: $((median - 3700)) ms"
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
