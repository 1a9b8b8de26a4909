#!/bin/bash
# Runs the service tests in a Wine prefix of their own:
#   scm_run.sh <prefix> <recorder.exe> <tests.exe> [gtest arguments]
# The prefix's first process (a keep-alive recorder) has WINEDEBUG=+eventlog
# and its standard error in <prefix>.eventlog.txt: Wine's services.exe, and
# every service it starts, inherit both, so the service's event-log texts
# land in that file. The keep-alive also keeps the services running while the
# tests run. The tests find the file through JOVTEST_EVENTLOG_TRACE.
set -u
prefix=$1 recorder=$2 tests=$3
shift 3
export WINEPREFIX=$prefix
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
export LC_ALL=C.UTF-8
WINE=/usr/lib/wine/wine64
SERVER=/usr/lib/wine/wineserver64
[ -x "$SERVER" ] || SERVER=wineserver
for v in $(compgen -e); do
  case "$v" in JOV_*|JAVA_*|JPDA_*|jov*) unset "$v" ;; esac
done

exec 9>"$prefix.lock"
flock 9
"$SERVER" -k 2>/dev/null; "$SERVER" -w 2>/dev/null
if [ ! -f "$prefix/.jov-ready" ]; then
  rm -rf "$prefix"
  WINEDEBUG=-all "$WINE" wineboot -i </dev/null >/dev/null 2>&1
  "$SERVER" -w
  WINEDEBUG=-all "$WINE" winecfg -v win10 </dev/null >/dev/null 2>&1
  "$SERVER" -w
  touch "$prefix/.jov-ready"
fi

trace=$prefix.eventlog.txt
: >"$trace"
"$SERVER" -p30 </dev/null >/dev/null 2>&1
WINEDEBUG=+eventlog "$WINE" "$recorder" keep-alive </dev/null >/dev/null 2>>"$trace" &
keeper=$!

JOVTEST_EVENTLOG_TRACE=$trace WINEDEBUG=-all timeout 540 "$WINE" "$tests" "$@" </dev/null
status=$?

"$SERVER" -k 2>/dev/null; "$SERVER" -w 2>/dev/null
wait "$keeper" 2>/dev/null
exit $status
