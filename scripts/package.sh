#!/usr/bin/env bash
# Builds the release archives into dist/: a .tar.gz for Linux x86-64 and a .zip for Windows x64,
# each one portable folder (the program, its image module, the setup tool, config.example.json,
# config.schema.json and README.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
install_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
mkdir -p dist
cmake --preset release -B build/package-linux >/dev/null
cmake --build build/package-linux --parallel 2 >/dev/null
(cd build/package-linux && cpack -B "$PWD/../../dist" >/dev/null)
# OpenCV for mingw-w64: built once per machine (minutes), afterwards only looked up.
opencv_dir=$(bash scripts/opencv_mingw.sh)
cmake --preset windows -B build/package-windows -DSA_BUILD_TESTS=OFF -DSA_OPENCV_MINGW_DIR="$opencv_dir" >/dev/null
cmake --build build/package-windows --parallel 2 >/dev/null
(cd build/package-windows && cpack -B "$PWD/../../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls -1 dist/*.tar.gz dist/*.zip
