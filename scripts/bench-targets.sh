#!/usr/bin/env bash
# Figures per target, measured (never asserted): the library's static RAM,
# flash and stack on the ATmega2560, Cortex-M0 and Cortex-M4, and what it
# costs to decode a photo-like 1024 x 768 4:2:0 JPEG (tools/make_photo.py,
# cjpeg quality 85) at each scale, in planes, and full size in RGB565, per
# source pixel:
#   - AVR: CPU cycles under simavr (timer 1 read by the harness), less the
#     cycles the harness's byte supplier spends copying the file from flash;
#   - Cortex-M0 and M4: Thumb instructions executed in the decoder's code
#     (vellox.o and the libgcc and memcpy/memset code it calls) under qemu,
#     counted by a TCG plugin (targets/qemu/insn_count.c).
# Static RAM and flash are those of the library object as the size tool
# of each toolchain gives them (avr-size counts the AVR's tables in
# .progmem.data as flash), built with the target's flags. The image is
# compiled into each target's flash. Takes a few minutes.
#
# Usage: scripts/bench-targets.sh [--no-avr-rgb565]
#   --no-avr-rgb565  leave out the AVR's RGB565 decode (a second full-size
#                    decode, the slowest run of all)
set -euo pipefail
cd "$(dirname "$0")/.."
source targets/build.sh

avr_rgb565=1
[ "${1:-}" = --no-avr-rgb565 ] && avr_rgb565=0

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

# field LINE NAME: the number after NAME in a harness line.
field() { awk -v k="$2" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<< "$1"; }

# size_of SIZE_TOOL OBJECT: "RAM FLASH" of an object, Berkeley format:
# RAM = data + bss, flash = text + data (text holds the constant tables,
# .rodata and the AVR's .progmem.data).
size_of() {
  local text data bss
  read -r text data bss _ < <("$1" "$2" | tail -n 1)
  echo "$((data + bss)) $((text + data))"
}

# The decodes measured: name, options value of vellox_decode_init (src/vellox.h:
# VELLOX_SCALE_1_1 0, _1_8 1, _1_2 2, _1_4 3; VELLOX_OUT_PLANES 0, _RGB565 8).
names=(full rgb565 half quarter eighth)
declare -A options=([full]=0 [rgb565]=8 [half]=2 [quarter]=3 [eighth]=1)
declare -A cost stack ram flash ram_sections flash_sections

# ---- ATmega2560 --------------------------------------------------------------
for name in "${names[@]}"; do
  if [ $name = rgb565 ] && [ $avr_rgb565 = 0 ]; then cost[avr,$name]="–"; stack[avr,$name]="–"; continue; fi
  mkdir -p "$out/avr-$name"
  build_avr "$out/avr-$name" "$out/files.cpp" -DHARNESS_BENCH -DHARNESS_BENCH_OPTIONS=${options[$name]}
  line=$(run_avr "$out/avr-$name/harness-avr.elf" | head -n 1)
  echo "avr, $name: $line"
  [ "$(field "$line" status)" = 1 ] || { echo "bench-targets: AVR decode failed" >&2; exit 1; }
  cycles=$(( $(field "$line" cycles) - $(field "$line" supply_cycles) ))
  cost[avr,$name]=$(awk -v c="$cycles" -v p="$pixels" 'BEGIN { printf "%.0f", c / p }')
  stack[avr,$name]=$(field "$line" stack)
done
# The object as the harness links it (-ffunction-sections -fdata-sections),
# and built without those flags: sections summed apart leave out the
# alignment padding between variables that one .bss holds.
read -r ram_sections[avr] flash_sections[avr] < <(size_of avr-size "$out/avr-full/vellox-avr.o")
plain_avr=()
for f in "${AVR_FLAGS[@]}"; do case $f in -ffunction-sections|-fdata-sections) ;; *) plain_avr+=("$f") ;; esac; done
avr-g++ "${plain_avr[@]}" -c src/vellox.cpp -o "$out/vellox-avr-plain.o"
read -r ram[avr] flash[avr] < <(size_of avr-size "$out/vellox-avr-plain.o")

