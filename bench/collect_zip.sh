#!/bin/bash
# The support bundle's handling of 200 MB of logs (copied into the bundle
# folder, zipped, the folder removed) against Info-ZIP's `zip -r` run
# natively on the same files, measured side by side in one run.
#   bench/collect_zip.sh            (after cmake --build --preset win64)
# Prints the times, the ratio (target: within 2) and the peak resident set of
# the jovsvr process (target: under 64 MB; members are streamed).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/win64
exe=$build/jovsvr/jovsvr.exe
[ -x "$exe" ] || { echo "build the win64 preset first" >&2; exit 1; }
wine=$build/wine-run.sh
root=$build/wineprefix/drive_c/jovbench
logs_mb=${BENCH_LOGS_MB:-200}

# The installation: what collect needs, and the logs (made once, kept).
mkdir -p "$root"/{bin,lib/jdk/bin,lib/java,lib/libexec/windows-x64,run,logs,data/conf} "$root/lib/webapp/WEB-INF/config"
cp "$exe" "$root/bin/jovsvr.exe"
printf '<config>\n  <entry key="build_version">3.1.0</entry>\n</config>\n' >"$root/lib/webapp/WEB-INF/config/config.xml"
if [ ! -f "$root/logs/.made-$logs_mb" ]; then
  rm -rf "$root/logs" "$root/logs-aside"; mkdir -p "$root/logs"
  python3 - "$root/logs" "$logs_mb" <<'PY'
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
  touch "$root/logs/.made-$logs_mb"
fi

"$wine" cmd /c exit </dev/null >/dev/null 2>&1   # a warm wineserver

now() { date +%s.%N; }
# One collect run: seconds and the peak resident set (KiB) of the jovsvr process.
collect_once() {
  rm -rf "$root"/run/jovsvr-collect-*
  local t0 t1 rss
  t0=$(now)
  /usr/bin/time -o "$root/time.txt" -f '%M' "$wine" 'C:\jovbench\bin\jovsvr.exe' collect </dev/null >/dev/null 2>&1 || true
  t1=$(now)
  rss=$(tail -1 "$root/time.txt")
  echo "$(echo "$t1 - $t0" | bc) $rss"
}
best() {  # the faster of two runs
  local a b
  a=$("$@"); b=$("$@")
  if (( $(echo "${a%% *} < ${b%% *}" | bc) )); then echo "$a"; else echo "$b"; fi
}

read -r with_logs rss_logs < <(best collect_once)
size=$(stat -c %s "$root"/run/jovsvr-collect-*.zip)
mv "$root/logs" "$root/logs-aside"; mkdir "$root/logs"
read -r without_logs rss_base < <(best collect_once)
rmdir "$root/logs"; mv "$root/logs-aside" "$root/logs"

zip_once() {
  rm -f /tmp/jovbench-infozip.zip
  local t0 t1
  t0=$(now)
  (cd "$root/logs" && zip -q -r /tmp/jovbench-infozip.zip . -x '.made-*')
  t1=$(now)
  echo "$(echo "$t1 - $t0" | bc)"
}
infozip=$(best zip_once)
zsize=$(stat -c %s /tmp/jovbench-infozip.zip)
rm -f /tmp/jovbench-infozip.zip "$root"/run/jovsvr-collect-*.zip

bundle=$(echo "$with_logs - $without_logs" | bc)
printf 'logs:                      %d MB in %d files\n' "$logs_mb" "$(ls "$root/logs" | grep -c log)"
printf 'jovsvr collect, with logs: %.2f s (peak RSS %d KiB, archive %d bytes)\n' "$with_logs" "$rss_logs" "$size"
printf 'jovsvr collect, no logs:   %.2f s (peak RSS %d KiB)\n' "$without_logs" "$rss_base"
printf 'bundle cost of the logs:   %.2f s\n' "$bundle"
printf 'zip -r (Info-ZIP, native): %.2f s (archive %d bytes)\n' "$infozip" "$zsize"
printf 'ratio bundle / zip -r:     %.2f (target <= 2)\n' "$(echo "$bundle / $infozip" | bc -l)"
printf 'peak RSS with logs:        %.1f MB (target < 64)\n' "$(echo "$rss_logs / 1024" | bc -l)"
