#!/usr/bin/env bash
# Freezes the decoder of a commit into tests/reference/vellox_frozen.cpp: the
# source exactly as it stands there, its five public operations renamed
# frozen_* and given C++ linkage, its include of vellox.h swapped for
# vellox_frozen.h (which declares them, and includes vellox.h), so that a
# test program can link it beside the library and hold the two to
# bit-identical behaviour. Every other name already has internal linkage.
# Then the changes of tests/reference/fixes/frozen/ are applied, each a patch
# of a behaviour the library changed on purpose since (the copy takes it as
# the library did), opening with the lines the copy's header says about it
# ("// NAME: what it changes"); a change the commit already holds is left
# out. Run it again to move the frozen copy to a later commit before a change
# that must not alter what the decoder does; without a change of its own it
# makes the same file byte for byte.
#
# Usage: tests/reference/freeze.sh [git-revision]   (default: main)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here="$root/tests/reference"
out="$here/vellox_frozen.cpp"
rev=${1:-main}
commit=$(git -C "$root" rev-parse --short=7 "$rev^{commit}")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
body="$work/vellox_frozen.cpp"
git -C "$root" show "$commit:src/vellox.cpp" |
  sed -e 's/^extern "C" vellox_status vellox_decode_init(/vellox_status frozen_decode_init(/' \
      -e 's/^extern "C" vellox_status vellox_decode_mcu(/vellox_status frozen_decode_mcu(/' \
      -e 's/^extern "C" vellox_status vellox_skip_mcu(/vellox_status frozen_skip_mcu(/' \
      -e 's/^extern "C" uint8_t vellox_data_ended_early(/uint8_t frozen_data_ended_early(/' \
      -e 's/^extern "C" uint32_t vellox_input_position(/uint32_t frozen_input_position(/' \
      -e 's/^#include "vellox.h"$/#include "vellox_frozen.h"/' > "$body"

# Every public operation renamed, and no external definition left behind.
for op in decode_init decode_mcu skip_mcu data_ended_early input_position; do
  [ "$(grep -c "^[a-z_0-9]* frozen_$op(" "$body")" = 1 ] ||
    { echo "freeze: frozen_$op not found once in $commit's vellox.cpp" >&2; exit 1; }
done
if grep -n '^extern "C"' "$body" >&2; then
  echo "freeze: external definitions left in $commit's vellox.cpp" >&2
  exit 1
fi

source "$here/fixes.sh"
apply_fixes "$here/fixes/frozen" "$work" "$commit"
notes=("${applied[@]}")

{
  echo "// The decoder frozen at commit $commit: src/vellox.cpp of that commit with"
  echo "// its public operations renamed frozen_* (vellox_frozen.h). The speed work"
  echo "// is held to it bit for bit by fuzz/differential_fuzzer.cpp. Made by"
  echo "// tests/reference/freeze.sh; do not edit: run the script again."
  if [ ${#notes[@]} -gt 0 ]; then
    echo "// Changes made since, applied here as in the library"
    echo "// (tests/reference/fixes/frozen/):"
    fix_notes "${notes[@]}"
  fi
  echo
  cat "$body"
} > "$work/out.cpp"
mv "$work/out.cpp" "$out"
echo "wrote $out from $commit with ${#notes[@]} change(s)"
