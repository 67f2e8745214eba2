#!/usr/bin/env bash
# The Windows build's image figures, under Wine on a throwaway 1920x1080 desktop: both searches
# through status_automation_opencv.dll on the same corpus as the Linux benchmark (agreement and
# speed-up per case), and whole runs of status_automation.exe against the Win32 stand-in, with
# positions and with three image targets cut from a capture of it, beyond the prescribed waits.
# Run it with nothing else busy on the machine.
#
#   scripts/bench_windows.sh [RUNS]     RUNS whole runs of each kind (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
. scripts/packages.sh
. scripts/desktop.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"

# The corpus is made with the Linux build's capture on GTK windows, as for the Linux benchmark.
cmake --preset bench >/dev/null
cmake --build --preset bench --parallel 2 --target corpus_shot >/dev/null
build=build/windows-bench
# OpenCV and Google Benchmark for mingw-w64: built once per machine, afterwards only looked up.
opencv_dir=$(bash scripts/opencv_mingw.sh)
benchmark_dir=$(bash scripts/opencv_mingw.sh benchmark)
cmake --preset windows -B "$build" -DSA_BUILD_BENCHMARKS=ON -DSA_OPENCV_MINGW_DIR="$opencv_dir" \
  -DSA_BENCHMARK_MINGW_DIR="$benchmark_dir" >/dev/null
cmake --build "$build" --parallel 2 --target image_search_bench corpus_shot status_automation \
  status_automation_opencv standin_messenger_win sequence_waits >/dev/null

work=$(mktemp -d /tmp/sa-bench-windows-XXXXXX)
cleanup() {
  wineserver -k 2>/dev/null || true
  stop_desktop
  rm -rf "$work"
}
trap cleanup EXIT
bench/make_corpus.sh build/bench/bench/corpus_shot "$work/corpus" >/dev/null

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start_desktop 1920x1080 "$work"
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1

echo "== image search under Wine: fast and exhaustive, through the module"
wine "$build/image_search_bench.exe" "Z:$work/corpus" --benchmark_out_format=json \
  --benchmark_out="Z:$work/search.json" >/dev/null 2>"$work/search.err" ||
  { cat "$work/search.err" >&2; exit 1; }
jq -r '
  def case: sub("^(fast|exhaustive)/"; "") | sub("/(min_time|iterations).*$"; "");
  def ms: .real_time * ({"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[.time_unit]);
  [.benchmarks[] | select(.run_type == "iteration")] as $runs
  | ($runs | map(select(.name | startswith("fast/")) | {key: (.name | case), value: ms}) | from_entries) as $fast
  | $runs[] | select(.name | startswith("exhaustive/"))
  | [(.name | case), $fast[.name | case], ms, .agree, .found] | @tsv' "$work/search.json" >"$work/search.tsv"
printf '  %-44s %10s %12s %9s  %-6s %s\n' case fast exhaustive speed-up agree found
awk -F'\t' '{printf "  %-44s %7.1f ms %9.1f ms %8.1fx  %-6s %s\n", $1, $2, $3, $3 / $2, $4 ? "yes" : "NO", $5 ? "yes" : "no"}' \
  "$work/search.tsv"
median() { sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
for size in 1920x1080 3840x2160; do
  fast=$(awk -F'\t' -v s="$size" 'index($1, s "/") == 1 {print $2}' "$work/search.tsv" | median)
  slow=$(awk -F'\t' -v s="$size" 'index($1, s "/") == 1 {print $3}' "$work/search.tsv" | median)
  echo "  median at $size: fast $fast ms, exhaustive $slow ms, speed-up $(awk -v f="$fast" -v e="$slow" 'BEGIN {printf "%.1f", e / f}')x"
done
echo "  cases agreeing: $(awk -F'\t' '$4 == 1' "$work/search.tsv" | wc -l) of $(wc -l <"$work/search.tsv")"

echo
echo "== whole runs under Wine at 1920x1080 (pause 0, $runs runs each)"
title="TeamChat — Главное окно"
mkdir -p "$work/messenger" "$work/program/images"
wine "$build/standin_messenger_win.exe" "Z:$work/messenger" "$title" >/dev/null 2>&1 &
desktop_pids+=($!)
for _ in $(seq 300); do [ -e "$work/messenger/ready" ] && break; sleep 0.1; done
[ -e "$work/messenger/ready" ] || { echo "bench_windows.sh: the stand-in did not start" >&2; exit 1; }
cp "$build/status_automation.exe" "$build/status_automation_opencv.dll" "$work/program/"
# Offsets from the window's outer corner, and templates cut from a capture of what it shows.
offset() { awk -v n="$1" '$1 == "window" {wx = $2; wy = $3} $1 == n {printf "[%d, %d]", $2 + $4 / 2 - wx, $3 + $5 / 2 - wy}' \
  "$work/messenger/geometry"; }
for name in icon field save; do
  read -r x y w h < <(awk -v n="$name" '$1 == n {print $2, $3, $4, $5}' "$work/messenger/geometry")
  wine "$build/corpus_shot.exe" "Z:$work/program/images/$name.png" "$x" "$y" "$w" "$h" >/dev/null 2>&1
done

# The waits a full run must spend when each target is found at once, as the program names them.
prescribed_ms=$(wine "$build/sequence_waits.exe" 2>/dev/null | tr -d '\r')
timed_runs() {  # timed_runs LABEL: `runs` runs of the program, each checked in its log
  local times=() start end
  for _ in $(seq "$runs"); do
    start=${EPOCHREALTIME/./}
    wine "$work/program/status_automation.exe" >/dev/null 2>&1
    end=${EPOCHREALTIME/./}
    grep -q "Статус установлен" "$work/program/status_automation.log" ||
      { echo "run failed:"; cat "$work/program/status_automation.log"; exit 1; }
    times+=("$(((end - start) / 1000))")
  done
  local m
  m=$(printf '%s\n' "${times[@]}" | median)
  echo "  $1: wall ms ${times[*]}; median $m ms, beyond the prescribed waits $((m - prescribed_ms)) ms"
}
# The stand-in's own text as the message, so that the field looks the same at every run.
app='"_app": {"proc_name_windows": "standin_messenger_win.exe", "window_title_windows": "TeamChat"}'
cat >"$work/program/config.json" <<JSON
{$app, "default": {"message": "Старый статус", "pause": 0, "icon_position": $(offset icon),
  "status_position": $(offset field), "save_button_position": $(offset save)}}
JSON
timed_runs "position run"
cat >"$work/program/config.json" <<JSON
{$app, "default": {"message": "Старый статус", "pause": 0, "icon_image": "images/icon.png",
  "status_image": "images/field.png", "save_button_image": "images/save.png"}}
JSON
timed_runs "image run   "
echo "  (each time includes starting the program under Wine; the position run shows that share)"
