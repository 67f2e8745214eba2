#!/usr/bin/env bash
# One lookup in the accessibility tree (accessible_lookup_bench), against the GTK stand-in, the
# GTK 4 stand-in and gtk3-widget-factory, on a throwaway desktop and accessibility bus of their own. The bus is
# started before the windows, as a desktop session does before any program.
# Usage: bench/accessible_lookup.sh BUILD_DIR [BENCHMARK OPTIONS...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
shift
# A session bus of its own, in a home of its own: nothing of the user's settings is read or written.
if [[ -z ${SA_ACCESSIBLE_BUS:-} ]]; then
  home=$(mktemp -d /tmp/sa-a11y-home-XXXXXX)
  trap 'rm -rf "$home"' EXIT
  unset NO_AT_BRIDGE AT_SPI_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
    XDG_RUNTIME_DIR=$home SA_ACCESSIBLE_BUS=1 dbus-run-session -- bash "$0" "$build" "$@" \
    2> >(grep -v -e '^dbus-daemon\[' -e 'SpiRegistry daemon' >&2)
  exit
fi
command -v gtk3-widget-factory >/dev/null ||
  { echo "accessible_lookup.sh: gtk3-widget-factory is missing (apt-get install gtk-3-examples)" >&2; exit 1; }
. scripts/desktop.sh
work=$(mktemp -d /tmp/sa-accessible-lookup-XXXXXX)
trap 'stop_desktop; rm -rf "$work"' EXIT
start_desktop 1920x1080 "$work"
# The accessibility bus, published on the display as its launcher does in a desktop session.
address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress |
  sed -E "s/^\('(.*)',\)$/\1/")
xprop -root -f AT_SPI_BUS 8s -set AT_SPI_BUS "$address"
title="TeamChat — Главное окно"
standin_accessible=1 start_standin "$work/messenger" "$title"
standin_pid=${desktop_pids[-1]}
mkdir -p "$work/gtk4"
gtk4_title="TeamChat — GTK 4"
/usr/bin/python3 tests/standin/gtk4_standin.py "$work/gtk4" "$gtk4_title" >/dev/null 2>&1 &
desktop_pids+=($!)
gtk4_pid=$!
gtk3-widget-factory >/dev/null 2>&1 &
desktop_pids+=($!)
factory_pid=$!
for _ in $(seq 100); do wmctrl -l | grep -q "Widget Factory" && break; sleep 0.1; done
uptime
SA_BENCH_STANDIN="$standin_pid $title" SA_BENCH_GTK4="$gtk4_pid $gtk4_title" SA_BENCH_FACTORY="$factory_pid Widget Factory" \
  "$build/accessible_lookup_bench" "$@"
