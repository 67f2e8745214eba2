#!/usr/bin/env bash
# Builds the benchmark tree (optimized, as released), runs the benchmarks and measures the
# waiting program's footprint, then prints the figures beside their targets. The image-search
# benchmark searches screenshots of GTK windows made on a throwaway X display (made by
# bench/make_corpus.sh, into the build tree); the capture benchmark, two displays of its own.
#
#   scripts/bench.sh              build with the bench preset (build/bench), tests included
#   scripts/bench.sh --no-tests   same preset in build/bench-only without the tests, for when
#                                 the test sources do not build
#
# Environment: SA_BENCH_JOBS (build jobs, default 2), SA_BENCH_MIN_TIME (seconds per
# benchmark run, default 0.2), SA_BENCH_REPETITIONS (default 5), SA_BENCH_WAIT (seconds the
# program waits before it is measured, default 5), SA_BENCH_EXHAUSTIVE_ITERATIONS (runs of the
# slow image search per case, default 2), SA_BENCH_BUILD_DIR (the build tree instead of the one
# named above).
set -euo pipefail

cd "$(dirname "$0")/.."

jobs=${SA_BENCH_JOBS:-2}
min_time=${SA_BENCH_MIN_TIME:-0.2}
repetitions=${SA_BENCH_REPETITIONS:-5}
wait_seconds=${SA_BENCH_WAIT:-5}

. scripts/packages.sh
. scripts/desktop.sh
install_packages "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
# The tests bring the stand-in messenger that the whole runs drive.
[[ ${1:-} == --no-tests ]] || install_packages "${TEST_PACKAGES[@]}"
for tool in jq:jq /usr/bin/time:time Xvfb:xvfb openbox:openbox wmctrl:wmctrl gtk3-widget-factory:gtk-3-examples; do
  command -v "${tool%%:*}" >/dev/null ||
    { echo "bench.sh: ${tool%%:*} is missing (apt-get install ${tool#*:})" >&2; exit 1; }
done
export SA_BENCH_EXHAUSTIVE_ITERATIONS=${SA_BENCH_EXHAUSTIVE_ITERATIONS:-2}

case ${1:-} in
  "")
    build_dir=${SA_BENCH_BUILD_DIR:-build/bench}
    cmake --preset bench -B "$build_dir"
    cmake --build "$build_dir" --parallel "$jobs"
    ;;
  --no-tests)
    build_dir=${SA_BENCH_BUILD_DIR:-build/bench-only}
    cmake --preset bench -B "$build_dir" -DSA_BUILD_TESTS=OFF
    cmake --build "$build_dir" --parallel "$jobs" --target status_automation process_scan_bench startup_bench \
      status_automation_opencv image_search_bench corpus_shot capture_bench sequence_waits backdrop
    ;;
  *)
    sed -n '2,16p' "$0" >&2
    exit 2
    ;;
esac

work=$(mktemp -d /tmp/sa-bench-XXXXXX)
program_pid=""
time_pid=""
cleanup() {
  if [[ -n $program_pid ]]; then kill -KILL "$program_pid" 2>/dev/null || true; fi
  if [[ -n $time_pid ]]; then wait "$time_pid" 2>/dev/null || true; fi
  stop_desktop
  rm -rf "$work"
}
trap cleanup EXIT

bench_args=(--benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions"
            --benchmark_report_aggregates_only=true --benchmark_out_format=json)

echo
echo "== process table scan"
"$build_dir/bench/process_scan_bench" "${bench_args[@]}" --benchmark_out="$work/scan.json"
echo
echo "== whole run without a matching profile"
"$build_dir/bench/startup_bench" "${bench_args[@]}" --benchmark_out="$work/startup.json"

echo
echo "== waiting for a process that never starts (${wait_seconds} s)"
folder=$work/program
mkdir "$folder"
cp "$build_dir/status_automation" "$folder/"
cat >"$folder/config.json" <<'JSON'
{"_app": {"proc_name_linux": "never-starting-messenger", "window_title_linux": "X"},
 "default": {"icon_position": [1, 1], "status_position": [1, 1], "save_button_position": [1, 1]}}
JSON
/usr/bin/time -v -o "$work/time.txt" "$folder/status_automation" >/dev/null 2>"$work/stderr.txt" &
time_pid=$!
for _ in $(seq 50); do
  program_pid=$(pgrep -P "$time_pid" || true)
  [[ -n $program_pid ]] && break
  sleep 0.1
