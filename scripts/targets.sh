#!/usr/bin/env bash
# The library on the machines it is for, in every flavour a firmware build
# reaches (targets/build.sh: TARGET_FLAVOURS): an ATmega2560 under simavr, a
# Cortex-M0 (micro:bit), a Cortex-M4 (MPS2 AN386), an RV32IMC core (the virt
# board, as in the ESP32-C3) and an Xtensa LX106 (the ESP8266's, on the
# simulator board) under qemu, each built at -Os and at -O2, warning-free
# with the target's flags. Each runs the target harness (targets/), which must print
# the host self-test's line and, for every file of targets/files.txt, every
# scale with every output format and a run that skips every other MCU,
# exactly the hash line the host build of the same harness prints; it also
# stops the run if a packed format's buffer is not 4-byte aligned.
#
# Usage: scripts/targets.sh [TARGET:LEVEL...]   (default: every flavour,
#        e.g. scripts/targets.sh rv32:-O2 to try one)
set -euo pipefail
cd "$(dirname "$0")/.."
source targets/build.sh

flavours=("$@")
[ ${#flavours[@]} -gt 0 ] || flavours=("${TARGET_FLAVOURS[@]}")

out=build-targets
rm -rf "$out"
mkdir -p "$out"

echo "-- host reference"
selftest_line=$(host_selftest_line)
embed "$out/files.cpp" targets/files.txt samples/testcard.jpg
build_host "$out" "$out/files.cpp"
if ! "$out/harness" > "$out/expected.txt"; then
  echo "targets: the host harness failed: $(tail -n 1 "$out/expected.txt")" >&2
  exit 1
fi
# The harness's own self-test line must be the self-test program's.
if [ "$(head -n 1 "$out/expected.txt")" != "$selftest_line" ]; then
  echo "targets: host harness printed '$(head -n 1 "$out/expected.txt")', velloxtest '$selftest_line'" >&2
  exit 1
fi
echo "host: $selftest_line, $(($(wc -l < "$out/expected.txt") - 2)) file lines"
# A file whose DHT segments were cut out, written with the standard's
# tables, decodes with them as before: its lines must be its original's.
lines_of() { grep "^$1 " "$out/expected.txt" | cut -d' ' -f2-; }
if [ -z "$(lines_of photo-420-restarts.jpg)" ] ||
   [ "$(lines_of photo-420-restarts.jpg)" != "$(lines_of photo-420-restarts-no-dht.jpg)" ]; then
  echo "targets: photo-420-restarts-no-dht.jpg does not decode as photo-420-restarts.jpg on the host" >&2
  exit 1
fi

# One flavour: built in build-targets/TARGET-LEVEL/ (harness.elf, vellox.o
# and the run's text in output.txt), run, compared, timed.
passed=0
failed=()
for flavour in "${flavours[@]}"; do
  target=${flavour%%:*} level=${flavour#*:}
  name="$(target_name "$target") $level ($(target_machine "$target"))"
  dir="$out/$target$level"
  start=$SECONDS status=0
  echo "-- $name"
  if build_target "$dir" "$target" "$level" "$out/files.cpp"; then
    $(target_tool "$target" size) "$dir/vellox.o"
    run_target "$target" "$dir/harness.elf" > "$dir/output.txt" || status=$?
  else
    echo "(the build failed)" > "$dir/output.txt"
    status=1
  fi
  if [ "$status" -eq 0 ] && cmp -s "$out/expected.txt" "$dir/output.txt"; then
    echo "$name: PASS ($(head -n 1 "$dir/output.txt"), $((SECONDS - start)) s)"
    passed=$((passed + 1))
  else
    echo "$name: FAIL (exit status $status); differences from the host:" >&2
    diff "$out/expected.txt" "$dir/output.txt" | head -n 40 >&2 || true
    failed+=("$name")
  fi
done

echo "targets: $passed of ${#flavours[@]} flavours match the host"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'targets: FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
