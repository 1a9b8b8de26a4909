#!/bin/bash
# The main job on this machine: installs what is missing, builds, lays out a
# sample installation root (with the stand-in Java server of the tests) on
# drive C: of the build's Wine prefix and drives the programs in it; then
# builds a sample package with the custom-action library, installs it with
# msiexec, shows what its custom actions logged and wrote, and removes it.
# Every Wine call has a time limit.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/setup.sh
scripts/build.sh

build=build/win64
wine=$build/wine-run.sh
timeout 900 $wine --setup
root_unix=$build/wineprefix/drive_c/JOVServer
root='C:\JOVServer'
rm -rf "$root_unix"
cmake --install $build --prefix "$root_unix" >/dev/null
mkdir -p "$root_unix"/{lib/jdk/bin,lib/java,lib/libexec/windows-x64,lib/scripts,lib/webapp/WEB-INF/config,run,logs,data/conf,patch}
cp $build/tests/java.exe "$root_unix/lib/jdk/bin/java.exe"
cp scripts/sample/usage.txt "$root_unix/lib/scripts/usage.txt"
printf 'jovserver=3.1.0.100\n' > "$root_unix/lib/.patch-base"
printf '# Sample controller settings\nJOV_HOSTNAME=jovsvr-demo.example\n' > "$root_unix/data/conf/jovsvr.env"
cp scripts/sample/config.xml "$root_unix/lib/webapp/WEB-INF/config/config.xml"

echo "Sample installation: $root ($root_unix)"
echo "Installed programs:"; (cd "$root_unix" && find bin patch -name '*.exe' | sort | sed 's/^/  /')

# Each command runs through Windows' own command interpreter so that the
# full exit code is shown.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
# drive_program <program under the root> <arguments...>
drive_program() {
  local program=$1
  shift
  echo
  echo "> ${program##*\\} $*"
  # Output goes through a file: a detached server's console host inherits
  # the Unix descriptors of Wine's first process, so a pipe would stay open.
  local rc=0
  timeout 120 $wine cmd /c "$root\\$program $* & call echo [exit %^errorlevel%]" </dev/null >"$out" 2>&1 || rc=$?
  tr -d '\r' <"$out"
  [ $rc -ne 124 ] || echo "[no end within 120 s]"
}
drive() { drive_program 'bin\jovsvr.exe' "$@"; }
drive help
drive version
drive status
drive start
drive status
drive util xmx
drive config show
drive stop
drive status
drive jcmd
drive nosuchword
# The support bundle; Wine's own wmic and typeperf fail, so here it ends
# "created but some content failed." (exit 26).
drive collect
drive_program 'bin\jovservice.exe' -version
drive_program 'patch\bin\jovpatch.exe' -version
# No patch packages in patch\: the applier says so and ends.
drive_program 'patch\bin\jovpatch.exe'

# --- The installer ---------------------------------------------------------
# A sample package built as the whole-install tests build theirs
# (tests/support/msi_package.sh: wixl -a x64, then scripts/sample/demo.fix):
# the programs and the stand-in server, with the 64-bit twin of
# CA_JOVServer as its custom-action library (Wine runs no 32-bit custom
# actions). Installed with msiexec at UI level none in this prefix, so the
# patch run has no dialog; then removed.
. tests/support/msi_package.sh
pkg=$build/demo-package
inst_unix="$build/wineprefix/drive_c/Program Files/JOVServer Demo"
inst='C:\Program Files\JOVServer Demo'
winpath() { printf 'Z:%s' "$(printf '%s' "$repo/$1" | tr / '\\')"; }
rm -rf "$pkg"
mkdir -p "$pkg/files"
cmake --install $build --prefix "$pkg/files" >/dev/null
mkdir -p "$pkg/files"/{lib/jdk/bin,lib/scripts,data/conf}
cp $build/tests/java.exe "$pkg/files/lib/jdk/bin/java.exe"
cp scripts/sample/usage.txt "$pkg/files/lib/scripts/usage.txt"
cp "$root_unix/lib/.patch-base" "$pkg/files/lib/.patch-base"
cp "$root_unix/data/conf/jovsvr.env" "$pkg/files/data/conf/jovsvr.env"
cp $build/installer/CA_JOVServer/CA_JOVServer.dll "$pkg/CA_JOVServer.dll"
(cd "$pkg" && msi_package "$repo/scripts/sample/demo.wxs" "$repo/$pkg/demo.msi" CaDll=CA_JOVServer.dll Files=files)
msi=$(winpath "$pkg/demo.msi")

# msiexec <what> <log file> <arguments...>: one installer run; its failure
# ends the demo with the end of its log.
msiexec() {
  local what=$1 log=$2 rc=0
  shift 2
  timeout 300 $wine msiexec "$@" /qn /l*v "$(winpath "$log")" </dev/null >/dev/null 2>&1 || rc=$?
  echo "[msiexec $what: exit $rc]"
  if [ $rc -ne 0 ]; then
    [ -f "$log" ] && tr -d '\r' <"$log" | tail -40
    exit 1
  fi
}
# The custom actions' lines of an installer log (a record can span lines),
# and the patch run's output that the patch run logs after its result.
ca_lines() {
  tr -d '\r' <"$1" | awk '/^Action (start|ended)/ { output = 0 }
                          /Velmor Setup Wizard|^>> |^Result = / || output { print "  " $0 }
                          /launched\.$/ { output = 1 }' | grep -v '^  $'
}

echo
echo "Sample package: $pkg/demo.msi"
# One left by an earlier demo goes first.
timeout 300 $wine msiexec /x "$msi" /qn </dev/null >/dev/null 2>&1 || true
rm -rf "$inst_unix"
echo
echo "> msiexec /i demo.msi /qn /l*v install.log"
msiexec install "$pkg/install.log" /i "$msi"
echo "Custom actions in install.log:"
ca_lines "$pkg/install.log"
echo "Installed into $inst:"
(cd "$inst_unix" && find . -mindepth 1 | sort | sed 's|^\./|  |')
echo "lib\.admin-user (the account, CR LF, its SID, no line end):"
od -An -c "$inst_unix/lib/.admin-user" | sed 's/^/ /'
echo "logs\jovpatch.log (the patch run's log):"
sed 's/^/  /' "$inst_unix/logs/jovpatch.log"

# What a server leaves behind, which the removal's clean-up takes away.
mkdir -p "$inst_unix/run/patch-stage/left"
echo "left by the server" >"$inst_unix/logs/server.log"
echo
echo "> msiexec /x demo.msi /qn /l*v remove.log"
msiexec removal "$pkg/remove.log" /x "$msi"
echo "Custom actions in remove.log:"
ca_lines "$pkg/remove.log"
if [ -e "$inst_unix" ]; then
  echo "The installation root $inst is still there:"
  find "$inst_unix" | sed 's/^/  /'
  exit 1
fi
echo "The installation root $inst is gone."
timeout 60 $wine --stop
