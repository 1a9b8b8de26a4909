#!/bin/bash
# Extraction speed of jovpatch against Info-ZIP unzip and bsdtar (both run
# natively), on archives that this script makes: small entries (256 to 1791
# bytes, 100 files a folder) at several counts, and a few large entries.
#
#   bench/jovpatch_extract.sh [options] [build folder, default build/win64]
#     --counts "1000 20000 ..."  entry counts of the small-entry archives
#                                (default 1000 20000 100000 300000 1000000)
#     --rounds N                 interleaved rounds per archive (default 3)
#     --no-large                 leave out the large-entry archive
#     --program FILE             the jovpatch.exe to measure (default: the build's)
#     --memory "1000000 3000000" only jovpatch's peak working set at these counts
#     --calls                    only Wine server requests and system calls per file
#
# Each round runs unzip, bsdtar and jovpatch one after the other (the order
# turns from round to round), each after a sync and into a fresh folder, and
# checks that every file of the archive was extracted. Printed: the medians,
# the ratio of jovpatch to the faster peer (target: at most 2), and
# jovpatch's peak working set (target: under 64 MB, flat with the count).
# Beside them runs the floor (bench/floor.cpp): a Windows program that only
# creates, writes and closes the archive's files with four threads, the
# least any extractor can do under this Wine. floor_ratio is its time
# against the faster peer; jovpatch/floor is how far jovpatch is above it.
# jovpatch's time is its whole run (start-up to exit) less the median of a
# run with a one-entry package (its fixed cost), shown beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

COUNTS="1000 20000 100000 300000 1000000"
ROUNDS=3
LARGE=1
PROGRAM=""
MEMORY=""
CALLS=0
while [ $# -gt 0 ]; do
    case "$1" in
    --counts) COUNTS=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --no-large) LARGE=0; shift ;;
    --program) PROGRAM=$2; shift 2 ;;
    --memory) MEMORY=$2; shift 2 ;;
    --calls) CALLS=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
BUILD=$(realpath "${1:-build/win64}")
RUN="$BUILD/wine-run.sh"
JOVPATCH=$(realpath "${PROGRAM:-$BUILD/jovpatch/jovpatch.exe}")
[ -x "$RUN" ] && [ -f "$JOVPATCH" ] || { echo "build first: cmake --build --preset win64" >&2; exit 1; }
for t in unzip bsdtar python3; do
    command -v $t >/dev/null || { echo "needs $t (Debian packages unzip, libarchive-tools, python3)" >&2; exit 1; }
done

PREFIX=$(sed -n "s/^export WINEPREFIX='\(.*\)'$/\1/p" "$RUN")
WORK="$PREFIX/drive_c/jovpatchbench"
ARCHIVES="$BUILD/bench-archives"
OUT="$BUILD/bench-out"
PEAKWS="$BUILD/bench-peakws.exe"
mkdir -p "$ARCHIVES"
FLOOR="$BUILD/bench-floor.exe"
[ -f "$PEAKWS" ] || x86_64-w64-mingw32-g++-posix -O2 -static -municode -o "$PEAKWS" bench/peakws.cpp -lpsapi
[ "$FLOOR" -nt bench/floor.cpp ] ||
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -municode -o "$FLOOR" bench/floor.cpp -lntdll