# ---- Cortex-M0 and M4 ----------------------------------------------------------
for cpu in m0 m4; do
  for name in "${names[@]}"; do
    build_arm "$out/arm-$name" "$cpu" "$out/files.cpp" -DHARNESS_BENCH -DHARNESS_BENCH_OPTIONS=${options[$name]}
    elf="$out/arm-$name/harness-$cpu.elf"
    lo=$(arm-none-eabi-nm "$elf" | awk '$3 == "__decoder_start" { print "0x" $1 }')
    hi=$(arm-none-eabi-nm "$elf" | awk '$3 == "__decoder_end" { print "0x" $1 }')
    text=$(run_arm "$cpu" "$elf" -d plugin -plugin "$out/insn_count.so,lo=$lo,hi=$hi")
    line=$(grep -m1 "^$(basename "$photo")" <<< "$text")
    counts=$(grep -m1 "^insns" <<< "$text")
    echo "$cpu, $name: $line; $counts"
    [ "$(field "$line" status)" = 1 ] || { echo "bench-targets: $cpu decode failed" >&2; exit 1; }
    cost[$cpu,$name]=$(awk -v c="$(field "$counts" range)" -v p="$pixels" 'BEGIN { printf "%.0f", c / p }')
    stack[$cpu,$name]=$(field "$line" stack)
  done
  read -r ram_sections[$cpu] flash_sections[$cpu] < <(size_of arm-none-eabi-size "$out/arm-full/$cpu/vellox.o")
  read -r -a flags <<< "$(arm_flags "$cpu")"
  plain=()
  for f in "${flags[@]}"; do case $f in -ffunction-sections|-fdata-sections) ;; *) plain+=("$f") ;; esac; done
  arm-none-eabi-g++ "${plain[@]}" -c src/vellox.cpp -o "$out/vellox-$cpu-plain.o"
  read -r ram[$cpu] flash[$cpu] < <(size_of arm-none-eabi-size "$out/vellox-$cpu-plain.o")
done

# n NUMBER: with thousands separators.
n() { awk -v v="$1" 'BEGIN { s = ""; while (v >= 1000) { s = sprintf(",%03d", v % 1000) s; v = int(v / 1000) } print v s }'; }
row() {  # TARGET LABEL UNIT
  local t=$1
  local scaled=${stack[$t,half]}
  [ "${stack[$t,quarter]}" -gt "$scaled" ] && scaled=${stack[$t,quarter]}
  echo "| $2 | $(n "${ram[$t]}") B | $(n "${flash[$t]}") B | ${stack[$t,full]} / $scaled / ${stack[$t,eighth]} B |" \
       "${cost[$t,full]} | ${cost[$t,rgb565]} | ${cost[$t,half]} | ${cost[$t,quarter]} | ${cost[$t,eighth]} | $3 |"
}
echo
echo "| Target | static RAM | flash | stack, full / 1/2 and 1/4 / 1/8 | full (planes) | full, RGB565 | 1/2 | 1/4 | 1/8 | per source pixel |"
echo "|---|---|---|---|---|---|---|---|---|---|"
row avr "ATmega2560, avr-g++ $(avr-gcc -dumpversion) -Os, simavr" cycles
row m0 "Cortex-M0, arm-none-eabi-g++ $(arm-none-eabi-gcc -dumpversion) -Os, qemu microbit" instructions
row m4 "Cortex-M4, arm-none-eabi-g++ $(arm-none-eabi-gcc -dumpversion) -Os, qemu mps2-an386" instructions
echo
echo "Static RAM and flash: the library object built with the target's flags less -ffunction-sections" \
     "-fdata-sections. Built with them, as the harness links it, its sections add up to" \
     "$(n "${ram_sections[avr]}") / $(n "${flash_sections[avr]}") B (AVR)," \
     "$(n "${ram_sections[m0]}") / $(n "${flash_sections[m0]}") B (M0) and" \
     "$(n "${ram_sections[m4]}") / $(n "${flash_sections[m4]}") B (M4): RAM without the alignment padding" \
     "between variables that one .bss holds."
echo
echo "| Bound (reported, never enforced) | ATmega2560 | Cortex-M0 | Cortex-M4 |"
echo "|---|---|---|---|"
bound() {  # TEXT NAME OTHER FACTOR
  local line="| $1 |" t
  for t in avr m0 m4; do
    line+=$(awk -v a="${cost[$t,$2]}" -v b="${cost[$t,$3]}" -v k="$4" \
      'BEGIN { printf " %s ≤ %.0f: %s |", a, b * k, (a <= b * k) ? "met" : "**not met**" }')
  done
  echo "$line"
}
bound "1/4 ≤ 1.3 × 1/8" quarter eighth 1.3
bound "1/2 ≤ 1.7 × 1/8" half eighth 1.7
