#!/usr/bin/env bash
# Fails when a source file includes a header from a folder above its own: each folder may
# include only itself and the folders listed for it, and nothing includes the entries' folders.
#   tests/check_layering.sh SRC_DIR
set -euo pipefail
src=${1:?usage: check_layering.sh SRC_DIR}

declare -A allowed=(
  [common]="common"
  [platform]="common platform"
  [config]="common platform config"
  [desktop]="common platform desktop"
  [screen]="common platform screen"
  [status]="common platform config desktop screen status"
  [status_automation]="common platform config desktop screen status status_automation"
  [status_automation_setup]="common platform config desktop screen status status_automation_setup"
)

failures=0
checked=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  layer=${rel%%/*}
  if [[ -z ${allowed[$layer]+x} ]]; then
    echo "check_layering: $rel lies in no known layer (add '$layer' to the table)"
    failures=$((failures + 1))
    continue
  fi
  checked=$((checked + 1))
  while IFS= read -r line; do
    number=${line%%:*}
    header=${line#*\"}
    header=${header%%\"*}
    target=${header%%/*}
    [[ $header == */* ]] || continue
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
      echo "check_layering: $rel:$number includes \"$header\": $layer/ may include only ${allowed[$layer]}"
      failures=$((failures + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$src" -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) -print0)

[[ $checked -gt 0 ]] || { echo "check_layering: no sources under $src"; exit 1; }
if [[ $failures -gt 0 ]]; then
  echo "check_layering: $failures include(s) against the layering"
  exit 1
fi
echo "check_layering: $checked files, every include looks down"