# make_archive <file> small <count> | large <count>: text-like data, deflated
# by Python's zipfile (made once, kept in $ARCHIVES).
make_archive() {
    [ -f "$1" ] && return 0
    python3 - "$1.part" "$2" "$3" <<'PY'
import random, sys, zipfile
path, kind, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
rnd = random.Random(count)
words = [''.join(rnd.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rnd.randint(2, 9))) for _ in range(4000)]
text = ' '.join(rnd.choice(words) if rnd.random() < 0.7 else '%08x' % rnd.getrandbits(32)
                for _ in range(800000)).encode()
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, allowZip64=True) as z:
    for i in range(count):
        if kind == 'small':
            name = 'run/patch-stage/data_nodepackages-1.0.0.0/node_modules/pkg%05d/lib/file%07d.js' % (i // 100, i)
            size = rnd.randint(256, 1791)
            at = rnd.randrange(len(text) - size)
            data = text[at:at + size]
        else:
            name = 'run/patch-stage/data_runtimes-1.0.0.0/lib/module%03d.bin' % i
            data = b''.join(text[rnd.randrange(len(text) // 2):][:1 << 20] for _ in range(4))
        zi = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))
        zi.compress_type = zipfile.ZIP_DEFLATED
        zi.external_attr = 0o644 << 16
        z.writestr(zi, data)
PY
    mv "$1.part" "$1"
}
# make_list <archive>: "<size> <name>" of each file entry, for the floor.
make_list() {
    [ -f "$1.list" ] && return 0
    python3 - "$1" >"$1.list.part" <<'PY'
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    if not i.is_dir():
        print(i.file_size, i.filename)
PY
    mv "$1.list.part" "$1.list"
}
winpath() { printf 'Z:%s' "$(realpath "$1")" | tr / '\\'; }

# A root in which everything after the extraction is quick: the history
# records the first-install components and the stage has no controller.
make_root() {
    rm -rf "$WORK"
    mkdir -p "$WORK/patch/bin" "$WORK/logs" "$WORK/run" "$WORK/bin" "$WORK/lib/jdk" "$WORK/lib/java"
    printf 'data_runtimes-1.0.0.0=x\ndata_nodepackages-1.0.0.0=x\njovdb_libexec-1.0.0.0=x\n' > "$WORK/lib/.patch-history"
    cp "$JOVPATCH" "$WORK/patch/bin/jovpatch.exe"
}
set_package() {
    rm -f "$WORK"/patch/*.zip
    ln "$1" "$WORK/patch/JOVServer-1.0.0.0-windows-x64.zip" 2>/dev/null || cp "$1" "$WORK/patch/JOVServer-1.0.0.0-windows-x64.zip"
    cat "$1" >/dev/null  # every tool starts from a warm cache
}
count_files() { if [ -d "$1" ]; then find "$1" -type f | wc -l; else echo 0; fi; }
fresh() { rm -rf "$OUT" "$WORK/run/patch-stage" "$WORK/run/appstage"; sync; }
now() { date +%s.%N; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# run_timed <program> <arguments...>: under peakws; sets J_SECONDS and J_PEAK.
run_timed() {
    local stats
    stats=$("$RUN" "$PEAKWS" "$@" 2>&1 >/dev/null | tail -1)
    J_SECONDS=$(echo "$stats" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
    J_PEAK=$(echo "$stats" | sed -n 's/.*peak_working_set_mb=\([0-9.]*\).*/\1/p')
    [ -n "$J_SECONDS" ] || { echo "$1 did not run: $stats" >&2; exit 1; }
}
run_jovpatch() { run_timed 'C:\jovpatchbench\patch\bin\jovpatch.exe' -clean=false; }
# The floor writes the archive's files where jovpatch stages them.
run_floor() { run_timed "$(winpath "$FLOOR")" "$(winpath "$1.list")" 'C:\jovpatchbench'; }
check() {  # check <tool> <folder> <expected>
    local n
    n=$(count_files "$2")
    [ "$n" = "$3" ] || { echo "$1 extracted $n of $3 files" >&2; exit 1; }
}

"$RUN" cmd /c exit >/dev/null 2>&1  # a warm wineserver
make_root
echo "jovpatch: $JOVPATCH ($(sha1sum "$JOVPATCH" | cut -c1-12))"

if [ "$CALLS" = 1 ]; then
    # Requests to the Wine server, descriptors it passes, and system calls of
    # the jovpatch process and of the wineserver, per extracted file: the
    # difference between a 2,000-file and a 1,000-file archive, / 1,000.
    # The server of this prefix is started again with request tracing on.
    command -v strace >/dev/null || { echo "needs strace" >&2; exit 1; }
    SERVER=/usr/lib/wine/wineserver64
    [ -x "$SERVER" ] || SERVER=wineserver
    restart_server() {  # restart_server <trace file> <strace file>
        WINEPREFIX="$PREFIX" "$SERVER" -k 2>/dev/null || true
        WINEPREFIX="$PREFIX" "$SERVER" -w 2>/dev/null || true
        WINEPREFIX="$PREFIX" strace -f -c -o "$2" "$SERVER" -f -d1 -p2 </dev/null >/dev/null 2>"$1" &
        SPID=$!
        sleep 1
        "$RUN" cmd /c exit >/dev/null 2>&1
    }
    declare -A REQ FDS SYS SRV
    for n in 1000 2000; do
        make_archive "$ARCHIVES/small-$n.zip" small $n
        set_package "$ARCHIVES/small-$n.zip"
        fresh
        restart_server "$BUILD/bench-server-$n.txt" "$BUILD/bench-strace-server-$n.txt"
        : >"$BUILD/bench-server-$n.txt"  # the warm-up's requests are left out
        strace -f -c -o "$BUILD/bench-strace-$n.txt" "$RUN" 'C:\jovpatchbench\patch\bin\jovpatch.exe' -clean=false >/dev/null 2>&1 || true
        # The server ends by itself shortly after its last process, so
        # that its trace is written out whole.
        for i in $(seq 1 60); do kill -0 $SPID 2>/dev/null || break; sleep 1; done
        WINEPREFIX="$PREFIX" "$SERVER" -k 2>/dev/null || true
        wait $SPID || true
        check jovpatch "$WORK/run/patch-stage" $n
        REQ[$n]=$(grep -a -E '^[0-9a-f]+: [a-z_]+\(' "$BUILD/bench-server-$n.txt" | grep -a -vc '^[0-9a-f]*: [a-z_]*(.*) = ' || true)
        FDS[$n]=$(grep -a -c '^[0-9a-f]*: \*fd\*' "$BUILD/bench-server-$n.txt" || true)
        SYS[$n]=$(awk '$NF == "total" {print $4}' "$BUILD/bench-strace-$n.txt")
        SRV[$n]=$(awk '$NF == "total" {print $4}' "$BUILD/bench-strace-server-$n.txt")
    done
    "$RUN" cmd /c exit >/dev/null 2>&1  # an ordinary server again
    per() { echo "scale=1; ($2 - $1) / 1000" | bc; }
    echo "per extracted file (2,000 files less 1,000 files, / 1,000):"
    printf '  Wine server requests:           %s\n' "$(per "${REQ[1000]}" "${REQ[2000]}")"
    printf '  descriptors passed:             %s\n' "$(per "${FDS[1000]}" "${FDS[2000]}")"
    printf '  system calls of jovpatch:       %s\n' "$(per "${SYS[1000]}" "${SYS[2000]}")"
    printf '  system calls of the wineserver: %s\n' "$(per "${SRV[1000]}" "${SRV[2000]}")"
    echo "requests per file by kind:"
    for n in 1000 2000; do
        grep -a -E '^[0-9a-f]+: [a-z_]+\(' "$BUILD/bench-server-$n.txt" | grep -a -v '^[0-9a-f]*: [a-z_]*(.*) = ' |
            sed 's/^[0-9a-f]*: \([a-z_]*\)(.*/\1/' | sort | uniq -c | awk -v n=$n '{print n, $2, $1}'
    done | awk '{c[$2] += ($1 == 2000 ? $3 : -$3)} END {for (k in c) if (c[k] >= 300) printf "    %-28s %.1f\n", k, c[k] / 1000}' | sort -k2 -gr
    echo "system calls per file by kind, jovpatch process / wineserver:"
    for f in bench-strace bench-strace-server; do
        for n in 1000 2000; do awk -v n=$n 'NF >= 5 && $NF != "total" && $1 ~ /^[0-9.]+$/ {print n, $NF, $4}' "$BUILD/$f-$n.txt"; done |
            awk -v f=$f '{c[$2] += ($1 == 2000 ? $3 : -$3)} END {for (k in c) if (c[k] >= 300) printf "    %-20s %-20s %.1f\n", f, k, c[k] / 1000}' | sort -k3 -gr
    done
    rm -rf "$WORK" "$OUT"
    exit 0
fi

if [ -n "$MEMORY" ]; then
    printf '%-10s %10s %12s\n' entries seconds peak_MB
    for n in $MEMORY; do
        make_archive "$ARCHIVES/small-$n.zip" small $n
        set_package "$ARCHIVES/small-$n.zip"
        fresh
        run_jovpatch
        check jovpatch "$WORK/run/patch-stage" $n
        printf '%-10s %10.1f %12.1f\n' $n "$J_SECONDS" "$J_PEAK"
    done
    rm -rf "$WORK" "$OUT"
    exit 0
fi

# The fixed cost of a jovpatch run: a package of one small entry.
make_archive "$ARCHIVES/small-1.zip" small 1
set_package "$ARCHIVES/small-1.zip"
fixed=""
for r in 1 2 3 4 5; do fresh; run_jovpatch; fixed="$fixed $J_SECONDS"; done
FIXED=$(echo "$fixed" | median)
printf 'jovpatch fixed cost (one-entry package, median of 5): %.2f s\n\n' "$FIXED"

cases=""
for n in $COUNTS; do cases="$cases small:$n"; done
[ "$LARGE" = 1 ] && cases="$cases large:50"
printf '%-14s %9s %9s %9s %9s %7s %9s %8s %11s %14s\n' archive unzip_s bsdtar_s jovpatch_s extract_s ratio peak_MB \
    floor_s floor_ratio jovpatch/floor
for c in $cases; do
    kind=${c%%:*}; n=${c##*:}
    zip="$ARCHIVES/$kind-$n.zip"
    make_archive "$zip" "$kind" "$n"
    make_list "$zip"
    set_package "$zip"
    tu=""; tb=""; tj=""; tf=""; peak=0
    for round in $(seq 1 "$ROUNDS"); do
        # The order turns each round, so no tool always runs first.
        for k in 0 1 2 3; do
            case $(( (k + round) % 4 )) in
            0) fresh; t0=$(now); unzip -q -o "$zip" -d "$OUT"; t1=$(now)
               check unzip "$OUT" $n; tu="$tu $(echo "$t1 - $t0" | bc -l)" ;;
            1) fresh; mkdir -p "$OUT"; t0=$(now); bsdtar -xf "$zip" -C "$OUT"; t1=$(now)
               check bsdtar "$OUT" $n; tb="$tb $(echo "$t1 - $t0" | bc -l)" ;;
            2) fresh; run_jovpatch
               check jovpatch "$WORK/run/patch-stage" $n; tj="$tj $J_SECONDS"
               if [ "$(echo "$J_PEAK > $peak" | bc -l)" = 1 ]; then peak=$J_PEAK; fi ;;
            3) fresh; run_floor "$zip"
               check floor "$WORK/run/patch-stage" $n; tf="$tf $J_SECONDS" ;;
            esac
        done
        echo "  $kind-$n round $round: unzip ${tu##* } bsdtar ${tb##* } jovpatch ${tj##* } floor ${tf##* }" >&2
    done
    mu=$(echo "$tu" | median); mb=$(echo "$tb" | median); mj=$(echo "$tj" | median); mf=$(echo "$tf" | median)
    ex=$(echo "e = $mj - $FIXED; if (e < 0) e = 0; e" | bc -l)
    best=$(echo "if ($mu < $mb) $mu else $mb" | bc -l)
    printf '%-14s %9.2f %9.2f %9.2f %9.2f %7.2f %9.1f %8.2f %11.2f %14.2f\n' "$kind-$n" "$mu" "$mb" "$mj" "$ex" \
        "$(echo "$mj / $best" | bc -l)" "$peak" "$mf" "$(echo "$mf / $best" | bc -l)" "$(echo "$mj / $mf" | bc -l)"
done
echo
echo "ratio: jovpatch's whole run (median) / the faster peer's median (target <= 2 for small entries, < 1 for large)"
echo "extract_s: jovpatch's median less its fixed cost"
echo "floor_ratio: the floor's median / the faster peer's median (the least any Windows program takes here)"
rm -rf "$WORK" "$OUT"
