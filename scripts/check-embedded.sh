#!/usr/bin/env bash
# Builds the library for a Cortex-M0+ the way firmware would and checks its
# static RAM: .data + .bss must stay within the decoder's 2,400-byte budget.
# (The ATmega2560 build, 16-bit int, is scripts/targets.sh's.)
set -euo pipefail
cd "$(dirname "$0")/.."

budget=2400
out=build-arm
mkdir -p "$out"
arm-none-eabi-g++ -std=c++17 -Os -fno-exceptions -fno-rtti -mcpu=cortex-m0plus -mthumb \
  -Wall -Wextra -Wpedantic -Werror -Isrc -c src/vellox.cpp -o "$out/vellox.o"

echo "Cortex-M0+ (arm-none-eabi-g++ -Os -mcpu=cortex-m0plus -mthumb):"
arm-none-eabi-size "$out/vellox.o"
read -r text data bss _ < <(arm-none-eabi-size "$out/vellox.o" | tail -n 1)
ram=$((data + bss))
echo "flash (.text + .data): $((text + data)) bytes; static RAM (.data + .bss): $ram bytes (budget $budget)"
if [ "$ram" -gt "$budget" ]; then
  echo "check-embedded: static RAM of $ram bytes is over the budget of $budget" >&2
  exit 1
fi

# What the object calls outside itself. The README names these and says
# there is nothing else: memcpy and memset (the compiler's own calls, for
# clearing the descriptor and for block copies) and libgcc's switch-table
# helper. A new one must be named there before it is let in here.
allowed="__gnu_thumb1_case_uhi memcpy memset"
calls=$(arm-none-eabi-nm -u "$out/vellox.o" | awk '{print $NF}' | LC_ALL=C sort | tr '\n' ' ')
echo "calls outside the library: ${calls:-none}"
for symbol in $calls; do
  case " $allowed " in
    *" $symbol "*) ;;
    *) echo "check-embedded: the library calls $symbol, which the README does not name" >&2
       exit 1 ;;
  esac
done

