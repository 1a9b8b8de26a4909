#!/bin/bash
# Benchmarks of jovsvr, measured side by side in one run under the build's
# Wine: status against an empty program (with and without a running server),
# the start watch after the marker, and the log filter against a plain pipe
# copy on four inputs (with jovsvr's peak working set). Prints the figures
# and their ratios, as medians of interleaved rounds.
#   bench/jovsvr.sh [<earlier jovsvr.exe>]
# An earlier controller build, when given, is measured in the same rounds.
# BENCH_MB (input size, default 100) and BENCH_ROUNDS (default 5).
set -euo pipefail
earlier=""
[ $# -ge 1 ] && earlier="$(realpath "$1")"
cd "$(dirname "$0")/.."
cmake --preset win64 >/dev/null
cmake --build --preset win64 >/dev/null
out=build/win64/bench
mkdir -p "$out"
cxx=x86_64-w64-mingw32-g++-posix
flags=(-std=c++20 -O2 -static -static-libgcc -static-libstdc++)
$cxx "${flags[@]}" -o "$out/empty.exe" bench/empty.cpp
$cxx "${flags[@]}" -DUNICODE -D_UNICODE -Icommon -o "$out/jovsvr_bench.exe" bench/jovsvr_bench.cpp \
  build/win64/common/libjovcommon.a -lpsapi
win() { printf 'Z:%s' "$(realpath "$1")" | tr / '\\'; }
args=("$(win build/win64/jovsvr/jovsvr.exe)" "$(win build/win64/tests/java.exe)" "$(win "$out/empty.exe")")
[ -n "$earlier" ] && args+=("$(win "$earlier")")
build/win64/wine-run.sh "$out/jovsvr_bench.exe" "${args[@]}" </dev/null
