#!/bin/sh
# Runs a Windows test program (with its arguments) under Wine in the prefix that
# scripts/test_windows.sh made for the tests that change a prefix's settings, so that the prefix
# of all the other tests keeps its own.
set -eu
if [ -z "${SA_TEST_OWN_WINEPREFIX_DIR:-}" ]; then
  echo "own_prefix.sh: SA_TEST_OWN_WINEPREFIX_DIR names no Wine prefix: run the tests through scripts/test_windows.sh" >&2
  exit 1
fi
# What the tests look for: they refuse to change a prefix that other tests share.
export WINEPREFIX="$SA_TEST_OWN_WINEPREFIX_DIR" SA_TEST_OWN_WINEPREFIX=1
exec wine "$@"
