#!/bin/bash
# Runs the whole-install tests in a Wine prefix of their own (installs change
# the prefix):
#   whole_run.sh <prefix> <tests.exe> <package-dir> <fixture-dir> <CA_JOVServer.dll> <ca_probe.dll>
# Builds every <fixture-dir>/*.wxs with wixl -a x64 into <package-dir>, then
# for a package <name>: imports <name>.*.idt with msibuild -i and runs each
# line of <name>.fix as an msibuild -q query. wixl variables: CaDll, ProbeDll
# (the 64-bit libraries), Payload (a small text file) and FamilyUpgradeCode
# (the build's upgrade code of the product family). Every Wine call
# has a time limit.
set -u
prefix=$1 tests=$2 pkgdir=$3 fixtures=$4 cadll=$5 probedll=$6
. "$(cd "$(dirname "$0")" && pwd)/../support/own_prefix.sh" "$prefix"

rm -rf "$pkgdir"
mkdir -p "$pkgdir"
echo "payload of the test packages" >"$pkgdir/payload.txt"
# wixl takes source files relative to its working folder.
cp "$cadll" "$pkgdir/CA_JOVServer.dll"
cp "$probedll" "$pkgdir/ca_probe.dll"
cd "$pkgdir" || exit 1
for wxs in "$fixtures"/*.wxs; do
  name=$(basename "$wxs" .wxs)
  msi=$pkgdir/$name.msi
  timeout 120 wixl -a x64 -D CaDll=CA_JOVServer.dll -D ProbeDll=ca_probe.dll -D Payload=payload.txt \
    -D FamilyUpgradeCode="${JOVTEST_FAMILY_UPGRADE_CODE:-}" \
    -o "$msi" "$wxs" 2> >(grep -v "no property named 'Platform'" >&2) || { echo "wixl failed on $wxs"; exit 1; }
  for idt in "$fixtures/$name".*.idt; do
    [ -f "$idt" ] || continue
    timeout 60 msibuild "$msi" -i "$idt" || { echo "msibuild -i $idt failed"; exit 1; }
  done
  if [ -f "$fixtures/$name.fix" ]; then
    while IFS= read -r query || [ -n "$query" ]; do
      case "$query" in ''|'#'*) continue ;; esac
      timeout 60 msibuild "$msi" -q "$query" || { echo "msibuild -q failed on $name: $query"; exit 1; }
    done <"$fixtures/$name.fix"
  fi
done

"$SERVER" -p30 </dev/null >/dev/null 2>&1
timeout 120 "$WINE" cmd /c exit </dev/null >/dev/null 2>&1
JOVTEST_MSI_PACKAGES=$pkgdir WINEDEBUG=-all timeout 900 "$WINE" "$tests" </dev/null
status=$?
"$SERVER" -k 2>/dev/null; "$SERVER" -w 2>/dev/null
exit $status
