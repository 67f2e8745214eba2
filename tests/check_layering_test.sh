#!/usr/bin/env bash
# The layering check itself: it must refuse an include that looks up or sideways, for each row
# whose neighbours it could be confused with, and pass the same tree without it.
set -euo pipefail
check=${1:?usage: check_layering_test.sh CHECK_LAYERING_SH}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
# layer of the including file, the header it includes
while read -r layer header; do
  rm -rf "$tmp/src" && mkdir -p "$tmp/src/$layer" "$tmp/src/common"
  echo '#include "common/text.hpp"' > "$tmp/src/$layer/fine.cpp"
  bash "$check" "$tmp/src" >/dev/null || { echo "a tree that looks down was refused ($layer)"; failures=$((failures + 1)); }
  echo "#include \"$header\"" > "$tmp/src/$layer/wrong.cpp"
  if out=$(bash "$check" "$tmp/src"); then
    echo "$layer/ including $header was let through"
    failures=$((failures + 1))
  elif [[ $out != *"$layer/wrong.cpp:1 includes \"$header\""* ]]; then
    echo "the refusal does not name the line: $out"
    failures=$((failures + 1))
  fi
done <<'ROWS'
common platform/files.hpp
platform config/config.hpp
config desktop/window.hpp
desktop screen/desktop.hpp
screen config/profile.hpp
screen status/status.hpp
status status_automation/run.hpp
status_automation_setup status_automation/run.hpp
status status_automation_setup/session.hpp
ROWS
[[ $failures -eq 0 ]] || exit 1
echo "check_layering_test: every wrong include is refused"
