#!/bin/bash
# Runs the window tests (updates dialog, banner, output pane) on an X display
# of their own in a Wine prefix of their own:
#   gui_run.sh <prefix> <tests.exe> <screenshot-dir> [test program arguments]
# Starts Xvfb on a free display (-displayfd: other test runs have their own),
# makes the prefix with that display, runs the tests (they save their
# screenshots under <screenshot-dir>) and ends the wineserver and Xvfb.
set -u
prefix=$1 tests=$2 shots=$3
shift 3
mkdir -p "$shots"
here=$(cd "$(dirname "$0")" && pwd)

number=$(mktemp)
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$number" >/dev/null 2>&1 &
xvfb=$!
stop_xvfb() { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$number"; }
trap stop_xvfb EXIT
for _ in $(seq 600); do
  [ -s "$number" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start"; exit 1; }
  sleep 0.1
done
[ -s "$number" ] || { echo "Xvfb gave no display"; exit 1; }
display=:$(head -n1 "$number")

export JOVTEST_DISPLAY=$display
. "$here/../../support/own_prefix.sh" "$prefix"

"$SERVER" -p30 </dev/null >/dev/null 2>&1
timeout 120 "$WINE" cmd /c exit </dev/null >/dev/null 2>&1
JOVTEST_SCREENSHOTS=$shots WINEDEBUG=-all timeout 900 "$WINE" "$tests" "$@" </dev/null
status=$?
"$SERVER" -k 2>/dev/null; "$SERVER" -w 2>/dev/null
exit $status
