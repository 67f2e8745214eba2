#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, address and undefined sanitizers) and runs
# each for SECONDS (60 by default), starting from its committed seeds in fuzz/corpus/ and from
# what earlier runs kept in build/fuzz/corpus/. Any finding (a crash, a sanitizer report, a
# leak, a property that does not hold, an input slower than 25 s) fails the script; the input is
# kept in build/fuzz/findings/. Called by scripts/test.sh.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "usage: fuzz.sh [SECONDS]" >&2; exit 2; }
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --parallel 2

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
findings=build/fuzz/findings
mkdir -p "$findings"
failed=0
# JSON long enough to nest some hundred thousand levels deep; listings need no such length, and
# shorter ones leave the fuzzer more runs.
declare -A max_len=([config]=200000 [wmctrl]=16384 [click_position]=200000)
for target in config wmctrl click_position; do
  # New inputs go to the build tree's corpus; the committed seeds are only read.
  corpus=build/fuzz/corpus/$target
  mkdir -p "$corpus"
  log=$logs/$target.log
  if build/fuzz/fuzz_$target "$corpus" "fuzz/corpus/$target" -dict="fuzz/$target.dict" \
      -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=25 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$target-" -print_final_stats=1 >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$target: ${runs:-?} runs in ${seconds} s, no findings"
  else
    echo "fuzz_$target: FINDING (its input is in $findings/)"
    grep -v '^#' "$log" | tail -n 80
    failed=1
  fi
done
exit $failed
