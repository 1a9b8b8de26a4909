# Sourced by the test scripts that run in a Wine prefix of their own:
#   . own_prefix.sh <prefix>
# Exports the Wine settings (callers may change them after), removes the
# host's JOV_*, JAVA_*, JPDA_* and jov* variables (the Linux environment
# reaches Wine processes), takes the prefix's lock for the rest of the
# script, ends a wineserver left on the prefix and makes the prefix (set to
# Windows 10) when it is missing. Sets WINE and SERVER. DISPLAY stays empty
# unless the caller names a display in JOVTEST_DISPLAY (tests with windows
# start an Xvfb of their own): the prefix's first process must see it.
export WINEPREFIX=$1
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=${JOVTEST_DISPLAY:-}
export LC_ALL=C.UTF-8
WINE=/usr/lib/wine/wine64
SERVER=/usr/lib/wine/wineserver64
[ -x "$SERVER" ] || SERVER=wineserver
for v in $(compgen -e); do
  case "$v" in JOV_*|JAVA_*|JPDA_*|jov*) unset "$v" ;; esac
done

exec 9>"$WINEPREFIX.lock"
flock 9
"$SERVER" -k 2>/dev/null; "$SERVER" -w 2>/dev/null
if [ ! -f "$WINEPREFIX/.jov-ready" ]; then
  rm -rf "$WINEPREFIX"
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$WINE" wineboot -i </dev/null >/dev/null 2>&1
  "$SERVER" -w
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$WINE" winecfg -v win10 </dev/null >/dev/null 2>&1
  "$SERVER" -w
  touch "$WINEPREFIX/.jov-ready"
fi
