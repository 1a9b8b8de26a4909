#!/bin/bash
# Configures and builds both presets.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in win64 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
