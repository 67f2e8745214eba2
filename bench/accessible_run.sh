#!/usr/bin/env bash
# Whole runs with pause 0 against the stand-in, its three controls given by their accessible
# names, on a throwaway desktop and accessibility bus: the wall time beyond the sequence's
# prescribed waits, and the waiting program's footprint with that profile (neither GLib nor
# the accessibility module may be mapped while it waits).
# Usage: bench/accessible_run.sh BUILD_DIR [RUNS]
# Both ways of acting are timed: by input, and through the tree without input; against the
# stand-in, then against a real GTK program (a zenity dialog).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
runs=${2:-7}
# A session bus of its own, in a home of its own: nothing of the user's settings is read or written.
if [[ -z ${SA_ACCESSIBLE_BUS:-} ]]; then
  home=$(mktemp -d /tmp/sa-a11y-home-XXXXXX)
  trap 'rm -rf "$home"' EXIT
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
    XDG_RUNTIME_DIR=$home SA_ACCESSIBLE_BUS=1 dbus-run-session -- bash "$0" "$@"
  exit
fi
. scripts/desktop.sh
work=$(mktemp -d /tmp/sa-accessible-run-XXXXXX)
trap 'stop_desktop; rm -rf "$work"' EXIT
start_desktop 1920x1080 "$work"
title="TeamChat — Главное окно"
standin_accessible=1 start_standin "$work/messenger" "$title"
mkdir -p "$work/program"
cp "$build/status_automation" "$build/status_automation_atspi.so" "$work/program/"

config() {  # config PROCESS_NAME [ACT_WITHOUT_INPUT]
  cat > "$work/program/config.json" <<JSON
{"_app": {"proc_name_linux": "$1", "window_title_linux": "TeamChat"},
 "default": {"message": "На связи", "pause": 0, "act_without_input": ${2:-false},
   "icon_accessible": {"role": "button", "name": "Set a status"},
   "status_accessible": {"role": "text", "name": "Status"},
   "save_button_accessible": {"name": "Save", "id": "save-button"}}}
JSON
}

prescribed_ms=$("$build/sequence_waits")
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# check_run_log: ends the benchmark unless the last run set the status the whole way by its targets.
check_run_log() {
  grep -q "Статус установлен" "$work/program/status_automation.log" ||
    { echo "run failed:"; cat "$work/program/status_automation.log"; exit 1; }
  if grep -q WARNING "$work/program/status_automation.log"; then
    echo "run fell back:"; cat "$work/program/status_automation.log"; exit 1
  fi
}

whole_runs() {  # whole_runs LABEL ACT_WITHOUT_INPUT PRESCRIBED_MS
  config standin_messenger "$2"
  local times=() start end median
  for _ in $(seq "$runs"); do
    start=${EPOCHREALTIME/./}
    "$work/program/status_automation" >/dev/null
    end=${EPOCHREALTIME/./}
    check_run_log
    times+=("$(( (end - start) / 1000 ))")
  done
  median=$(median "${times[@]}")
  echo "$1, wall ms (${runs} runs): ${times[*]}"
  echo "$1: median ${median} ms, beyond the prescribed waits ($3 ms): $((median - $3)) ms"
}
whole_runs "whole accessible run" false "$prescribed_ms"
# Through the tree's own actions: no activation, no input, no clipboard, so neither the
# activation's wait nor the pauses after input.
whole_runs "whole run without input" true "$("$build/sequence_waits" --without-input)"
# The same over a desktop as busy as a real one (screenshots of real programs on the root
# window), as the image runs' busy stage has it.
"$build/bench/backdrop" tests/fixtures/widget-factory-light.png tests/fixtures/widget-factory-dark.png
whole_runs "whole accessible run, busy desktop" false "$prescribed_ms"
whole_runs "whole run without input, busy desktop" true "$("$build/sequence_waits" --without-input)"

config never-started-messenger
"$work/program/status_automation" >/dev/null &
pid=$!
# Read after three scans of the process table (one every 2 s): what the wait itself keeps.
sleep 4.5
rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
glib=$(grep -c -E 'libglib|libgobject|libgio|libatspi|status_automation_atspi' "/proc/$pid/maps" || true)
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "waiting with an accessible profile: VmRSS ${rss} kB ($(awk -v k="$rss" 'BEGIN {printf "%.2f", k / 1024}') MiB), GLib or accessibility mappings ${glib}"

# --- zenity stage ---------------------------------------------------------------------------
# The same three targets in a real GTK program: zenity's forms dialog, a new one for each run,
# by input and without input. Its list's column header is the icon, its entry the field, its OK
# the save button, which ends it printing the entry's text: that must be the run's message.
. bench/zenity.sh
zenity_config=$work/zenity-config
zenity_settings "$zenity_config"
zenity_runs() {  # zenity_runs LABEL ACT_WITHOUT_INPUT PRESCRIBED_MS
  cat > "$work/program/config.json" <<JSON
{"_app": {"proc_name_linux": "zenity", "window_title_linux": "TeamChat"},
 "default": {"message": "На связи", "pause": 0, "act_without_input": $2,
   "icon_accessible": {"name": "Обычный"},
   "status_accessible": {"role": "text", "index": 0},
   "save_button_accessible": {"role": "button", "name": "OK"}}}
JSON
  local times=() start end median
  for _ in $(seq "$runs"); do
    xdotool mousemove 100 100
    XDG_CONFIG_HOME=$zenity_config start_zenity "$work/zenity-out" "${zenity_forms[@]}"
    # Timed once the dialog is in the tree, as a messenger that has been running for a while.
    /usr/bin/python3 bench/control_extents.py zenity icon "table cell" "Обычный" \
      field text "" save "push button" OK >/dev/null
    start=${EPOCHREALTIME/./}
    "$work/program/status_automation" >/dev/null
    end=${EPOCHREALTIME/./}
    check_run_log
    zenity_saved "$work/zenity-out" "На связи" || { cat "$work/program/status_automation.log"; exit 1; }
    times+=("$(( (end - start) / 1000 ))")
  done
  median=$(median "${times[@]}")
  echo "$1, wall ms (${runs} runs): ${times[*]}"
  echo "$1: median ${median} ms, beyond the prescribed waits ($3 ms): $((median - $3)) ms"
}
zenity_runs "whole accessible run, zenity dialog" false "$prescribed_ms"
zenity_runs "whole run without input, zenity dialog" true "$("$build/sequence_waits" --without-input)"
# --- end of the zenity stage ------------------------------------------------------------------
