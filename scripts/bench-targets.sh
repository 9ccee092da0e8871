#!/usr/bin/env bash
# Figures per target and flavour, measured (never asserted): the library's
# static RAM, code and stack on the ATmega2560, Cortex-M0, Cortex-M4,
# RV32IMC and Xtensa LX106 at -Os and -O2 (targets/build.sh:
# TARGET_FLAVOURS), and what it
# costs to decode a photo-like 1024 x 768 4:2:0 JPEG (tools/make_photo.py,
# cjpeg quality 85) at each scale in planes, and at full size and 1/8 in
# RGB565; and a display's picture, a 320 x 240 crop of it made again into a
# 4:2:0 JPEG (ImageMagick's convert, cjpeg quality 85), in RGB565 at full
# size and 1/8 and in planes at 1/8; per source pixel:
#   - AVR: CPU cycles under simavr (timer 1 read by the harness), less the
#     cycles the harness's byte supplier spends copying the file from flash;
#   - the others: instructions executed in the decoder's code
#     (vellox.o and the libgcc and memcpy/memset code it calls) under qemu,
#     counted by a TCG plugin (targets/qemu/insn_count.c).
# Static RAM (.data + .bss) and code (`text`, the constant tables included:
# on the AVR its tables in .progmem.data) are those of the library object as
# the target's size tool gives them, built with the target's flags, the
# budgets' measure (scripts/check-embedded.sh). The image is compiled into
# each target's flash. Prints the tables and writes them to
# build-bench-targets/table.md. Takes several minutes, most of them the
# AVR's. Each picture is its own program, so that a run counts one decode.
#
# Usage: scripts/bench-targets.sh [--no-avr-rgb565] [TARGET:LEVEL...]
#   --no-avr-rgb565  leave out the AVR's full-size RGB565 decode of the
#                    1024 x 768 picture (a second full-size decode, the
#                    slowest run of all)
#   TARGET:LEVEL     only these flavours (default: every one, e.g. rv32:-O2)
set -euo pipefail
cd "$(dirname "$0")/.."
source targets/build.sh

avr_rgb565=1
if [ "${1:-}" = --no-avr-rgb565 ]; then
  avr_rgb565=0
  shift
