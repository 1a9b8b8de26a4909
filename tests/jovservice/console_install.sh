#!/bin/bash
# jovservice's own password prompt on a real console: -install with no
# password given runs in a pseudo-terminal (Wine binds its console to it);
# an empty line is taken as an empty password and the service is installed;
# a typed password is not echoed. Either way a line of 19 asterisks follows.
# Runs in a prefix of its own:
#   console_install.sh <prefix> <jovservice.exe>
set -u
prefix=$1 jovservice=$2
. "$(dirname "$0")/../support/own_prefix.sh" "$prefix"
export WINEDEBUG=-all
name=console-$$
root=$prefix/drive_c/jovtest/$name
winroot="C:\\jovtest\\$name"
work=$(mktemp -d)
svc() { "$WINE" "$winroot\\bin\\jovservice.exe" "$@" -jovroot "$winroot" </dev/null 2>&1; }
cleanup() {
  svc -uninstall -jovadmin '.\jovadmin' >/dev/null
  "$SERVER" -k 2>/dev/null; "$SERVER" -w 2>/dev/null
  rm -rf "$work" "$root"
}
trap cleanup EXIT
mkdir -p "$root/bin" "$root/logs"
cp "$jovservice" "$root/bin/jovservice.exe"
: >"$root/bin/jovsvr.exe"   # -install wants the installation's controller in place
"$SERVER" -p30 </dev/null >/dev/null 2>&1
"$WINE" cmd /c exit </dev/null >/dev/null 2>&1   # the boot processes hold no terminal of ours
svc -uninstall -jovadmin '.\jovadmin' >/dev/null  # a leftover of an interrupted run

fail=0
# One -install at the terminal, with the keys typed after the prompt shows.
install() {
  local keys=$1 screen=$work/screen-$2
  rm -f "$work/keys"; mkfifo "$work/keys"
  timeout 60 script -qfec "'$WINE' '$winroot\\bin\\jovservice.exe' -install -jovroot '$winroot' -jovadmin '.\\jovadmin'; echo \"rc=\$?\"" /dev/null \
    <"$work/keys" >"$screen" &
  local pid=$!
  exec 3>"$work/keys"
  for _ in $(seq 300); do
    grep -q "password:" "$screen" && break
    sleep 0.1
  done
  sleep 0.5
  [ -n "${JOVTEST_SHOW:-}" ] && cat -v "$screen"
  printf '%s\r' "$keys" >&3
  wait $pid
  exec 3>&-
  tr -d '\r' <"$screen" >"$screen.txt"
  grep -qF "Please enter '.\\jovadmin' password:" "$screen.txt" || { echo "$2: no prompt"; fail=1; }
  grep -qE '(^|[^*])\*{19}$' "$screen.txt" || { echo "$2: no line of 19 asterisks"; fail=1; }
  grep -q "rc=0" "$screen.txt" || { echo "$2: jovservice did not exit 0"; fail=1; }
  svc -status | grep -q "is installed" || { echo "$2: the service was not installed"; fail=1; }
  if [ -n "$keys" ] && grep -qF "$keys" "$screen.txt"; then echo "$2: the password was echoed"; fail=1; fi
  [ $fail -eq 0 ] || { echo "--- screen:"; cat -v "$screen"; }
  svc -uninstall -jovadmin '.\jovadmin' >/dev/null
}
install "" empty
install "S3cret pw" typed
[ -n "${JOVTEST_SHOW:-}" ] && cat -v "$work"/screen-*.txt
exit $fail
