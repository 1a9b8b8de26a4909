#!/bin/bash
# The support bundle's cost against native archivers on the same log files,
# measured side by side in one run:
#   bench/collect_zip.sh [jovsvr.exe ...]      (default: the win64 build's)
# Environment: BENCH_LOGS_MB (default 200) megabytes of logs, BENCH_RUNS
# (default 3) interleaved rounds; the medians are printed.
#
# For each jovsvr.exe given (say an older build beside the new one): the whole
# run of `jovsvr collect` with the logs, its fixed cost (the same run with an
# empty logs folder) and the bundle cost (their difference), each with the
# peak working set of jovsvr.exe itself (targets: bundle cost within 1.5x of
# `tar | pigz -6` on every core, under 64 MB, fixed cost at most 1.2 s).
# Peers, run natively: Info-ZIP `zip -r` (one core), `tar | pigz -6` and
# `7z a -tzip` (every core).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath build/win64)
wine=$build/wine-run.sh
[ -x "$wine" ] || { echo "build the win64 preset first" >&2; exit 1; }
exes=("$@")
[ ${#exes[@]} -gt 0 ] || exes=("$build/jovsvr/jovsvr.exe")
for e in "${exes[@]}"; do [ -f "$e" ] || { echo "no such program: $e" >&2; exit 1; }; done
for t in zip pigz 7z bc python3; do
  command -v "$t" >/dev/null || { echo "needs $t (Debian packages zip, pigz, p7zip-full, bc, python3)" >&2; exit 1; }
done
prefix=$(sed -n "s/^export WINEPREFIX='\(.*\)'$/\1/p" "$wine")
root=$prefix/drive_c/jovbench
logs_mb=${BENCH_LOGS_MB:-200}
runs=${BENCH_RUNS:-3}
peakws=$build/bench-peakws.exe
[ -f "$peakws" ] || x86_64-w64-mingw32-g++-posix -O2 -static -municode -o "$peakws" bench/peakws.cpp -lpsapi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The installation: what collect needs, and the logs (made once, kept).
mkdir -p "$root"/{bin,lib/jdk/bin,lib/java,lib/libexec/windows-x64,run,data/conf} "$root/lib/webapp/WEB-INF/config"
printf '<config>\n  <entry key="build_version">3.1.0</entry>\n</config>\n' >"$root/lib/webapp/WEB-INF/config/config.xml"
logs=$root/logs-$logs_mb
if [ ! -f "$logs/.made" ]; then
  rm -rf "$logs"; mkdir -p "$logs"
  python3 - "$logs" "$logs_mb" <<'PY'
import random, sys
folder, total = sys.argv[1], int(sys.argv[2]) << 20
rnd = random.Random(7)
levels = ["INFO ", "INFO ", "INFO ", "DEBUG", "WARN ", "ERROR"]
classes = ["server.ServerMain", "db.Pool", "web.Dispatcher", "sched.Runner", "auth.Session", "store.Index"]
words = "request session user item cache index query update commit retry timeout opened closed granted".split()
n, size = 0, 10 << 20
while total > 0:
    name = "jovsvr.log" if n == 0 else "jovsvr-%d.log" % n
    lines, left = [], min(size, total)
    while left > 0:
        t = rnd.randrange(86400000)
        line = "2024-03-%02d %02d:%02d:%02d.%03d %s [worker-%d] com.norvella.tessaline.jov.%s - %s %s id=%d took %dms\n" % (
            rnd.randrange(1, 29), t // 3600000, t // 60000 % 60, t // 1000 % 60, t % 1000, rnd.choice(levels),
            rnd.randrange(64), rnd.choice(classes), rnd.choice(words), rnd.choice(words),
            rnd.randrange(10**9), rnd.randrange(5000))
        lines.append(line)
        left -= len(line)
    data = "".join(lines).encode()
    open("%s/%s" % (folder, name), "wb").write(data)
    total -= len(data)
    n += 1
PY
  touch "$logs/.made"
fi
mkdir -p "$root/logs-none"

"$wine" cmd /c exit </dev/null >/dev/null 2>&1   # a warm wineserver

now() { date +%s.%N; }
# One collect run of program $1 with logs folder $2: "seconds peak-MB archive-bytes".
collect_once() {
  rm -rf "$root"/run/jovsvr-collect-*
  mv "$2" "$root/logs"
  cp "$1" "$root/bin/jovsvr.exe"
  sync
  "$wine" "$peakws" 'C:\jovbench\bin\jovsvr.exe' collect </dev/null >/dev/null 2>"$tmp/peak.txt" || true
  mv "$root/logs" "$2"
  local secs peak size
  secs=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' "$tmp/peak.txt" | tail -1)
  peak=$(sed -n 's/.*peak_working_set_mb=\([0-9.]*\).*/\1/p' "$tmp/peak.txt" | tail -1)
  size=$(stat -c %s "$root"/run/jovsvr-collect-*.zip 2>/dev/null || echo 0)
  echo "${secs:-nan} ${peak:-nan} $size"
}
# One native peer run: "seconds archive-bytes".
peer_once() {
  rm -f "$tmp"/peer.*
  sync
  local t0 t1
  t0=$(now)
  case $1 in
    zip)  (cd "$logs" && zip -q -r "$tmp/peer.zip" . -x '.made') ;;
    pigz) (cd "$logs" && tar -cf - --exclude=.made . | pigz -6 >"$tmp/peer.tgz") ;;
    7z)   (cd "$logs" && 7z a -tzip -mx=5 -mmt=on "$tmp/peer.zip" . '-x!.made' >/dev/null) ;;
  esac
  t1=$(now)
  echo "$(echo "$t1 - $t0" | bc) $(stat -c %s "$tmp"/peer.*)"
}
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# Interleaved rounds: every program with and without logs, then every peer.
for ((r = 0; r < runs; r++)); do
  for i in "${!exes[@]}"; do
    collect_once "${exes[$i]}" "$logs" >>"$tmp/with.$i"
    collect_once "${exes[$i]}" "$root/logs-none" >>"$tmp/without.$i"
  done
  for p in zip pigz 7z; do peer_once $p >>"$tmp/peer-$p"; done
