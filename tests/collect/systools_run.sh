#!/bin/bash
# Runs the collect tests that need stand-ins for the Windows system tools, in
# a Wine prefix of their own whose systeminfo.exe, typeperf.exe and
# wbem\wmic.exe are the stand-in (a program on disk replaces Wine's own):
#   systools_run.sh <prefix> <collect_tools.exe> <tests.exe>
set -u
prefix=$1 tools=$2 tests=$3
. "$(dirname "$0")/../support/own_prefix.sh" "$prefix"
export WINEDEBUG=-all
# The stand-ins on disk, not Wine's built-in tools of those names.
export WINEDLLOVERRIDES="mscoree,mshtml=;systeminfo.exe,typeperf.exe,wmic.exe=n"
sys=$prefix/drive_c/windows/system32
# (The name is removed first: the prefix's own may be a link shared with
# other prefixes, see own_prefix.sh.)
for t in systeminfo.exe typeperf.exe wbem/wmic.exe; do rm -f "$sys/$t" && cp "$tools" "$sys/$t" || exit 1; done

# Every descriptor redirected: the boot processes inherit the first process's.
"$SERVER" -p30 </dev/null >/dev/null 2>&1
"$WINE" cmd /c exit </dev/null >/dev/null 2>&1
timeout 540 "$WINE" "$tests" </dev/null
status=$?
"$SERVER" -k 2>/dev/null; "$SERVER" -w 2>/dev/null
exit $status
