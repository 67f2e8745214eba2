#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what it needs, builds with sanitizers and
# runs CTest; then cross-builds for Windows and runs those tests under Wine; then a minute of
# each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
bash scripts/check_format.sh

cmake --preset debug >/dev/null
cmake --build --preset debug --parallel 2
ctest --preset debug --parallel 2
bash scripts/test_windows.sh
# The release archives, unpacked and run as a user would.
bash scripts/package.sh
bash tests/package_test.sh
bash scripts/fuzz.sh 60
