#!/bin/bash
# Runs the whole-install tests in a Wine prefix of their own (installs change
# the prefix):
#   whole_run.sh <prefix> <tests.exe> <package-dir> <fixture-dir> <CA_JOVServer.dll> <ca_probe.dll>
# Builds every <fixture-dir>/*.wxs into <package-dir> (tests/support/msi_package.sh:
# wixl -a x64, then <name>.*.idt and <name>.fix). wixl variables: CaDll, ProbeDll
# (the 64-bit libraries), Payload (a small text file) and FamilyUpgradeCode
# (the build's upgrade code of the product family). Every Wine call
# has a time limit.
set -u
prefix=$1 tests=$2 pkgdir=$3 fixtures=$4 cadll=$5 probedll=$6
support=$(cd "$(dirname "$0")" && pwd)/../support
. "$support/own_prefix.sh" "$prefix"
. "$support/msi_package.sh"

rm -rf "$pkgdir"
mkdir -p "$pkgdir"
echo "payload of the test packages" >"$pkgdir/payload.txt"
# wixl takes source files relative to its working folder.
cp "$cadll" "$pkgdir/CA_JOVServer.dll"
cp "$probedll" "$pkgdir/ca_probe.dll"
cd "$pkgdir" || exit 1
for wxs in "$fixtures"/*.wxs; do
  msi_package "$wxs" "$pkgdir/$(basename "$wxs" .wxs).msi" CaDll=CA_JOVServer.dll ProbeDll=ca_probe.dll \
    Payload=payload.txt FamilyUpgradeCode="${JOVTEST_FAMILY_UPGRADE_CODE:-}" || exit 1
done

"$SERVER" -p30 </dev/null >/dev/null 2>&1
timeout 120 "$WINE" cmd /c exit </dev/null >/dev/null 2>&1
JOVTEST_MSI_PACKAGES=$pkgdir WINEDEBUG=-all timeout 900 "$WINE" "$tests" </dev/null
status=$?
"$SERVER" -k 2>/dev/null; "$SERVER" -w 2>/dev/null
exit $status
