#!/bin/bash
# The installation media cache through whole installs: how long placing the
# installation source in the cache takes, against the count of its files,
# beside the removal of the same cache.
#
#   bench/mediacache_place.sh [options] [build folder, default build/win64]
#     --counts "1000 8000"   files beside the package in its source folder
#                            (default 1000 4000 8000)
#     --per-folder N         files in one folder of the source (default: all
#                            in the source folder itself, the hardest case)
#     --rounds N             rounds per count (default 1)
#     --dll FILE             the 64-bit CA_JOVServer.dll to measure (default:
#                            the build's)
#
# The package is the whole-install fixture of the media cache
# (tests/fixtures/installer/mediacache.wxs), built with the DLL given and
# put in a source folder with the files, each 1-4 KiB. Each round installs
# with UI_CACHEINSTALLSOURCE=1 (the immediate pass copies the source into a
# staging folder, the deferred pass moves it into the cache folder and
# records it), then removes the product (the cache's files and folders go).
# The fixed cost of an install and a removal is measured once per count
# with the same package without caching, and taken off: placing_s and
# removal_s are the cache's share, then per file in milliseconds. Runs in a
# Wine prefix of its own (installs change the prefix), made when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

COUNTS="1000 4000 8000"
PER_FOLDER=0
ROUNDS=1
DLL=""
while [ $# -gt 0 ]; do
    case "$1" in
    --counts) COUNTS=$2; shift 2 ;;
    --per-folder) PER_FOLDER=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --dll) DLL=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
BUILD=$(realpath "${1:-build/win64}")
DLL=$(realpath "${DLL:-$BUILD/installer/CA_JOVServer/CA_JOVServer.dll}")
[ -f "$DLL" ] || { echo "build first: cmake --build --preset win64 (no $DLL)" >&2; exit 1; }
for t in wixl msibuild bc python3; do
    command -v $t >/dev/null || { echo "needs $t (Debian packages wixl, msitools, bc, python3)" >&2; exit 1; }
done
SRC_DIR=$(pwd)
set +e  # the prefix script ends a server that may not be there
. tests/support/own_prefix.sh "$BUILD/wineprefix-bench-msi"
set -e
. tests/support/msi_package.sh
export WINEDEBUG=-all

CODE="{6C2E8A14-3F5B-4D71-9E0A-4B7D1C9E5A31}"
WORK=$(mktemp -d)
SOURCE="$WINEPREFIX/drive_c/jovbenchsrc"
CACHE_WIN='C:\jovbenchcache\media\'
CACHE="$WINEPREFIX/drive_c/jovbenchcache"
cleanup() {
    rm -rf "$WORK" "$SOURCE" "$CACHE"
    "$SERVER" -k 2>/dev/null || true
    "$SERVER" -w 2>/dev/null || true
}
trap cleanup EXIT

# The package, built once with the DLL given.
echo "payload of the bench package" >"$WORK/payload.txt"
cp "$DLL" "$WORK/CA_JOVServer.dll"
(cd "$WORK" && msi_package "$SRC_DIR/tests/fixtures/installer/mediacache.wxs" "$WORK/mediacache.msi" \
    CaDll=CA_JOVServer.dll ProbeDll=CA_JOVServer.dll Payload=payload.txt FamilyUpgradeCode=)

"$SERVER" -p60 </dev/null >/dev/null 2>&1
timeout 120 "$WINE" cmd /c exit </dev/null >/dev/null 2>&1

now() { date +%s.%N; }
# msi <arguments...>: one msiexec run with a time limit; sets SECONDS_TAKEN.
msi() {
    local t0 t1 rc=0
    t0=$(now)
    timeout 1800 "$WINE" msiexec "$@" /qn </dev/null >/dev/null 2>&1 || rc=$?
    t1=$(now)
    [ $rc = 0 ] || { echo "msiexec $* ended with $rc" >&2; exit 1; }
    SECONDS_TAKEN=$(echo "$t1 - $t0" | bc -l)
}
install() { msi /i 'C:\jovbenchsrc\mediacache.msi' "$@"; }
remove() { msi /x "$CODE"; }
count_files() { if [ -d "$1" ]; then find "$1" -type f | wc -l; else echo 0; fi; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# make_source <count>: the package and <count> files, <per-folder> a folder.
make_source() {
    rm -rf "$SOURCE"
    mkdir -p "$SOURCE"
    cp "$WORK/mediacache.msi" "$SOURCE/"
    python3 - "$SOURCE" "$1" "$PER_FOLDER" <<'PY'
import os, random, sys
root, count, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(count)
for i in range(count):
    folder = root if per == 0 else os.path.join(root, "disk%04d" % (i // per))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "data%06d.cab" % i), "wb") as f:
        f.write(os.urandom(rnd.randint(1024, 4096)))
PY
}

echo "CA_JOVServer.dll: $DLL ($(sha1sum "$DLL" | cut -c1-12))"
echo "layout: $([ "$PER_FOLDER" = 0 ] && echo "all files in the source folder" || echo "$PER_FOLDER files a folder")"
printf '%-8s %10s %10s %10s %10s %11s %10s %11s\n' files fixed_in_s fixed_rm_s install_s removal_s placing_s \
    ms/placed ms/removed
for n in $COUNTS; do
    make_source "$n"
    # The fixed cost: the same package, nothing cached.
    install "CACHEDEST=$CACHE_WIN"; fi_s=$SECONDS_TAKEN
    remove; fr_s=$SECONDS_TAKEN
    ti=""; tr=""
    for round in $(seq 1 "$ROUNDS"); do
        rm -rf "$CACHE"
        install UI_CACHEINSTALLSOURCE=1 "CACHEDEST=$CACHE_WIN"
        got=$(count_files "$CACHE")
        [ "$got" = $((n + 1)) ] || { echo "the cache holds $got of $((n + 1)) files" >&2; exit 1; }
        ti="$ti $SECONDS_TAKEN"
        remove
        [ ! -d "$CACHE" ] || { echo "the removal left $(count_files "$CACHE") files" >&2; exit 1; }
        tr="$tr $SECONDS_TAKEN"
        echo "  $n files round $round: install ${ti##* } s, removal ${tr##* } s" >&2
    done
    mi=$(echo "$ti" | median); mr=$(echo "$tr" | median)
    place=$(echo "p = $mi - $fi_s; if (p < 0) p = 0; p" | bc -l)
    rem=$(echo "r = $mr - $fr_s; if (r < 0) r = 0; r" | bc -l)
    printf '%-8s %10.2f %10.2f %10.2f %10.2f %11.2f %10.2f %11.2f\n' "$n" "$fi_s" "$fr_s" "$mi" "$mr" "$place" \
        "$(echo "1000 * $place / ($n + 1)" | bc -l)" "$(echo "1000 * $rem / ($n + 1)" | bc -l)"
done
echo
echo "install_s, removal_s: whole msiexec runs with the cache (median of the rounds)"
echo "placing_s: install_s less the install without caching (fixed_in_s): the staging copy and the move"
echo "ms/placed, ms/removed: the cache's share per file of the source"
