#!/usr/bin/env bash
# The library on the machines it is for: builds it warning-free with avr-g++
# and arm-none-eabi-g++ (the one AVR build of the library in a test run),
# then runs the target harness (targets/) on an ATmega2560 under simavr, a
# Cortex-M0 (micro:bit) and a Cortex-M4 (MPS2 AN386) under qemu. Each must
# print the host self-test's line and, for every file of targets/files.txt,
# every scale with every output format and a run that skips every other MCU,
# exactly the hash line the host build of the same harness prints.
set -euo pipefail
cd "$(dirname "$0")/.."
source targets/build.sh

out=build-targets
rm -rf "$out"
mkdir -p "$out"

echo "-- warnings: the library under avr-g++ and arm-none-eabi-g++"
avr-g++ "${AVR_FLAGS[@]}" -c src/vellox.cpp -o "$out/vellox-avr.o"
echo "ATmega2560 (avr-g++ -Os, 16-bit int):"
avr-size "$out/vellox-avr.o"
for cpu in m0 m4; do
  read -r -a flags <<< "$(arm_flags "$cpu")"
  mkdir -p "$out/$cpu"
  arm-none-eabi-g++ "${flags[@]}" -c src/vellox.cpp -o "$out/$cpu/vellox.o"
done

echo "-- host reference"
selftest_line=$(host_selftest_line)
embed "$out/files.cpp" targets/files.txt samples/testcard.jpg
build_host "$out" "$out/files.cpp"
"$out/harness" > "$out/expected.txt"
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

passed=0
failed=0
check() {  # NAME OUTPUT_FILE STATUS
  if [ "$3" -eq 0 ] && cmp -s "$out/expected.txt" "$2"; then
    echo "$1: PASS ($(head -n 1 "$2"))"
    passed=$((passed + 1))
  else
    echo "$1: FAIL (exit status $3); differences from the host:" >&2
    diff "$out/expected.txt" "$2" >&2 || true
    failed=$((failed + 1))
  fi
}

echo "-- ATmega2560 under simavr"
build_avr "$out" "$out/files.cpp"
status=0; run_avr "$out/harness-avr.elf" > "$out/avr.txt" || status=$?
check "ATmega2560 (simavr)" "$out/avr.txt" "$status"

for cpu in m0 m4; do
  board_var=ARM_BOARD_$cpu
  echo "-- Cortex-${cpu^^} under qemu -M ${!board_var}"
  build_arm "$out" "$cpu" "$out/files.cpp"
  status=0; run_arm "$cpu" "$out/harness-$cpu.elf" > "$out/$cpu.txt" || status=$?
  check "Cortex-${cpu^^} (qemu ${!board_var})" "$out/$cpu.txt" "$status"
done

echo "targets: $passed of $((passed + failed)) targets match the host"
[ "$failed" -eq 0 ]
