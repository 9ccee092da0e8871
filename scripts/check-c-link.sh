#!/usr/bin/env bash
# "Copy the two files" from a C program, at every optimisation level a
# firmware build uses: src/vellox.cpp compiled with g++ and with
# arm-none-eabi-g++ for a Cortex-M0+ at -O0, -Og, -O2 and -Os and no other
# flag (no -fno-exceptions, no -fno-rtti), then linked into a C program,
# tests/clink/decode_quadrants.c, by gcc or arm-none-eabi-gcc, which link no
# C++ runtime: any reference to it (a personality routine, _Unwind_Resume,
# __cxa_end_cleanup) fails the link. The host's program runs and checks the
# pixels of the tiny JPEG it holds; the Cortex-M0+ program is linked only
# (newlib-nano, no system calls).
set -euo pipefail
cd "$(dirname "$0")/.."

out=build-clink
rm -rf "$out"
mkdir -p "$out"
program=tests/clink/decode_quadrants.c
m0=(-mcpu=cortex-m0plus -mthumb)

for level in -O0 -Og -O2 -Os; do
  g++ "$level" -c src/vellox.cpp -o "$out/host$level.o"
  gcc "$level" -std=c99 -Wall -Wextra -Wpedantic -Werror -Isrc "$program" "$out/host$level.o" \
    -o "$out/host$level"
  echo "g++ $level, gcc: $("$out/host$level")"

  arm-none-eabi-g++ "${m0[@]}" "$level" -c src/vellox.cpp -o "$out/m0$level.o"
  arm-none-eabi-gcc "${m0[@]}" "$level" -std=c99 -Wall -Wextra -Wpedantic -Werror -Isrc \
    "$program" "$out/m0$level.o" --specs=nano.specs --specs=nosys.specs -o "$out/m0$level.elf"
  echo "arm-none-eabi-g++ $level, arm-none-eabi-gcc (Cortex-M0+): linked," \
       "$(arm-none-eabi-size "$out/m0$level.elf" | awk 'END { print $1 + $2 }') bytes of flash"
done
echo "check-c-link: the library links into a C program at every level"
