#!/bin/bash
# The main job on this machine: installs what is missing, builds, lays out a
# sample installation root (with the stand-in Java server of the tests) on
# drive C: of the build's Wine prefix, and drives jovsvr in it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

build=build/win64
wine=$build/wine-run.sh
$wine --setup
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
  $wine cmd /c "$root\\$program $* & call echo [exit %^errorlevel%]" </dev/null >"$out" 2>&1 || true
  tr -d '\r' <"$out"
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
$wine --stop
