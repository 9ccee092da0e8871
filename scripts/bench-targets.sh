#!/usr/bin/env bash
# Figures per target, measured (never asserted): the library's static RAM,
# flash and stack on the ATmega2560, Cortex-M0 and Cortex-M4, and what it
# costs to decode a photo-like 1024 x 768 4:2:0 JPEG (tools/make_photo.py,
# cjpeg quality 85), full size and reduced, per source pixel:
#   - AVR: CPU cycles under simavr (timer 1 read by the harness), less the
#     cycles the harness's byte supplier spends copying the file from flash;
#   - Cortex-M0 and M4: Thumb instructions executed in the decoder's code
#     (vellox.o and the libgcc and memcpy/memset code it calls) under qemu,
#     counted by a TCG plugin (targets/qemu/insn_count.c).
# The image is compiled into each target's flash. Takes a few minutes.
#
set -euo pipefail
cd "$(dirname "$0")/.."
source targets/build.sh

bash scripts/install-deps.sh test
out=build-bench-targets
rm -rf "$out"
mkdir -p "$out"

photo="$out/photo-1024x768-420-q85.jpg"
python3 tools/make_photo.py "$photo" --width 1024 --height 768 --sampling 2x2 --quality 85
echo "$photo" > "$out/files.txt"
embed "$out/files.cpp" "$out/files.txt"
pixels=$((1024 * 768))
echo "image: $photo, $(stat -c %s "$photo") bytes, $pixels pixels"

gcc -shared -fPIC -O2 -Wall -Wextra -Werror -o "$out/insn_count.so" targets/qemu/insn_count.c

# section_bytes OBJDUMP OBJECT REGEX: the summed size of matching sections.
section_bytes() {
  local sum=0 size
  for size in $("$1" -h "$2" | awk -v re="$3" '$2 ~ re { print $3 }'); do
    sum=$((sum + 16#$size))
  done
  echo "$sum"
}

# field LINE NAME: the number after NAME in a harness line.
field() { awk -v k="$2" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<< "$1"; }

# "reduce" 0 and 1 are the options values of vellox_decode_init for full size
# and 1/8 (VELLOX_SCALE_1_1 and VELLOX_SCALE_1_8, planes).
declare -A ram flash stack_full stack_reduced cost_full cost_reduced

# ---- ATmega2560 --------------------------------------------------------------
for reduce in 0 1; do
  mkdir -p "$out/avr$reduce"
  build_avr "$out/avr$reduce" "$out/files.cpp" -DHARNESS_BENCH -DHARNESS_BENCH_OPTIONS=$reduce
  line=$(run_avr "$out/avr$reduce/harness-avr.elf" | head -n 1)
  echo "avr, reduce $reduce: $line"
  [ "$(field "$line" status)" = 1 ] || { echo "bench-targets: AVR decode failed" >&2; exit 1; }
  cycles=$(( $(field "$line" cycles) - $(field "$line" supply_cycles) ))
  per=$(awk -v c="$cycles" -v p="$pixels" 'BEGIN { printf "%.0f", c / p }')
  if [ $reduce = 0 ]; then cost_full[avr]=$per; stack_full[avr]=$(field "$line" stack)
  else cost_reduced[avr]=$per; stack_reduced[avr]=$(field "$line" stack); fi
done
# On the AVR, constant tables (.rodata) are copied into RAM at start-up.
o="$out/avr0/vellox-avr.o"
ram[avr]=$(section_bytes avr-objdump "$o" '^\.(data|bss|rodata)')
flash[avr]=$(section_bytes avr-objdump "$o" '^\.(text|data|rodata)')

# ---- Cortex-M0 and M4 ----------------------------------------------------------
for cpu in m0 m4; do
  for reduce in 0 1; do
    build_arm "$out/arm$reduce" "$cpu" "$out/files.cpp" -DHARNESS_BENCH -DHARNESS_BENCH_OPTIONS=$reduce
    elf="$out/arm$reduce/harness-$cpu.elf"
    lo=$(arm-none-eabi-nm "$elf" | awk '$3 == "__decoder_start" { print "0x" $1 }')
    hi=$(arm-none-eabi-nm "$elf" | awk '$3 == "__decoder_end" { print "0x" $1 }')
    text=$(run_arm "$cpu" "$elf" -d plugin -plugin "$out/insn_count.so,lo=$lo,hi=$hi")
    line=$(grep -m1 "^$(basename "$photo")" <<< "$text")
    counts=$(grep -m1 "^insns" <<< "$text")
    echo "$cpu, reduce $reduce: $line; $counts"
    [ "$(field "$line" status)" = 1 ] || { echo "bench-targets: $cpu decode failed" >&2; exit 1; }
    per=$(awk -v c="$(field "$counts" range)" -v p="$pixels" 'BEGIN { printf "%.0f", c / p }')
    if [ $reduce = 0 ]; then cost_full[$cpu]=$per; stack_full[$cpu]=$(field "$line" stack)
    else cost_reduced[$cpu]=$per; stack_reduced[$cpu]=$(field "$line" stack); fi
  done
  o="$out/arm0/$cpu/vellox.o"
  ram[$cpu]=$(section_bytes arm-none-eabi-objdump "$o" '^\.(data|bss)')
  flash[$cpu]=$(section_bytes arm-none-eabi-objdump "$o" '^\.(text|data|rodata)')
done

echo
echo "| Target | static RAM | flash | stack, full / reduced | per source pixel, full | reduced |"
echo "|---|---|---|---|---|---|"
echo "| ATmega2560 (avr-g++ 5.4 -Os), simavr | ${ram[avr]} B | ${flash[avr]} B | ${stack_full[avr]} / ${stack_reduced[avr]} B | ${cost_full[avr]} cycles | ${cost_reduced[avr]} cycles |"
echo "| Cortex-M0 (arm-none-eabi-g++ 12 -Os), qemu microbit | ${ram[m0]} B | ${flash[m0]} B | ${stack_full[m0]} / ${stack_reduced[m0]} B | ${cost_full[m0]} instructions | ${cost_reduced[m0]} instructions |"
echo "| Cortex-M4 (arm-none-eabi-g++ 12 -Os), qemu mps2-an386 | ${ram[m4]} B | ${flash[m4]} B | ${stack_full[m4]} / ${stack_reduced[m4]} B | ${cost_full[m4]} instructions | ${cost_reduced[m4]} instructions |"
