#!/bin/bash
# The process selection of the custom-action library with many unrelated
# processes running (bench/processlist_bench.cpp): one FindProcessesByImageBelow
# with each process list and one FindProcessesBelow, medians of rounds,
# under the build's Wine.
#   bench/processlist.sh [<earlier source tree with its build/win64>]
# An earlier tree, when given, is measured in the same run, each build with
# its own set of unrelated processes, one after the other.
# BENCH_PROCESSES (unrelated processes, default 200) and BENCH_ROUNDS
# (default 5).
set -euo pipefail
earlier=""
[ $# -ge 1 ] && earlier="$(realpath "$1")"
cd "$(dirname "$0")/.."
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target ca_support >/dev/null
out=build/win64/bench
mkdir -p "$out"
cxx=x86_64-w64-mingw32-g++-posix
flags=(-std=c++20 -O2 -static -static-libgcc -static-libstdc++)
# The bench against the support objects of a tree's win64 build.
build() {
  local tree=$1 exe=$2
  mapfile -t objects < <(find "$tree/build/win64/installer/CA_JOVServer/CMakeFiles/ca_support.dir" -name '*.obj' | sort)
  $cxx "${flags[@]}" -I"$tree/installer/CA_JOVServer/support" -o "$exe" bench/processlist_bench.cpp \
    "${objects[@]}" -lmsi -ladvapi32 -luser32 -lgdi32 -lmsimg32 -lshell32 -lole32 -loleaut32 -luuid -lversion -lpsapi
}
build "$PWD" "$out/processlist_bench.exe"
[ -n "$earlier" ] && build "$earlier" "$out/processlist_bench_earlier.exe"
count=${BENCH_PROCESSES:-200}
rounds=${BENCH_ROUNDS:-5}
if [ -n "$earlier" ]; then
  echo "earlier ($earlier):"
  build/win64/wine-run.sh "$out/processlist_bench_earlier.exe" "$count" "$rounds" </dev/null
fi
echo "current:"
build/win64/wine-run.sh "$out/processlist_bench.exe" "$count" "$rounds" </dev/null
