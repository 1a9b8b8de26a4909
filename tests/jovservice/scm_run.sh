#!/bin/bash
# Runs the service tests in a Wine prefix of their own:
#   scm_run.sh <prefix> <recorder.exe> <tests.exe> [<gtest filter> [--debug-phase]]
# The filter (default: every test) selects the tests of the first phase;
# ServiceDebug.* are never among them but run in a second phase, which runs
# when no filter is given or --debug-phase follows it. So the tests can be
# split over prefixes, each with its own service manager.
# The prefix's first process (a keep-alive recorder) has WINEDEBUG=+eventlog
# and its standard error in <prefix>.eventlog.txt: Wine's services.exe, and
# every service it starts, inherit both, so the service's event-log texts
# land in that file. The keep-alive also keeps the services running while the
# tests run. The tests find the file through JOVTEST_EVENTLOG_TRACE.
set -u
prefix=$1 recorder=$2 tests=$3 filter=${4:-*} debug=${5:-}
[ $# -ge 4 ] || debug=--debug-phase
case "$filter" in *-*) filter="$filter:ServiceDebug.*" ;; *) filter="$filter-ServiceDebug.*" ;; esac
. "$(dirname "$0")/../support/own_prefix.sh" "$prefix"

trace=$prefix.eventlog.txt
envkey='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'

# One phase: a fresh wineserver whose first process is the keep-alive; then
# the tests with the filter given.
phase() {
  local status
  : >"$trace"
  "$SERVER" -p30 </dev/null >/dev/null 2>&1
  WINEDEBUG=+eventlog "$WINE" "$recorder" keep-alive </dev/null >/dev/null 2>>"$trace" &
  keeper=$!
  # Ready once services.exe, started by the keep-alive, has its event-log
  # service up (its start shows in the trace); before that another process
  # could become the first one.
  for _ in $(seq 600); do
    grep -q "starting Event Log Service" "$trace" && break
    sleep 0.1
  done
  JOVTEST_EVENTLOG_TRACE=$trace WINEDEBUG=-all timeout 400 "$WINE" "$tests" "$1" </dev/null
}

stop_server() {
  "$SERVER" -k 2>/dev/null; "$SERVER" -w 2>/dev/null
  wait "$keeper" 2>/dev/null
}

status=0
phase "--gtest_filter=$filter" || status=$?
if [ "$debug" != --debug-phase ]; then
  stop_server
  exit $status
fi
# services.exe gives services the system environment of the registry as it
# was at its start: JOV_DEBUG goes there for a second phase, and away after.
WINEDEBUG=-all "$WINE" reg add "$envkey" /v JOV_DEBUG /d 1 /f </dev/null >/dev/null 2>&1
stop_server
JOVTEST_SERVICE_DEBUG=1 phase --gtest_filter=ServiceDebug.* || status=$?
WINEDEBUG=-all "$WINE" reg delete "$envkey" /v JOV_DEBUG /f </dev/null >/dev/null 2>&1
stop_server
exit $status
