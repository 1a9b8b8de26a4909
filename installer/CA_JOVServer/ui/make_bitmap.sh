#!/bin/bash
# Writes a 24-bit uncompressed device-independent bitmap file (rows stored
# bottom-up, 7557 pixels per metre) filled with one colour, with optional
# rectangles of other colours on top:
#   make_bitmap.sh OUT WIDTH HEIGHT RRGGBB [X0 Y0 X1 Y1 RRGGBB]...
# Rectangle corners count from the top left; X1 and Y1 are not included.
# The build makes the placeholder banner with it (the real artwork comes
# with the installer package), the tests their small fixtures.
set -euo pipefail
out=$1 width=$2 height=$3 base=$4
shift 4
rects=("$@")
(( ${#rects[@]} % 5 == 0 )) || { echo "make_bitmap.sh: rectangles take five values" >&2; exit 2; }

le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
# A colour as its three bytes in file order (blue, green, red).
bgr() { printf '\\x%s\\x%s\\x%s' "${1:4:2}" "${1:2:2}" "${1:0:2}"; }

stride=$(( (width * 3 + 3) / 4 * 4 ))
pad=""
for (( i = width * 3; i < stride; i++ )); do pad+='\x00'; done
image=$(( stride * height ))

tmp=$out.tmp
{
  # File header, then the information header.
  printf "BM$(le32 $((54 + image)))$(le32 0)$(le32 54)"
  printf "$(le32 40)$(le32 "$width")$(le32 "$height")$(le16 1)$(le16 24)$(le32 0)$(le32 "$image")"
  printf "$(le32 7557)$(le32 7557)$(le32 0)$(le32 0)"
  declare -A rows=()
  for (( y = height - 1; y >= 0; y-- )); do
    # The rectangles that cross this row name the row's content.
    key=""
    for (( r = 0; r < ${#rects[@]}; r += 5 )); do
      (( y >= rects[r + 1] && y < rects[r + 3] )) && key+="$r,"
    done
    if [ -z "${rows[k$key]+set}" ]; then
      pixels=()
      b=$(bgr "$base")
      for (( x = 0; x < width; x++ )); do pixels[x]=$b; done
      for r in ${key//,/ }; do
        c=$(bgr "${rects[r + 4]}")
        for (( x = rects[r]; x < rects[r + 2] && x < width; x++ )); do pixels[x]=$c; done
      done
      row=""
      for (( x = 0; x < width; x++ )); do row+=${pixels[x]}; done
      rows[k$key]=$row$pad
    fi
    printf "${rows[k$key]}"
  done
} >"$tmp"
mv "$tmp" "$out"
