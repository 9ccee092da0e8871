#!/usr/bin/env bash
# Freezes the decoder as it stands into tests/reference/vellox_reference.cpp:
# the same source with its public operations renamed reference_*, so that a
# test program can link it beside the library and compare the two. Run it
# only to move the reference on deliberately; the differential tests hold
# every later change of src/vellox.cpp to the frozen behaviour.
#
# Usage: tests/reference/make_reference.sh [git-revision]   (default HEAD)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rev=${1:-HEAD}
commit=$(git -C "$root" rev-parse --short "$rev")
out="$root/tests/reference/vellox_reference.cpp"
{
  echo "// The decoder frozen at commit $commit, the reference the differential"
  echo "// tests hold the library to: statuses, descriptors, planes and callback"
  echo "// calls must not move. Made by make_reference.sh; do not edit."
  echo
  git -C "$root" show "$rev:src/vellox.cpp" |
    sed -e 's/^extern "C" vellox_status vellox_decode_init(/vellox_status reference_decode_init(/' \
        -e 's/^extern "C" vellox_status vellox_decode_mcu(/vellox_status reference_decode_mcu(/' \
        -e 's/^extern "C" uint8_t vellox_data_ended_early(/uint8_t reference_data_ended_early(/'
} > "$out"
grep -c '^vellox_status reference_decode_\|^uint8_t reference_data_ended_early' "$out" >/dev/null
echo "wrote $out from $commit"
