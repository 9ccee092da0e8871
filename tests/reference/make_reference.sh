#!/usr/bin/env bash
# Freezes the decoder into tests/reference/vellox_reference.cpp: the source
# of a commit with its public operations renamed reference_*, so that a test
# program can link it beside the library and compare the two, and then the
# fixes of tests/reference/fixes/ applied, each a patch made since that the
# reference takes as the library did. Each fix file opens with the lines the
# reference's header says about it ("// NAME: what it changes"); a fix that
# the commit already holds is left out. Run it only to move the reference on
# deliberately; the differential tests hold every later change of
# src/vellox.cpp to the frozen behaviour. Without an argument it makes the
# reference again from the commit it was frozen at, byte for byte the same.
#
# Usage: tests/reference/make_reference.sh [git-revision]
#        (default: the commit the current reference names)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/tests/reference"
out="$here/vellox_reference.cpp"
rev=${1:-$(sed -n '1s/^\/\/ The decoder frozen at commit \([0-9a-f]*\),.*/\1/p' "$out" 2>/dev/null || true)}
[ -n "$rev" ] || { echo "make_reference: name the revision to freeze" >&2; exit 1; }
commit=$(git -C "$root" rev-parse --short=7 "$rev^{commit}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git -C "$root" show "$commit:src/vellox.cpp" |
  sed -e 's/^extern "C" vellox_status vellox_decode_init(/vellox_status reference_decode_init(/' \
      -e 's/^extern "C" vellox_status vellox_decode_mcu(/vellox_status reference_decode_mcu(/' \
      -e 's/^extern "C" uint8_t vellox_data_ended_early(/uint8_t reference_data_ended_early(/' \
  > "$work/vellox_reference.cpp"

source "$here/fixes.sh"
apply_fixes "$here/fixes" "$work" "$commit"
notes=("${applied[@]}")

{
  echo "// The decoder frozen at commit $commit, the reference the differential"
  echo "// tests hold the library to: statuses, descriptors, planes and callback"
  echo "// calls must not move. Made by make_reference.sh; do not edit: change the"
  echo "// script or its fixes and run it again."
  if [ ${#notes[@]} -gt 0 ]; then
    echo "// Fixes made since, applied here as in the library (tests/reference/fixes/):"
    fix_notes "${notes[@]}"
  fi
  echo
  cat "$work/vellox_reference.cpp"
} > "$out"
grep -c '^vellox_status reference_decode_\|^uint8_t reference_data_ended_early' "$out" >/dev/null
echo "wrote $out from $commit with ${#notes[@]} fix(es)"
