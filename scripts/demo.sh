#!/usr/bin/env bash
# The main job on a virtual desktop: an X display (Xvfb) with a window manager and a stand-in
# messenger window; a copy of the built program with a demo config.json sets its status text.
# Prints the log and a screenshot of the stand-in from before and after the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/desktop.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"

cmake --preset release -DSA_BUILD_TESTS=ON -DSA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build --preset release --target status_automation status_automation_opencv standin_messenger \
  --parallel 2 >/dev/null
build=build/release

demo=$(mktemp -d /tmp/status-automation-demo-XXXXXX)
trap stop_desktop EXIT
mkdir -p "$demo/program"
cp "$build/status_automation" "$build/status_automation_opencv.so" "$demo/program/"

start_desktop 1024x640 "$demo"
title="TeamChat — Главное окно"
start_standin "$demo/messenger" "$title"
cat > "$demo/program/config.json" <<JSON
{
  "_app": {
    "proc_name_linux": "standin_messenger",
    "window_title_linux": "TeamChat"
  },
  "default": {
    "message": "На связи 🚀 до 18:00",
    "pause": 0,
    "icon_position": $(target_at "$demo/messenger" icon),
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
status=0
(cd / && "$demo/program/status_automation") || status=$?
echo "Exit status: $status"
echo "Log ($demo/program/status_automation.log):"
sed 's/^/  /' "$demo/program/status_automation.log"
shot "$demo/after.png"
echo "Saved by the stand-in: $(cat "$demo/messenger/saved" 2>/dev/null || echo '(nothing)')"
echo "Screenshots: $demo/before.png $demo/after.png"
exit "$status"
