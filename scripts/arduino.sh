#!/usr/bin/env bash
# The repository as an Arduino library: installs it into a scratch
# libraries/ folder, compiles the three examples for the Mega 2560 with
# Debian's arduino-builder and AVR core (warnings on), and runs two sketches
# under simavr: SelfTest must print the host self-test's line, FitToDisplay
# the line the host build of its drawing code prints
# (targets/host/fit_to_display.cpp), which also holds that code to a whole
# decode of several files on several display sizes, and to djpeg and
# ImageMagick on progressive files and on photos that their EXIF
# orientation turns (targets/host/check_fit.py).
set -euo pipefail
cd "$(dirname "$0")/.."
source targets/build.sh

out=build-arduino
rm -rf "$out"
mkdir -p "$out/libraries"
ln -s "$PWD" "$out/libraries/vellox"

# Debian's AVR core (WString.cpp) needs DECIMAL_DIG, which the <float.h> of
# Debian's avr-gcc 5.4 defines for C only, not for C++.
build() {  # EXAMPLE
  mkdir -p "$out/$1"
  arduino-builder -compile -hardware /usr/share/arduino/hardware -hardware /usr/share/arduino-builder \
    -tools /usr/bin -fqbn arduino:avr:mega:cpu=atmega2560 -libraries "$out/libraries" \
    -build-path "$PWD/$out/$1" -prefs=compiler.cpp.extra_flags=-DDECIMAL_DIG=17 -warnings all \
    "examples/$1/$1.ino" > "$out/$1.log" 2>&1 || { cat "$out/$1.log" >&2; exit 1; }
  # The library and the examples must compile without a warning.
  if grep -n "warning" "$out/$1.log" | grep -q "vellox\|/sketch/"; then
    grep -n -A3 "warning" "$out/$1.log" | grep -B1 -A3 "vellox\|/sketch/" >&2
    echo "arduino: warnings in the library or the sketch building $1" >&2
    exit 1
  fi
  grep -E "^(Sketch uses|Global variables)" "$out/$1.log" | sed "s/^/$1: /"
}
build SelfTest
build DrawFromFlash
build FitToDisplay

# sketch_line EXAMPLE: the first line the sketch prints under simavr
# (Serial.println ends lines with CR LF, which simavr shows as "..").
sketch_line() {
  timeout 600 simavr -m atmega2560 -f 16000000 "$out/$1/$1.ino.elf" 2>&1 >/dev/null |
    sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\.\.$//' | grep -v '^$' | head -n 1 || true
}

# compare NAME SKETCH_LINE HOST_LINE
compare() {
  echo "$1 sketch under simavr: $2"
  if [ "$2" != "$3" ]; then
    echo "arduino: the $1 sketch printed '$2', the host '$3'" >&2
    exit 1
  fi
}

compare SelfTest "$(sketch_line SelfTest)" "$(host_selftest_line)"

mkdir -p "$out/host"
g++ -std=c++17 -O2 -Wall -Wextra -Wpedantic -Werror -Isrc -Iexamples \
  targets/host/fit_to_display.cpp src/vellox.cpp -o "$out/host/fit_to_display"
"$out/host/fit_to_display" samples/testcard.jpg samples/testcard-420-restarts.jpg \
  targets/files/photo-grey-2x2.jpg targets/files/photo-422-tall.jpg \
  targets/files/photo-440-8blocks.jpg targets/files/photo-rgb.jpg > "$out/host/fit.txt"
tail -n 1 "$out/host/fit.txt"
# Progressive files (decoded whole) and phone photos turned upright by their
# EXIF orientation, made with cjpeg and exiftool, against djpeg and
# ImageMagick.
python3 targets/host/check_fit.py "$out/host/fit_to_display" "$out/host/files" > "$out/host/check_fit.txt" ||
  { cat "$out/host/check_fit.txt" >&2; exit 1; }
tail -n 1 "$out/host/check_fit.txt"
compare FitToDisplay "$(sketch_line FitToDisplay)" "$(head -n 1 "$out/host/fit.txt")"
