#!/usr/bin/env bash
# Runs a test program on an accessibility bus of its own: a D-Bus session (dbus-run-session), in
# which the accessibility bus starts on demand, and a throwaway HOME and XDG_CONFIG_HOME, since a
# program may write the desktop's accessibility settings there. NO_AT_BRIDGE, which the other
# desktop tests set, would hide the GTK windows.
#   tests/a11y_session.sh PROGRAM [ARGS...]
set -uo pipefail
home=$(mktemp -d /tmp/sa-a11y-home-XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.config" "$home/runtime"
chmod 700 "$home/runtime"
unset NO_AT_BRIDGE AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
HOME=$home XDG_CONFIG_HOME=$home/.config \
  dbus-run-session -- "$@" 2> >(grep -v -e '^dbus-daemon\[' -e 'SpiRegistry daemon' >&2)
