#!/usr/bin/env bash
# The repository as an Arduino library: installs it into a scratch
# libraries/ folder, compiles both examples for the Mega 2560 with Debian's
# arduino-builder and AVR core (warnings on), and runs the self-test sketch
# under simavr, which must print the host self-test's line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

out=build-arduino
rm -rf "$out"
mkdir -p "$out/libraries"
ln -s "$root" "$out/libraries/vellox"

# Debian's AVR core (WString.cpp) needs DECIMAL_DIG, which the <float.h> of
# Debian's avr-gcc 5.4 defines for C only, not for C++.
build() {  # EXAMPLE
  mkdir -p "$out/$1"
  arduino-builder -compile -hardware /usr/share/arduino/hardware -hardware /usr/share/arduino-builder \
    -tools /usr/bin -fqbn arduino:avr:mega:cpu=atmega2560 -libraries "$out/libraries" \
    -build-path "$root/$out/$1" -prefs=compiler.cpp.extra_flags=-DDECIMAL_DIG=17 -warnings all \
    "examples/$1/$1.ino" > "$out/$1.log" 2>&1 || { cat "$out/$1.log" >&2; exit 1; }
  # The library itself must compile without a warning.
  if grep -n "warning" "$out/$1.log" | grep -q "vellox"; then
    grep -n -A3 "warning" "$out/$1.log" | grep -B1 -A3 vellox >&2
    echo "arduino: warnings in the library building $1" >&2
    exit 1
  fi
  grep -E "^(Sketch uses|Global variables)" "$out/$1.log" | sed "s/^/$1: /"
}
build SelfTest
build DrawFromFlash

mkdir -p "$out/host"
g++ -std=c++17 -O2 -Isrc -Iselftest selftest/velloxtest.cpp selftest/velloxtest_image.cpp \
  src/vellox.cpp -o "$out/host/velloxtest"
velloxtest_line=$("$out/host/velloxtest")

# Serial.println ends lines with CR LF, which simavr shows as "..".
line=$(timeout 600 simavr -m atmega2560 -f 16000000 "$out/SelfTest/SelfTest.ino.elf" 2>&1 >/dev/null |
       sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\.\.$//' | grep -v '^$' || true)
echo "SelfTest sketch under simavr: $line"
if [ "$line" != "$velloxtest_line" ]; then
  echo "arduino: the sketch printed '$line', the host self-test '$velloxtest_line'" >&2
  exit 1
fi
