#!/usr/bin/env bash
# Fails on a C or C++ source that .clang-format would change, naming it. Called by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages clang-format
mapfile -t sources < <(git ls-files '*.cpp' '*.hpp' '*.c' '*.h' ':!tests/fixtures/**')
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "check_format: the files above are not formatted; run: clang-format -i FILE" >&2
  exit 1
fi
echo "check_format: ${#sources[@]} files formatted"
