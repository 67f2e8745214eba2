#!/usr/bin/env bash
# The main job on a virtual desktop: an X display (Xvfb) with a window manager and a stand-in
# messenger window; a copy of the built program with a demo config.json sets its status text.
# Prints the log and a screenshot of the stand-in from before and after the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/desktop.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${DEMO_PACKAGES[@]}"

# The release build in a tree of its own, with the tests for the stand-in messenger.
build=build/demo
cmake --preset release -B "$build" -DSA_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target status_automation status_automation_opencv status_automation_setup \
  standin_messenger --parallel 2 >/dev/null

demo=$(mktemp -d /tmp/status-automation-demo-XXXXXX)
trap stop_desktop EXIT
mkdir -p "$demo/program"
cp "$build/status_automation" "$build/status_automation_opencv.so" "$build/status_automation_setup" "$demo/program/"

start_desktop 1024x640 "$demo"
title="TeamChat — Главное окно"
start_standin "$demo/messenger" "$title"
# The icon by an image, cut from the window with the setup tool as a user would: its area as an
# offset from the window's corner as wmctrl reports it.
cat > "$demo/program/config.json" <<JSON
{"_app": {"proc_name_linux": "standin_messenger", "window_title_linux": "TeamChat"},
 "default": {"icon_position": [1, 1], "status_position": [1, 1], "save_button_position": [1, 1]}}
JSON
read -r icon_x icon_y icon_w icon_h < <(awk -v ox="$inside_x" -v oy="$inside_y" -v wx="$win_x" -v wy="$win_y" \
  '$1 == "icon" {print ox + $2 - wx, oy + $3 - wy, $4, $5}' "$demo/messenger/geometry")
sleep 1  # GTK's transitions settle after the first frames: cut what a user would see
echo "status_automation_setup cut icon $icon_x $icon_y $icon_w $icon_h:"
"$demo/program/status_automation_setup" cut icon "$icon_x" "$icon_y" "$icon_w" "$icon_h" | sed 's/^/  /'
cat > "$demo/program/config.json" <<JSON
{
  "_app": {
    "proc_name_linux": "standin_messenger",
    "window_title_linux": "TeamChat"
  },
  "default": {
    "message": "На связи 🚀 до 18:00",
    "pause": 0,
    "icon_image": "images/icon.png",
    "status_position": $(target_at "$demo/messenger" field),
    "save_button_position": $(target_at "$demo/messenger" save)
  }
}
JSON

shot() { "$build/standin_messenger" --shot "$1" "$((inside_x - 10))" "$((inside_y - 30))" "$((win_w + 20))" "$((win_h + 40))"; }
shot "$demo/before.png"

echo "Display $DISPLAY, program folder: $demo/program"
echo "config.json:"
sed 's/^/  /' "$demo/program/config.json"
echo
# What a user sees before the first run: the setup tool's report and picture (docs/setup-check.png
# in the README is one of these).
echo "status_automation_setup check:"
check_status=0
(cd "$demo" && "$demo/program/status_automation_setup" check --picture "$demo/setup-check.png") | sed 's/^/  /' ||
  check_status=$?
echo "  (exit status $check_status; picture $demo/setup-check.png)"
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