done
[[ -n $program_pid ]] || { echo "bench.sh: the program did not start" >&2; exit 1; }
sleep "$wait_seconds"
if ! kill -0 "$program_pid" 2>/dev/null; then
  echo "bench.sh: the program ended instead of waiting; its log:" >&2
  cat "$folder/status_automation.log" "$work/stderr.txt" >&2 || true
  exit 1
fi
status_kib() { awk -v key="$1:" '$1 == key {print $2}' "/proc/$program_pid/status"; }
rss_kib=$(status_kib VmRSS)
hwm_kib=$(status_kib VmHWM)
awk '$6 ~ /\.so(\.|$)/ {print $6}' "/proc/$program_pid/maps" | sort -u >"$work/libs.txt"
so_count=$(wc -l <"$work/libs.txt")
# Fields 14 and 15 of stat, counted after the name, which may hold spaces.
cpu_ticks=$(sed 's/.*) //' "/proc/$program_pid/stat" | awk '{print $12 + $13}')
ticks_per_s=$(getconf CLK_TCK)
kill -TERM "$program_pid"
wait "$time_pid" || true
time_pid=""
program_pid=""
max_rss_kib=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
echo "log while waiting:"
sed 's/^/  /' "$folder/status_automation.log"
echo "mapped shared libraries:"
sed 's/^/  /' "$work/libs.txt"

echo
echo "== image search corpus"
bench/make_corpus.sh "$build_dir/bench/corpus_shot" "$build_dir/bench-corpus"
echo
echo "== image search: fast and exhaustive, through the module"
"$build_dir/image_search_bench" "$build_dir/bench-corpus" --benchmark_out_format=json \
  --benchmark_out="$work/search.json"

echo
echo "== screen capture, 1920x1080"
start_xvfb shm_display 1920x1080 "$work"
start_xvfb plain_display 1920x1080 "$work" -extension MIT-SHM
SA_BENCH_DISPLAY_SHM=$shm_display SA_BENCH_DISPLAY_NO_SHM=$plain_display \
  "$build_dir/bench/capture_bench" "${bench_args[@]}" --benchmark_out="$work/capture.json"

