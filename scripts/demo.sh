#!/usr/bin/env bash
# The main job on a virtual desktop: an X display (Xvfb) with a window manager and a stand-in
# messenger window whose controls show in the accessibility tree. The setup tool's `learn` watches
# one status change made by hand (clicks and a paste played with xdotool and xclip) and writes the
# profile; a copy of the built program then sets the status with it in a restarted stand-in.
# Prints learn's report, check's, the log and a screenshot of the stand-in from before and after
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ ${1:-} != --in-session ]]; then
  . scripts/packages.sh
  install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DEMO_PACKAGES[@]}"
  # The release build in a tree of its own, with the tests for the stand-in messenger.
  build=build/demo
  cmake --preset release -B "$build" -DSA_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" --target status_automation status_automation_opencv status_automation_atspi \
    status_automation_setup standin_messenger --parallel 2 >/dev/null
  # The accessibility bus comes with a D-Bus session of the demo's own, and a throwaway HOME and
  # XDG_CONFIG_HOME, where a program may write the desktop's accessibility settings (as
  # tests/a11y_session.sh runs the tests).
  home=$(mktemp -d /tmp/status-automation-demo-home-XXXXXX)
  trap 'rm -rf "$home"' EXIT
  mkdir -p "$home/.config"
  unset NO_AT_BRIDGE AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
  # The registry, started by the session's bus, greets on its standard output.
  HOME=$home XDG_CONFIG_HOME=$home/.config dbus-run-session -- bash "$0" --in-session \
    2> >(grep --line-buffered -v -e '^dbus-daemon\[' -e 'SpiRegistry daemon' >&2) | { grep -v 'SpiRegistry daemon' || true; }
  exit "${PIPESTATUS[0]}"
fi

. scripts/desktop.sh
build=build/demo
demo=$(mktemp -d /tmp/status-automation-demo-XXXXXX)
trap stop_desktop EXIT
mkdir -p "$demo/program"
cp "$build/status_automation" "$build/status_automation_opencv.so" "$build/status_automation_atspi.so" \
  "$build/status_automation_setup" "$demo/program/"
setup=$demo/program/status_automation_setup

start_desktop 1024x640 "$demo"
# Published on the display as a desktop session's bus launcher does: toolkits look for it there.
bus=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress)
bus=${bus#*\'}
bus=${bus%\'*}
xprop -root -f AT_SPI_BUS 8s -set AT_SPI_BUS "$bus"

title="TeamChat — Главное окно"
message="На связи 🚀 до 18:00"
# The stand-in joins the tree a moment after its window shows: the tree lists its save button then.
wait_for_tree() {
  local _ tree
  for _ in $(seq 100); do
    tree=$("$setup" tree --process teamchat --window TeamChat 2>&1) || true
    [[ $tree == *'"Save"'* ]] && return 0
    sleep 0.1
  done
  echo "demo.sh: the stand-in's controls did not show in the accessibility tree:" >&2
  printf '%s\n' "$tree" >&2
}
# The stand-in under a process name of its own, in the tree: another program's stand-in on the
# machine (a benchmark's, a test's) is not the demo's messenger.
ln -s "$PWD/$build/standin_messenger" "$demo/teamchat"
start_messenger() {
  mkdir -p "$demo/messenger"
  "$demo/teamchat" "$demo/messenger" "$title" >/dev/null 2>&1 &
  desktop_pids+=($!)
  for _ in $(seq 100); do grep -q ready "$demo/messenger/geometry" 2>/dev/null && break; sleep 0.1; done
  read -r win_x win_y win_w win_h < <(wmctrl -l -G | grep -F "$title" | awk '{print $3, $4, $5, $6}')
  read -r inside_x inside_y < <(awk '$1 == "window" {print $2, $3}' "$demo/messenger/geometry")
}
start_messenger
# The messenger and the block; learn fills in the three controls and the message.
cat > "$demo/program/config.json" <<JSON
{
  "_app": {
    "proc_name_linux": "teamchat",
    "window_title_linux": "TeamChat"
  },
  "default": {
    "message": "$message",
    "pause": 0
  }
}
JSON
wait_for_tree

# centre NAME: a control's centre on the screen.
centre() {
  awk -v n="$1" -v ox="$inside_x" -v oy="$inside_y" '$1 == n {printf "%d %d\n", ox + $2 + $4 / 2, oy + $3 + $5 / 2}' \
    "$demo/messenger/geometry"
}
click() { xdotool mousemove "$1" "$2" click 1; }

echo "Display $DISPLAY, program folder: $demo/program"
echo "config.json before learn:"
sed 's/^/  /' "$demo/program/config.json"
echo
echo "status_automation_setup learn --seconds 30, while the user sets the status by hand:"
(cd "$demo/program" && "$setup" learn --seconds 30) >"$demo/learn.out" 2>&1 &
learn_pid=$!
for _ in $(seq 200); do grep -q 'Watching for' "$demo/learn.out" && break; sleep 0.1; done
# The user's status change: the icon, the field, the text pasted over the old one, the save.
read -r x y < <(centre icon)
click "$x" "$y"
sleep 0.7
read -r x y < <(centre field)
click "$x" "$y"
sleep 0.5
printf "%s" "$message" | xclip -selection clipboard >/dev/null 2>&1
xdotool key ctrl+a ctrl+v
sleep 0.8
read -r x y < <(centre save)
click "$x" "$y"
saved_at=${EPOCHREALTIME/./}
learn_status=0
wait "$learn_pid" || learn_status=$?
learn_ms=$(((${EPOCHREALTIME/./} - saved_at) / 1000))
sed 's/^/  /' "$demo/learn.out"
echo "  (exit status $learn_status, done ${learn_ms} ms after the save press; the stand-in saved: $(cat "$demo/messenger/saved" 2>/dev/null || echo '(nothing)'))"
echo

# A fresh stand-in with its old status again, so that the run's save is one of its own.
kill "${desktop_pids[-1]}"
wait "${desktop_pids[-1]}" 2>/dev/null || true
unset 'desktop_pids[-1]'
rm -rf "$demo/messenger"
start_messenger
wait_for_tree

shot() { "$build/standin_messenger" --shot "$1" "$((inside_x - 10))" "$((inside_y - 30))" "$((win_w + 20))" "$((win_h + 40))"; }
shot "$demo/before.png"

echo "config.json as learn wrote it:"
sed 's/^/  /' "$demo/program/config.json"
echo
# What a user sees before the first run: the setup tool's report and picture (docs/setup-check.png
# in the README is one of these).
echo "status_automation_setup check:"
check_status=0
check_started=${EPOCHREALTIME/./}
(cd "$demo" && "$setup" check --picture "$demo/setup-check.png") | sed 's/^/  /' || check_status=$?
check_ms=$(((${EPOCHREALTIME/./} - check_started) / 1000))
echo "  (exit status $check_status in ${check_ms} ms; picture $demo/setup-check.png)"
echo
status=0
(cd / && "$demo/program/status_automation") || status=$?
echo "Exit status: $status"
echo "Log ($demo/program/status_automation.log):"
sed 's/^/  /' "$demo/program/status_automation.log"
shot "$demo/after.png"
echo "Saved by the stand-in: $(cat "$demo/messenger/saved" 2>/dev/null || echo '(nothing)')"
echo "Screenshots: $demo/before.png $demo/after.png"
exit "$status"
