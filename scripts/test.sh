#!/bin/bash
# Sets up the machine, builds both presets and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
status=0
ctest --preset win64 || status=$?
ctest --preset win32 || status=$?
# The run's wineservers (one a prefix) end with the run, whatever happened.
build/win64/wine-run.sh --stop-all || true
exit $status
