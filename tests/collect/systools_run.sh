#!/bin/bash
# Runs the collect tests that need stand-ins for the Windows system tools, in
# a Wine prefix of their own whose systeminfo.exe, typeperf.exe and
# wbem\wmic.exe are the stand-in (a program on disk replaces Wine's own):
#   systools_run.sh <prefix> <collect_tools.exe> <tests.exe>
set -u
prefix=$1 tools=$2 tests=$3
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# The stand-ins on disk, not Wine's built-in tools of those names.
export WINEDLLOVERRIDES="mscoree,mshtml=;systeminfo.exe,typeperf.exe,wmic.exe=n"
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
  "$WINE" wineboot -i </dev/null >/dev/null 2>&1
  "$SERVER" -w
  "$WINE" winecfg -v win10 </dev/null >/dev/null 2>&1
  "$SERVER" -w
  touch "$prefix/.jov-ready"
fi
sys=$prefix/drive_c/windows/system32
for t in systeminfo.exe typeperf.exe wbem/wmic.exe; do cp "$tools" "$sys/$t" || exit 1; done

# Every descriptor redirected: the boot processes inherit the first process's.
"$SERVER" -p30 </dev/null >/dev/null 2>&1
"$WINE" cmd /c exit </dev/null >/dev/null 2>&1
timeout 540 "$WINE" "$tests" </dev/null
status=$?
"$SERVER" -k 2>/dev/null; "$SERVER" -w 2>/dev/null
exit $status
