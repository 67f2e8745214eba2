#!/usr/bin/env bash
# The release archives as a user gets them: each is unpacked into a folder whose name has a space
# and Cyrillic letters, and a whole run from there sets the stand-in's status (the GTK one on
# Linux, the Win32 one under Wine). Run by scripts/test.sh after scripts/package.sh; the stand-ins
# come from the test builds (build/debug, build/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/desktop.sh
version=$(sed -n 's/^project(status_automation VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d /tmp/sa-package-XXXXXX)
cleanup() {
  wineserver -k 2>/dev/null || true
  stop_desktop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package_test: $*" >&2; exit 1; }
title="TeamChat — Главное окно"

echo "== the Linux archive"
folder="$work/Папка с программой"
mkdir -p "$folder"
tar -xzf "dist/status_automation-$version-linux-x86_64.tar.gz" -C "$folder" --strip-components=1
[ "$("$folder/status_automation_setup" --version)" = "status_automation_setup $version" ] || fail "no version"
/usr/bin/python3 - "$folder" <<'PY' || fail "config.example.json does not validate"
import json, sys, jsonschema
folder = sys.argv[1]
schema = json.load(open(f"{folder}/config.schema.json", encoding="utf-8"))
jsonschema.Draft202012Validator(schema).validate(json.load(open(f"{folder}/config.example.json", encoding="utf-8")))
PY
build=build/debug
start_desktop 1280x800 "$work"
start_standin "$work/messenger" "$title"
cat >"$folder/config.json" <<JSON
{"_app": {"proc_name_linux": "standin_messenger", "window_title_linux": "TeamChat"},
 "default": {"message": "Из архива", "pause": 0, "icon_position": $(target_at "$work/messenger" icon),
   "status_position": $(target_at "$work/messenger" field), "save_button_position": $(target_at "$work/messenger" save)}}
JSON
(cd / && "$folder/status_automation") || fail "the run ended with $?: $(cat "$folder/status_automation.log")"
[ "$(cat "$work/messenger/saved" 2>/dev/null)" = "Из архива" ] || fail "the stand-in saved nothing: $(cat "$folder/status_automation.log")"
echo "  set the status from $folder"
stop_desktop

echo "== the Windows archive, under Wine"
folder="$work/Программа из архива"
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
  "dist/status_automation-$version-windows-x64.zip" "$work/zip"
mv "$work/zip/status_automation-$version-windows-x64" "$folder"
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start_desktop 1280x800 "$work"
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
mkdir -p "$work/messenger-win"
wine build/windows/standin_messenger_win.exe "Z:$work/messenger-win" "$title" >/dev/null 2>&1 &
desktop_pids+=($!)
for _ in $(seq 300); do [ -e "$work/messenger-win/ready" ] && break; sleep 0.1; done
[ -e "$work/messenger-win/ready" ] || fail "the Win32 stand-in did not start"
offset() { awk -v n="$1" '$1 == "window" {wx = $2; wy = $3} $1 == n {printf "[%d, %d]", $2 + $4 / 2 - wx, $3 + $5 / 2 - wy}' \
  "$work/messenger-win/geometry"; }
cat >"$folder/config.json" <<JSON
{"_app": {"proc_name_windows": "standin_messenger_win.exe", "window_title_windows": "TeamChat"},
 "default": {"message": "Из архива", "pause": 0, "icon_position": $(offset icon),
   "status_position": $(offset field), "save_button_position": $(offset save)}}
JSON
wine "$folder/status_automation.exe" >/dev/null 2>&1 || fail "the run ended with $?: $(cat "$folder/status_automation.log")"
[ "$(cat "$work/messenger-win/saved" 2>/dev/null)" = "Из архива" ] ||
  fail "the Win32 stand-in saved nothing: $(cat "$folder/status_automation.log")"
echo "  set the status from $folder"
