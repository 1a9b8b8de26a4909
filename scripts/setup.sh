#!/bin/bash
# Installs what the build and the tests need (Debian 12, as root).
# wine64-preloader (only suggested by wine64) reserves Windows' fixed address
# ranges before the Linux loader maps anything. Without it a Wine process
# whose randomly placed brk heap lies over the shared user data page
# (0x7ffe0000) dies in its start-up ("failed to map the shared user data"),
# and the CreateProcess that started it fails with 1359.
set -euo pipefail
packages=(cmake ninja-build g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools
          libz-mingw-w64-dev googletest nlohmann-json3-dev libboost-regex1.81-dev
          wine wine64 wine64-preloader unzip zip msitools wixl python3
          libarchive-tools xvfb imagemagick)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
