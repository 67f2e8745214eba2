#!/usr/bin/env bash
# The Windows build's tests: cross-builds with mingw-w64 and runs the tests under Wine, on an X
# display of their own and with a fresh Wine prefix. Called by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/desktop.sh
install_packages "${WINDOWS_PACKAGES[@]}"

# OpenCV for mingw-w64: built once per machine (minutes), afterwards only looked up.
opencv_dir=$(bash scripts/opencv_mingw.sh)
cmake --preset windows -DSA_OPENCV_MINGW_DIR="$opencv_dir" >/dev/null
cmake --build --preset windows --parallel 2

work=$(mktemp -d)
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -z "${SA_TEST_OWN_WINEPREFIX_DIR:-}" ] || WINEPREFIX=$SA_TEST_OWN_WINEPREFIX_DIR wineserver -k 2>/dev/null || true
  stop_desktop
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all
# A second prefix for the tests that change a prefix's settings (its DPI): tests/windows/own_prefix.sh.
export SA_TEST_OWN_WINEPREFIX_DIR=$work/wineprefix-own
# No Mono or Gecko: the tests need neither, and their installers would ask with a dialog.
export WINEDLLOVERRIDES="mscoree,mshtml="
# What the tests compare with, known from outside the programs under test: the display's size
# and the addresses this machine's interfaces have.
export SA_TEST_SCREEN_SIZE=1280x800
SA_TEST_IPV4_ADDRESSES=$(ip -4 -o address show | awk '{sub("/.*", "", $4); print $4}' | tr '\n' ' ')
export SA_TEST_IPV4_ADDRESSES
start_desktop "$SA_TEST_SCREEN_SIZE" "$work"
# The server and Wine's own services are started here, persistent, so that no test's Wine
# process starts them and hands them its output pipes (CTest would wait for them to close).
for prefix in "$WINEPREFIX" "$SA_TEST_OWN_WINEPREFIX_DIR"; do
  mkdir -p "$prefix"
  WINEPREFIX=$prefix wineserver -p
  WINEPREFIX=$prefix wineboot -i >/dev/null 2>&1
done
ctest --preset windows --parallel 2