done

printf 'logs: %d MB in %d files, %d rounds, %d processors; medians\n' "$logs_mb" "$(ls "$logs" | grep -c log)" \
  "$runs" "$(nproc)"
pigz_s=$(cut -d' ' -f1 "$tmp/peer-pigz" | median)
for i in "${!exes[@]}"; do
  with=$(cut -d' ' -f1 "$tmp/with.$i" | median); without=$(cut -d' ' -f1 "$tmp/without.$i" | median)
  peak=$(cut -d' ' -f2 "$tmp/with.$i" | median); peak0=$(cut -d' ' -f2 "$tmp/without.$i" | median)
  size=$(cut -d' ' -f3 "$tmp/with.$i" | median)
  bundle=$(echo "$with - $without" | bc -l)
  printf '%s\n' "${exes[$i]}"
  printf '  whole run (with logs):  %6.2f s  peak %5.1f MB  archive %d bytes\n' "$with" "$peak" "$size"
  printf '  fixed cost (no logs):   %6.2f s  peak %5.1f MB\n' "$without" "$peak0"
  printf '  bundle cost of the logs:%6.2f s  = %.2f x tar|pigz -6\n' "$bundle" "$(echo "$bundle / $pigz_s" | bc -l)"
done
for p in zip pigz 7z; do
  printf '%-26s %6.2f s  archive %d bytes\n' "$(case $p in zip) echo 'zip -r (Info-ZIP):';; pigz) echo 'tar | pigz -6:';;
    7z) echo '7z a -tzip -mx=5 -mmt:';; esac)" "$(cut -d' ' -f1 "$tmp/peer-$p" | median)" \
    "$(cut -d' ' -f2 "$tmp/peer-$p" | median)"
done
