# Sourced by the test scripts that run in a Wine prefix of their own:
#   . own_prefix.sh <prefix>
# Exports the Wine settings (callers may change them after), removes the
# host's JOV_*, JAVA_*, JPDA_* and jov* variables (the Linux environment
# reaches Wine processes), takes the prefix's lock for the rest of the
# script, ends a wineserver left on the prefix and makes the prefix (set to
# Windows 10) when it is missing. Sets WINE and SERVER. DISPLAY stays empty
# unless the caller names a display in JOVTEST_DISPLAY (tests with windows
# start an Xvfb of their own): the prefix's first process must see it.
# The program images of such a prefix may be hard links shared with other
# prefixes: a script that puts a file of its own in their place removes the
# name first.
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
# prefix_step <what> <wine arguments...>: one step of making the prefix, with
# a time limit; a step that hangs ends the script with a message.
prefix_step() {
  local what=$1
  shift
  if ! WINEDEBUG=-all timeout 300 "$WINE" "$@" </dev/null >/dev/null 2>&1 ||
     ! timeout 120 "$SERVER" -w; then
    echo "making the Wine prefix $WINEPREFIX failed or hung in $what" >&2
    "$SERVER" -k 2>/dev/null
    exit 1
  fi
}
# A prefix beside the build's wine-run.sh (build/win64/wineprefix-<name>) is
# made as a copy of the build's template prefix, which takes a second
# instead of a fresh boot's ten or more.
if [ ! -f "$WINEPREFIX/.jov-ready" ]; then
  if [ -x "$(dirname "$WINEPREFIX")/wine-run.sh" ]; then
    "$(dirname "$WINEPREFIX")/wine-run.sh" --make-prefix "$WINEPREFIX" || exit 1
  else
    rm -rf "$WINEPREFIX"
    prefix_step wineboot wineboot -i
    prefix_step winecfg winecfg -v win10
    touch "$WINEPREFIX/.jov-ready"
  fi
fi
