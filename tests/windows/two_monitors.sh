#!/usr/bin/env bash
# Runs a Windows test program (with its arguments) under Wine on two monitors of an X server of its
# own: Xorg's dummy driver with two outputs, the second left of the primary and 32 px lower, so
# that Windows' coordinates put it at negative x with a strip above it that is on no monitor.
# Xvfb cannot stage this: Wine finds one monitor on it. The monitors go to the tests in
# SA_TEST_MONITORS ("WxH+X+Y ...", the primary first, as Windows places them). Exits 77 (skipped)
# where Xorg or its dummy driver is missing or the server does not start.
set -euo pipefail
skip() {
  echo "two_monitors.sh: skipped: $*" >&2
  exit 77
}
command -v Xorg >/dev/null || skip "no Xorg (xserver-xorg-core)"
command -v xrandr >/dev/null || skip "no xrandr (x11-xserver-utils)"
[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] || skip "no dummy driver (xserver-xorg-video-dummy)"

work=$(mktemp -d)
xorg=
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  if [ -n "$xorg" ]; then
    kill "$xorg" 2>/dev/null || true
    wait "$xorg" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/dummy.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2304 800
  EndSubSection
EndSection
CONF
Xorg -displayfd 3 -config "$work/dummy.conf" -noreset -nolisten tcp -novtswitch -sharevts \
  -logfile "$work/xorg.log" 3>"$work/display" >/dev/null 2>&1 &
xorg=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "Xorg did not start (its log: $(tail -n 3 "$work/xorg.log" 2>/dev/null | tr '\n' ' '))"
export DISPLAY=:$(head -n1 "$work/display")
xrandr --addmode DUMMY1 1024x768
xrandr --fb 2304x800 --output DUMMY1 --mode 1024x768 --pos 0x32 --output DUMMY0 --mode 1280x800 --pos 1024x0 --primary
# A full query makes the server probe its outputs again; Wine asks for the current state only,
# which without it still lists the second output as off in most runs.
xrandr --query >/dev/null
export SA_TEST_MONITORS="1280x800+0+0 1024x768-1024+32"

# A prefix of its own: the other tests' Wine server serves their display.
export WINEPREFIX=$work/prefix
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
timeout 300 wine "$@"
