#!/bin/bash
# The password prompt of jovsvr bootstart enable on a real console: the
# program runs in a pseudo-terminal (Wine binds its console to it), the
# password is typed after the prompt shows, it is not echoed, and it reaches
# jovservice (a recorder here) in jovadminpwd. (The terminal shows the
# prompt's last blank as a cursor move.)
#   console_password.sh <wine-run.sh> <jovsvr.exe> <recorder.exe> <drive_c folder>
set -u
run=$1 jovsvr=$2 recorder=$3 drivec=$4
name=console-$$
root=$drivec/jovtest/$name
winroot="C:\\jovtest\\$name"
password='S3cret pw!'
work=$(mktemp -d)
trap 'rm -rf "$work" "$root"' EXIT

mkdir -p "$root/bin" "$root/lib/libexec/windows-x64" "$root/run" "$root/logs"
cp "$jovsvr" "$root/bin/jovsvr.exe"
cp "$recorder" "$root/bin/jovservice.exe"
printf 'PC\\JOV Admin\r\nS-1-5-21-1-2-3-500' >"$root/lib/.admin-user"

mkfifo "$work/keys"
timeout 60 script -qfec "$run '$winroot\\bin\\jovsvr.exe' bootstart enable; echo \"rc=\$?\"" /dev/null \
  <"$work/keys" >"$work/screen" &
pid=$!
exec 3>"$work/keys"
for _ in $(seq 300); do
  grep -q "password:" "$work/screen" && break
  sleep 0.1
done
sleep 0.5
printf '%s\r' "$password" >&3
wait $pid
exec 3>&-

fail=0
grep -qF "Please enter 'PC\\JOV Admin' password:" "$work/screen" || { echo "no prompt"; fail=1; }
grep -q "rc=0" "$work/screen" || { echo "jovsvr did not exit 0"; fail=1; }
if grep -q "S3cret" "$work/screen"; then echo "the password was echoed"; fail=1; fi
grep -qxF "env=jovadminpwd=$password" "$root/bin/jovservice-records/1.txt" 2>/dev/null ||
  { echo "the password did not reach jovservice"; fail=1; }
grep -qxF "arg=PC\\JOV Admin" "$root/bin/jovservice-records/1.txt" 2>/dev/null ||
  { echo "the account did not reach jovservice as one argument"; fail=1; }
if [ $fail -ne 0 ]; then
  echo "--- screen:"; cat -v "$work/screen"
fi
exit $fail
