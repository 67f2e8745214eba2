#!/usr/bin/env bash
# A real run in a temporary program folder: a copy of the built program with a sample
# config.json, and a stand-in messenger process for it to wait for.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}" iproute2

cmake --preset release -DSA_BUILD_TESTS=OFF -DSA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build --preset release --target status_automation --parallel 2 >/dev/null

demo=$(mktemp -d /tmp/status-automation-demo-XXXXXX)
messenger_pid=""
cleanup() {
  [ -n "$messenger_pid" ] && kill "$messenger_pid" 2>/dev/null
  rm -rf "$demo/bin"
}
trap cleanup EXIT
mkdir -p "$demo/program" "$demo/bin"
cp build/release/status_automation "$demo/program/"

# This machine's first network, as the program sees it, gets a profile of its own.
prefix=$(ip -4 -o addr show | awk '{split($4, a, "/"); print a[1]}' | grep -v '^127\.' | head -n1 | cut -d. -f1-3)
prefix=${prefix:-192.0.2}
cat > "$demo/program/config.json" <<JSON
{
  "_app": {
    "proc_name_linux": "teamchat-desktop-client",
    "window_title_linux": "TeamChat",
    "icon_position": [24, 24],
    "status_position_rel": [0.5, 0.2],
    "save_button_position_rel": [0.9, 0.9]
  },
  "$prefix": {"message": "В офисе", "pause": 1},
  "default": {"message": "Работаю из дома", "pause": 1}
}
JSON

# The messenger stands in as a process with a long name, started a little after the program.
ln -s "$(command -v sleep)" "$demo/bin/teamchat-desktop-client"
(sleep 2; exec "$demo/bin/teamchat-desktop-client" 60) &
messenger_pid=$!

echo "Program folder: $demo/program"
echo "config.json:"
sed 's/^/  /' "$demo/program/config.json"
echo
cd /
status=0
"$demo/program/status_automation" || status=$?
echo "Exit status: $status"
echo "Log ($demo/program/status_automation.log):"
sed 's/^/  /' "$demo/program/status_automation.log"