fi
flavours=("$@")
[ ${#flavours[@]} -gt 0 ] || flavours=("${TARGET_FLAVOURS[@]}")

bash scripts/install-deps.sh test
out=build-bench-targets
rm -rf "$out"
mkdir -p "$out"

photo="$out/photo-1024x768-420-q85.jpg"
python3 tools/make_photo.py "$photo" --width 1024 --height 768 --sampling 2x2 --quality 85
crop="$out/photo-crop-320x240-420-q85.jpg"
convert "$photo" -crop 320x240+300+200 +repage ppm:- | cjpeg -quality 85 -sample 2x2 > "$crop"
# Each picture compiled into a program of its own (files-photo.cpp,
# files-crop.cpp).
declare -A picture=([photo]="$photo" [crop]="$crop") pixels=([photo]=$((1024 * 768)) [crop]=$((320 * 240)))
for p in photo crop; do
  echo "${picture[$p]}" > "$out/files-$p.txt"
  embed "$out/files-$p.cpp" "$out/files-$p.txt"
  echo "image: ${picture[$p]}, $(stat -c %s "${picture[$p]}") bytes, ${pixels[$p]} pixels"
done

gcc -shared -fPIC -O2 -Wall -Wextra -Werror -o "$out/insn_count.so" targets/qemu/insn_count.c

# field LINE NAME: the number after NAME in a harness line.
field() { awk -v k="$2" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<< "$1"; }

# The decodes measured: name, options value of vellox_decode_init (src/vellox.h:
# VELLOX_SCALE_1_1 0, _1_8 1, _1_2 2, _1_4 3; VELLOX_OUT_PLANES 0, _RGB565 8),
# picture; the crop's names start with crop-.
names=(full rgb565 half quarter eighth rgb565-eighth crop-rgb565 crop-rgb565-eighth crop-eighth)
declare -A options=([full]=0 [rgb565]=8 [half]=2 [quarter]=3 [eighth]=1 [rgb565-eighth]=9
                    [crop-rgb565]=8 [crop-rgb565-eighth]=9 [crop-eighth]=1)
declare -A cost stack ram code

for flavour in "${flavours[@]}"; do
  target=${flavour%%:*} level=${flavour#*:}
  # The library object of the flavour: its sizes, and the one every run links.
  fdir="$out/$target$level"
  mkdir -p "$fdir"
  library_object "$target" "$level" "$fdir/vellox-plain.o"
  read -r text data bss _ < <("$(target_tool "$target" size)" "$fdir/vellox-plain.o" | tail -n 1)
  ram[$flavour]=$((data + bss))
  code[$flavour]=$text
  [ "$data" -eq 0 ] || echo "$flavour: the library has $data B of .data, in flash as well as in RAM"
  for name in "${names[@]}"; do
    if [ "$target" = avr ] && [ "$name" = rgb565 ] && [ "$avr_rgb565" = 0 ]; then
      cost[$flavour,$name]="–"; stack[$flavour,$name]="–"; continue
    fi
    dir="$fdir/$name"
    p=photo
    [ "${name#crop-}" = "$name" ] || p=crop
    mkdir -p "$dir"
    # One library object (with the harness's -ffunction-sections) for all
    # the runs of a flavour.
    [ -f "$fdir/vellox.o" ] && ln -f "$fdir/vellox.o" "$dir/vellox.o"
    build_target "$dir" "$target" "$level" "$out/files-$p.cpp" -DHARNESS_BENCH -DHARNESS_BENCH_OPTIONS=${options[$name]}
    [ -f "$fdir/vellox.o" ] || ln -f "$dir/vellox.o" "$fdir/vellox.o"
    if [ "$target" = avr ]; then
      line=$(run_target avr "$dir/harness.elf" | head -n 1)
      count=$(( $(field "$line" cycles) - $(field "$line" supply_cycles) ))
      echo "$flavour, $name: $line"
    else
      nm=$(target_tool "$target" nm)
      lo=$("$nm" "$dir/harness.elf" | awk '$3 == "__decoder_start" { print "0x" $1 }')
      hi=$("$nm" "$dir/harness.elf" | awk '$3 == "__decoder_end" { print "0x" $1 }')
      output=$(run_target "$target" "$dir/harness.elf" -d plugin -plugin "$out/insn_count.so,lo=$lo,hi=$hi")
      line=$(grep -m1 "^$(basename "${picture[$p]}")" <<< "$output")
      counts=$(grep -m1 "^insns" <<< "$output")
      count=$(field "$counts" range)
      echo "$flavour, $name: $line; $counts"
    fi
    [ "$(field "$line" status)" = 1 ] || { echo "bench-targets: $flavour decode failed" >&2; exit 1; }
    # Whole numbers, as the 1024 x 768 rows have always been given; the
    # crop's, against targets set to a tenth, to one decimal.
    digits=0
    [ "$p" = crop ] && digits=1
    cost[$flavour,$name]=$(awk -v c="$count" -v p="${pixels[$p]}" -v d=$digits 'BEGIN { printf "%.*f", d, c / p }')
    stack[$flavour,$name]=$(field "$line" stack)
  done
done

# n NUMBER: with thousands separators.
n() { awk -v v="$1" 'BEGIN { s = ""; while (v >= 1000) { s = sprintf(",%03d", v % 1000) s; v = int(v / 1000) } print v s }'; }
unit() { [ "${1%%:*}" = avr ] && echo cycles || echo instructions; }
label() {
  local target=${1%%:*} level=${1#*:} cxx
  cxx=$(target_tool "$target" g++)
  echo "$(target_name "$target"), $cxx $("$(target_tool "$target" gcc)" -dumpversion) $level, $(target_machine "$target")"
}
{
  echo "| Target | static RAM | code | stack, full / 1/2 and 1/4 / 1/8 | full (planes) | full, RGB565 | 1/2 | 1/4 | 1/8 | 1/8, RGB565 | per source pixel |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|"
  for f in "${flavours[@]}"; do
    scaled=${stack[$f,half]}
    [ "${stack[$f,quarter]}" -gt "$scaled" ] && scaled=${stack[$f,quarter]}
    echo "| $(label "$f") | $(n "${ram[$f]}") B | $(n "${code[$f]}") B | ${stack[$f,full]} / $scaled / ${stack[$f,eighth]} B |" \
         "${cost[$f,full]} | ${cost[$f,rgb565]} | ${cost[$f,half]} | ${cost[$f,quarter]} | ${cost[$f,eighth]} |" \
         "${cost[$f,rgb565-eighth]} | $(unit "$f") |"
  done
  echo
  echo "| Target, the 320×240 crop | full, RGB565 | 1/8, RGB565 | 1/8 (planes) | per source pixel |"
  echo "|---|---|---|---|---|"
  for f in "${flavours[@]}"; do
    echo "| $(label "$f") | ${cost[$f,crop-rgb565]} | ${cost[$f,crop-rgb565-eighth]} | ${cost[$f,crop-eighth]} | $(unit "$f") |"
  done
  echo
  echo "Static RAM and code: the library object built with the target's flags less -ffunction-sections" \
       "-fdata-sections, as scripts/check-embedded.sh measures it for the budgets."
  echo
  echo "| Bound (reported, never enforced) | 1/4 ≤ 1.3 × 1/8 | 1/2 ≤ 1.7 × 1/8 |"
  echo "|---|---|---|"
  bound() {  # FLAVOUR NAME OTHER FACTOR
    awk -v a="${cost[$1,$2]}" -v b="${cost[$1,$3]}" -v k="$4" \
      'BEGIN { printf " %s ≤ %.0f: %s |", a, b * k, (a <= b * k) ? "met" : "**not met**" }'
  }
  for f in "${flavours[@]}"; do
    echo "| $(target_name "${f%%:*}") ${f#*:} |$(bound "$f" quarter eighth 1.3)$(bound "$f" half eighth 1.7)"
  done
} > "$out/table.md"
echo
cat "$out/table.md"
