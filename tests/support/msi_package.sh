# Sourced by the scripts that build installer packages (the whole-install
# tests, the demo):
#   . msi_package.sh
#   msi_package <source.wxs> <out.msi> [wixl -D definitions ...]
# Builds the package with wixl -a x64 (wixl ignores Package/@Platform), then,
# for the package's name <name> (the .wxs file name without it), imports every
# <name>.*.idt beside the .wxs with msibuild -i and runs each line of
# <name>.fix beside it (empty lines and lines starting with "#" left out) as
# an msibuild -q query: what wixl gets wrong. wixl takes source files
# relative to its working folder. Each tool call has a time limit; returns
# non-zero with a message on the first failure.
msi_package() {
  local wxs=$1 msi=$2
  shift 2
  local dir name defs=() idt query
  dir=$(dirname "$wxs")
  name=$(basename "$wxs" .wxs)
  for d in "$@"; do defs+=(-D "$d"); done
  timeout 120 wixl -a x64 "${defs[@]}" -o "$msi" "$wxs" 2> >(grep -v "no property named 'Platform'" >&2) ||
    { echo "wixl failed on $wxs" >&2; return 1; }
  for idt in "$dir/$name".*.idt; do
    [ -f "$idt" ] || continue
    timeout 60 msibuild "$msi" -i "$idt" || { echo "msibuild -i $idt failed" >&2; return 1; }
  done
  if [ -f "$dir/$name.fix" ]; then
    while IFS= read -r query || [ -n "$query" ]; do
      case "$query" in ''|'#'*) continue ;; esac
      timeout 60 msibuild "$msi" -q "$query" || { echo "msibuild -q failed on $name: $query" >&2; return 1; }
    done <"$dir/$name.fix"
  fi
}