# Median of a benchmark's field (the single run's value when there is one run), in
# microseconds whatever its unit; a missing figure stops the script rather than pass as 0.
median_us() {
  local value
  value=$(jq -r --arg name "$2" --arg field "$3" '
    [.benchmarks[] | select(.run_name == $name and .error_occurred != true)] as $runs
    | ([$runs[] | select(.aggregate_name == "median")] + [$runs[] | select(.run_type == "iteration")])
    | first // empty
    | if $field == "per_process" then .per_process * 1e6
      else .[$field] * ({"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}[.time_unit]) end' "$1")
  [[ -n $value && $value != null ]] || { echo "bench.sh: no figure for $2 in $1" >&2; exit 1; }
  echo "$value"
}
fmt() { awk -v v="$1" 'BEGIN {printf "%.2f", v}'; }
verdict() { awk -v v="$1" -v limit="$2" -v strict="$3" 'BEGIN {
  ok = strict ? v < limit : v <= limit; print ok ? "ok" : "OVER" }'; }

scan_machine=$(median_us "$work/scan.json" scan/machine_only/real_time per_process)
scan_children=$(median_us "$work/scan.json" scan/with_300_children/real_time per_process)
scan_children_total=$(median_us "$work/scan.json" scan/with_300_children/real_time real_time)
scan_shared=$(median_us "$work/scan.json" scan/with_300_children_cut_name_shared/real_time per_process)
procs_machine=$(jq -r '[.benchmarks[] | select(.run_name == "scan/machine_only/real_time")][0].processes' "$work/scan.json")
procs_children=$(jq -r '[.benchmarks[] | select(.run_name == "scan/with_300_children/real_time")][0].processes' "$work/scan.json")
whole_run=$(median_us "$work/startup.json" whole_run/real_time real_time)
whole_run_ms=$(awk -v v="$whole_run" 'BEGIN {print v / 1000}')
floor_ms=$(awk -v v="$(median_us "$work/startup.json" spawn_floor/real_time real_time)" 'BEGIN {print v / 1000}')
rss_mib=$(awk -v v="$rss_kib" 'BEGIN {print v / 1024}')
hwm_mib=$(awk -v v="$hwm_kib" 'BEGIN {print v / 1024}')
max_rss_mib=$(awk -v v="$max_rss_kib" 'BEGIN {print v / 1024}')
cpu_ms=$(awk -v t="$cpu_ticks" -v hz="$ticks_per_s" 'BEGIN {print t * 1000 / hz}')

row() { printf '  %-42s %12s   %-9s %s\n' "$@"; }
echo
echo "== summary (medians of $repetitions repetitions, wall-clock time)"
row "figure" "measured" "target" ""
row "scan per process, machine only (${procs_machine%.*})" "$(fmt "$scan_machine") us" "" ""
row "scan per process, +300 children (${procs_children%.*})" "$(fmt "$scan_children") us" "<= 10 us" "$(verdict "$scan_children" 10 0)"
row "one scan with the children" "$(fmt "$scan_children_total") us" "" ""
row "  the same, cut name shared by 13 of them" "$(fmt "$scan_shared") us" "<= 10 us" "$(verdict "$scan_shared" 10 0)"
row "whole run (bounds start to first log line)" "$(fmt "$whole_run_ms") ms" "< 5 ms" "$(verdict "$whole_run_ms" 5 1)"
row "same start and wait for /bin/true" "$(fmt "$floor_ms") ms" "" ""
row "VmRSS while waiting" "$(fmt "$rss_mib") MiB" "<= 4 MiB" "$(verdict "$rss_mib" 4 0)"
row "VmHWM while waiting" "$(fmt "$hwm_mib") MiB" "<= 4 MiB" "$(verdict "$hwm_mib" 4 0)"
row "max RSS (/usr/bin/time -v)" "$(fmt "$max_rss_mib") MiB" "" ""
row "mapped shared libraries" "$so_count" "" ""
row "processor time over ${wait_seconds} s of waiting" "$(fmt "$cpu_ms") ms" "" ""

capture_shm_ms=$(awk -v v="$(median_us "$work/capture.json" capture/1920x1080_mit_shm/real_time real_time)" 'BEGIN {print v / 1000}')
capture_plain_ms=$(awk -v v="$(median_us "$work/capture.json" capture/1920x1080_xgetimage/real_time real_time)" 'BEGIN {print v / 1000}')
row "capture 1920x1080 with MIT-SHM" "$(fmt "$capture_shm_ms") ms" "< 10 ms" "$(verdict "$capture_shm_ms" 10 1)"
row "capture 1920x1080 with XGetImage" "$(fmt "$capture_plain_ms") ms" "" ""

# One line per case: name, fast ms, exhaustive ms, agree, found by the exhaustive, by the fast.
jq -r '
  def case: sub("^(fast|exhaustive)/"; "") | sub("/(min_time|iterations).*$"; "");
  def ms: .real_time * ({"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[.time_unit]);
  [.benchmarks[] | select(.run_type == "iteration")] as $runs
  | ($runs | map(select(.name | startswith("fast/")) | {key: (.name | case), value: (if .error_occurred then null else ms end)})
     | from_entries) as $fast
  | $runs[] | select(.name | startswith("exhaustive/"))
  | [(.name | case), ($fast[.name | case] // "none"), (if .error_occurred then "none" else ms end),
     (.agree // "none"), (.found // "none"), (.fast_found // "none")] | @tsv' "$work/search.json" >"$work/search.tsv"
if grep -q none "$work/search.tsv" || [[ ! -s $work/search.tsv ]]; then
  echo "bench.sh: image-search cases without figures:" >&2
  grep none "$work/search.tsv" >&2 || true
  exit 1
fi
median() { sort -g | awk '{v[NR] = $1} END {print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo
echo "== image search per case (confidence 0.8; agree: the same place, or nothing found by both)"
printf '  %-44s %10s %12s %9s  %-6s %s\n' "case" "fast" "exhaustive" "speed-up" "agree" "found"
awk -F'\t' '{printf "  %-44s %7.2f ms %9.1f ms %8.1fx  %-6s %s\n", $1, $2, $3, $3 / $2,
  $4 == 1 ? "yes" : "NO", $5 == 1 ? ($6 == 1 ? "both" : "exhaustive only") : ($6 == 1 ? "fast only" : "neither")}' \
  "$work/search.tsv"
echo
row "figure" "measured" "target" ""
for resolution in 1920x1080 3840x2160; do
  target=$([[ $resolution == 1920x1080 ]] && echo 10 || echo 20)
  cases=$(awk -F'\t' -v r="$resolution/" 'index($1, r) == 1' "$work/search.tsv")
  fast_ms=$(cut -f2 <<<"$cases" | median)
  exhaustive_ms=$(cut -f3 <<<"$cases" | median)
  speedup=$(awk -F'\t' '{print $3 / $2}' <<<"$cases" | median)
  agreed=$(awk -F'\t' '$4 == 1' <<<"$cases" | wc -l)
  total=$(wc -l <<<"$cases")
  row "search $resolution: fast, median" "$(fmt "$fast_ms") ms" "" ""
  row "search $resolution: exhaustive, median" "$(fmt "$exhaustive_ms") ms" "" ""
  row "  ratio of the medians" "$(fmt "$(awk -v e="$exhaustive_ms" -v f="$fast_ms" 'BEGIN {print e / f}')")x" \
    ">= ${target}x" "$(verdict "$(awk -v e="$exhaustive_ms" -v f="$fast_ms" 'BEGIN {print -e / f}')" "-$target" 0)"
  row "  median of the per-case speed-ups" "$(fmt "$speedup")x" ">= ${target}x" "$(verdict "-$speedup" "-$target" 0)"
  row "  cases where both agree" "$agreed of $total" "all" "$([[ $agreed == "$total" ]] && echo ok || echo FAIL)"
done

# The locator's cases: the window known, no DPI hint, captures from memory.
jq -r '
  def ms: .real_time * ({"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[.time_unit]);
  .benchmarks[] | select(.run_type == "iteration" and (.name | startswith("locate/")))
  | [(.name | sub("^locate/"; "") | sub("/(min_time|iterations).*$"; "")),
     (if .error_occurred then "none" else ms end), (.as_expected // "none")] | @tsv' \
  "$work/search.json" >"$work/locate.tsv"
echo
echo "== the locator, window known, no DPI hint (as_expected: found, or not, as the case is made)"
awk -F'\t' '{printf "  %-36s %8.2f ms  %s\n", $1, $2, $3 == 1 ? "as expected" : "NOT AS EXPECTED"}' "$work/locate.tsv"
locate_ms() { awk -F'\t' -v c="$1" '$1 == c {print $2}' "$work/locate.tsv"; }
across=$(awk -v a="$(locate_ms busy_3840x2160/across_scale)" -v s="$(locate_ms busy_3840x2160/same_scale)" \
  'BEGIN {print a / s}')
row "search across scales over its own scale" "$(fmt "$across")x" "<= 3x" "$(verdict "$across" 3 0)"
for c in not_found not_found_unchanged; do
  not_found=$(locate_ms busy_3840x2160/$c)
  row "busy 3840x2160, $c" "$(fmt "$not_found") ms" "<= 250 ms" "$(verdict "$not_found" 250 0)"
done

counter() { jq -r --arg c "$1" --arg f "$2" '.benchmarks[] | select(.run_type == "iteration" and
  (.name | sub("/(min_time|iterations).*$"; "")) == ("locate/" + $c)) | .[$f]' "$work/search.json"; }
for resolution in 1920x1080 3840x2160; do
  target=$([[ $resolution == 1920x1080 ]] && echo 35 || echo 60)
  per=$(counter "full_screen_busy_$resolution/run_of_three" per_search_ms)
  row "window filling a busy $resolution, per search" "$(fmt "$per") ms" "<= $target ms" "$(verdict "$per" "$target" 0)"
done
within=0 off=0 searched=0
for percent in 125 150 200; do
  within=$((within + $(counter "across_scales/$percent" within_2px | cut -d. -f1)))
  off=$((off + $(counter "across_scales/$percent" off_over_8px | cut -d. -f1)))
  searched=$((searched + $(counter "across_scales/$percent" searched | cut -d. -f1)))
  ratio=$(awk -v a="$(counter "across_scales/$percent" per_search_ms)" \
    -v o="$(counter "across_scales/${percent}_own_size" per_search_ms)" 'BEGIN {print a / o}')
  row "across scales $percent %, per search over own size" "$(fmt "$ratio")x" "<= 2x" "$(verdict "$ratio" 2 0)"
done
share=$(awk -v w="$within" -v n="$searched" 'BEGIN {print 100 * w / n}')
row "across scales, found within 2 px" "$within of $searched" ">= 95 %" "$(verdict "-$share" -95 0)"
row "across scales, clicked more than 8 px off" "$off" "0" "$(verdict "$off" 0 0)"

echo
echo "== whole runs against the stand-in messenger (position targets, pause 0)"
if [[ -x $build_dir/standin_messenger ]]; then
  bench/whole_run.sh "$build_dir" 7 | sed 's/^/  /'
else
  echo "  skipped: the stand-in messenger is built with the tests (run without --no-tests)"
fi
