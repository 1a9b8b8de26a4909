#!/bin/bash
# Extraction speed of jovpatch against Info-ZIP's unzip (run natively) on one
# archive of about 200 MB in 20,000 files, and jovpatch's peak working set.
#   bench/jovpatch_extract.sh [build folder, default build/win64]
# Runs each three times and prints the best times, their ratio (target: at
# most 2) and the peak working set
# (target: under 64 MB).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build/win64}")
RUN="$BUILD/wine-run.sh"
JOVPATCH="$BUILD/jovpatch/jovpatch.exe"
[ -x "$RUN" ] && [ -f "$JOVPATCH" ] || { echo "build first: cmake --build --preset win64" >&2; exit 1; }
command -v unzip >/dev/null && command -v zip >/dev/null || { echo "needs Debian packages unzip and zip" >&2; exit 1; }

PREFIX=$(sed -n "s/^export WINEPREFIX='\(.*\)'$/\1/p" "$RUN")
WORK="$PREFIX/drive_c/jovbench"
SRC="$BUILD/bench-src"
ZIP="$BUILD/bench-JOVServer-1.0.0.0-windows-x64.zip"
PEAKWS="$BUILD/bench-peakws.exe"

# The archive: 20,000 files of 1 to 19 KiB of text-like data, about 200 MB,
# made once and reused.
if [ ! -f "$ZIP" ]; then
    rm -rf "$SRC"
    python3 - "$SRC" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(20240101)
words = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 9))) for _ in range(4000)]
total = 0
for i in range(20000):
    d = os.path.join(root, 'run', 'patch-stage', 'data_nodepackages-1.0.0.0', 'node_modules', 'pkg%03d' % (i // 100), 'lib')
    os.makedirs(d, exist_ok=True)
    size = rnd.randint(1024, 19 * 1024)
    parts, n = [], 0
    while n < size:
        w = rnd.choice(words) if rnd.random() < 0.7 else '%08x' % rnd.getrandbits(32)
        parts.append(w)
        n += len(w) + 1
    data = (' '.join(parts))[:size].encode()
    with open(os.path.join(d, 'file%05d.js' % i), 'wb') as f:
        f.write(data)
    total += size
print('generated %d files, %.1f MB' % (20000, total / 1e6))
PY
    (cd "$SRC" && zip -q -r "$ZIP" run)
fi
[ -f "$PEAKWS" ] || x86_64-w64-mingw32-g++-posix -O2 -static -municode -o "$PEAKWS" bench/peakws.cpp -lpsapi
echo "archive: $(du -m "$ZIP" | cut -f1) MB, $(unzip -Z1 "$ZIP" | wc -l) entries"

# A root in which everything after the extraction is quick: the history
# records the first-install components and the stage has no controller.
rm -rf "$WORK"
mkdir -p "$WORK/patch/bin" "$WORK/logs" "$WORK/run" "$WORK/bin" "$WORK/lib/jdk" "$WORK/lib/java"
printf 'data_runtimes-1.0.0.0=x\ndata_nodepackages-1.0.0.0=x\njovdb_libexec-1.0.0.0=x\n' > "$WORK/lib/.patch-history"
cp "$JOVPATCH" "$WORK/patch/bin/jovpatch.exe"
cp "$ZIP" "$WORK/patch/JOVServer-1.0.0.0-windows-x64.zip"
cat "$ZIP" "$WORK/patch/JOVServer-1.0.0.0-windows-x64.zip" >/dev/null  # both start from a warm cache

# Three rounds, alternating, each from a fresh output folder; the best time
# of each counts (the machine may be busy with other work).
OUT="$BUILD/bench-unzip-out"
"$RUN" cmd /c exit >/dev/null 2>&1  # a warm wineserver
best_unzip=""; best_jov=""; peak=0; files=0; stats=""
for round in 1 2 3; do
    rm -rf "$OUT"
    t0=$(date +%s.%N)
    unzip -q -o "$ZIP" -d "$OUT"
    t1=$(date +%s.%N)
    u=$(echo "$t1 - $t0" | bc -l)
    rm -rf "$OUT"

    rm -rf "$WORK/run/patch-stage" "$WORK/run/appstage"
    stats=$("$RUN" "$PEAKWS" 'C:\jovbench\patch\bin\jovpatch.exe' -clean=false 2>&1 >/dev/null | tail -1)
    j=$(echo "$stats" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
    p=$(echo "$stats" | sed -n 's/.*peak_working_set_mb=\([0-9.]*\).*/\1/p')
    files=$(find "$WORK/run/patch-stage" -type f | wc -l)
    printf 'round %d: unzip %6.2f s, jovpatch %6.2f s (%s files; %s)\n' "$round" "$u" "$j" "$files" "$stats"
    if [ -z "$best_unzip" ] || [ "$(echo "$u < $best_unzip" | bc -l)" = 1 ]; then best_unzip=$u; fi
    if [ -z "$best_jov" ] || [ "$(echo "$j < $best_jov" | bc -l)" = 1 ]; then best_jov=$j; fi
    if [ "$(echo "$p > $peak" | bc -l)" = 1 ]; then peak=$p; fi
done

printf 'unzip (native, best):     %6.2f s\n' "$best_unzip"
printf 'jovpatch (wine64, best):  %6.2f s\n' "$best_jov"
printf 'ratio jovpatch/unzip: %.2f (target <= 2)\n' "$(echo "$best_jov / $best_unzip" | bc -l)"
printf 'jovpatch peak working set: %s MB (target < 64)\n' "$peak"
rm -rf "$WORK"
