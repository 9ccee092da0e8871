#!/usr/bin/env bash
# The exact figures of the README and the docs, measured and written into
# their marked regions (<!-- figures:NAME --> ... <!-- /figures -->, see
# scripts/regions.py):
#   targets          README: the library's static RAM, flash and deepest
#                    stack on the ATmega2560, Cortex-M0, Cortex-M4, RV32IMC
#                    and Xtensa LX106 (-Os)
#   static-ram       docs/performance.md: the Cortex-M0's static RAM by variable
#   arduino-sketches docs/embedding.md: the example sketches' flash and RAM on
#                    a Mega 2560, with the avr-gcc and Arduino core they were
#                    built with
#   unwind-cost      docs/embedding.md: what -fno-exceptions spares a C
#                    program on the Cortex-M0+
#   flavours         docs/flavours.md: static RAM and code of every flavour
#                    (target and level) the test command builds, and the
#                    code lines each compiles
#   version          every region of that name: the project's version put
#                    into the examples (find_package(vellox MAJOR.MINOR), ...)
# Sizes are the library object's as each toolchain's size tool gives them
# (static RAM .data + .bss, flash .text + .data, the AVR's .progmem.data
# tables included), built with the target's flags of targets/build.sh less
# -ffunction-sections -fdata-sections. The stack is the target harness's
# bench mode (targets/harness.cpp) decoding the photo-like 1024x768 4:2:0
# picture of scripts/bench-targets.sh at each scale, in planes and RGB565,
# under simavr and qemu: the deepest any decode used below its caller.
#
# Usage: scripts/figures.sh          measure and rewrite the regions
#        scripts/figures.sh --check  measure and fail, with a diff, where a
#                                    region no longer holds what was measured
# The builds are kept in build-figures/ and reused while src/, targets/ and
# the examples are unchanged, and the Arduino sketches' sizes are taken from
# scripts/arduino.sh's builds (build-arduino/) when those are newer than the
# sources: after a test run, --check takes 5 seconds on two cores; from
# nothing, 30 (most of it the AVR's full-size decodes under simavr).
set -euo pipefail
cd "$(dirname "$0")/.."
source targets/build.sh

check=""
[ "${1:-}" = --check ] && check=--check

out=build-figures
regions=$out/regions
mkdir -p "$out" "$regions"
rm -f "$regions"/*

# n NUMBER: with thousands separators.
n() { awk -v v="$1" 'BEGIN { s = ""; while (v >= 1000) { s = sprintf(",%03d", v % 1000) s; v = int(v / 1000) } print v s }'; }

# The inputs of every figure below; a change to any of them measures anew.
stamp=$(cat src/* tests/clink/* targets/*.cpp targets/*.h targets/*.py targets/build.sh targets/arm/* targets/avr/* targets/riscv/* targets/xtensa/* \
          tools/make_photo.py scripts/figures.sh | sha256sum | cut -c1-16)
if [ "$(cat "$out/stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$out/targets"
  echo "$stamp" > "$out/stamp"
fi

# ---- the version ---------------------------------------------------------------
sed -n 's/^project(vellox VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt > "$regions/version.txt"

# ---- the targets -----------------------------------------------------------------
t=$out/targets
mkdir -p "$t"
photo=$t/photo-1024x768-420-q85.jpg
if [ ! -f "$t/files.cpp" ]; then
  python3 tools/make_photo.py "$photo" --width 1024 --height 768 --sampling 2x2 --quality 85
  echo "$photo" > "$t/files.txt"
  embed "$t/files.cpp" "$t/files.txt"
fi
plain() { for f in "$@"; do case $f in -ffunction-sections|-fdata-sections) ;; *) printf '%s\n' "$f" ;; esac; done; }
size_of() {  # SIZE_TOOL OBJECT: "RAM FLASH"
  local text data bss
  read -r text data bss _ < <("$1" "$2" | tail -n 1)
  echo "$((data + bss)) $((text + data))"
}
# The decodes: full size in planes and RGB565, 1/2, 1/4 and 1/8 in planes
# (options of vellox_decode_init: VELLOX_SCALE_1_1 0, _1_8 1, _1_2 2, _1_4 3;
# VELLOX_OUT_RGB565 8).
declare -A options=([full]=0 [rgb565]=8 [half]=2 [quarter]=3 [eighth]=1)
field() { awk -v k="$2" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' <<< "$1"; }
stack_of() {  # TARGET NAME: the stack the harness line reports, measured once
  local target=$1 name=$2 dir=$t/$1-$2 line
  if [ ! -f "$dir/line" ]; then
    mkdir -p "$dir"
    build_target "$dir" "$target" -Os "$t/files.cpp" -DHARNESS_BENCH -DHARNESS_BENCH_OPTIONS="${options[$name]}"
    run_target "$target" "$dir/harness.elf" | grep -m1 "^$(basename "$photo")" > "$dir/line"
  fi
  line=$(cat "$dir/line")
  [ "$(field "$line" status)" = 1 ] || { echo "figures: the $target decode failed: $line" >&2; exit 1; }
  field "$line" stack
}
max() { local m=0 v; for v in "$@"; do [ "$v" -gt "$m" ] && m=$v; done; echo "$m"; }

row() {  # TARGET LABEL
  local target=$1 label=$2
  [ -f "$t/$target-plain.o" ] || library_object "$target" -Os "$t/$target-plain.o"
  local ram flash
  read -r ram flash < <(size_of "$(target_tool "$target" size)" "$t/$target-plain.o")
  local full scaled eighth
  full=$(max "$(stack_of "$target" full)" "$(stack_of "$target" rgb565)")
  scaled=$(max "$(stack_of "$target" half)" "$(stack_of "$target" quarter)")
  eighth=$(stack_of "$target" eighth)
  echo "| $label | $(n "$ram") B | $(n "$flash") B | $full / $scaled / $eighth B |"
}
{
  echo "| Target | static RAM | flash | stack: full / 1/2, 1/4 / 1/8 |"
  echo "|---|---|---|---|"
  row avr "ATmega2560 (avr-g++ $(avr-gcc -dumpversion))"
  row m0 "Cortex-M0, M0+ (arm-none-eabi-g++ $(arm-none-eabi-gcc -dumpversion))"
  row m4 "Cortex-M4 (arm-none-eabi-g++ $(arm-none-eabi-gcc -dumpversion))"
  row rv32 "RV32IMC, ESP32-C3/C6 class (riscv64-unknown-elf-g++ $(riscv64-unknown-elf-gcc -dumpversion))"
  row lx106 "Xtensa LX106, ESP8266 (xtensa-lx106-elf-g++ $(xtensa-lx106-elf-gcc -dumpversion))"
} > "$regions/targets.md"

# Every flavour the test command builds, its static RAM (.data + .bss) and
# code (the text column, as scripts/check-embedded.sh budgets it), and how
# many lines of the library's own files it compiles (non-blank lines after
# the preprocessor).
flavour_lines() {  # TARGET LEVEL [FLAGS...]: the library's lines the flavour compiles
  local flags
  read -r -a flags <<< "$(target_flags "$1" "$2")"
  "$(target_tool "$1" g++)" "${flags[@]}" "${@:3}" -E -c src/vellox.cpp |
    awk '/^# [0-9]+ "/ { file = $3; next } file ~ /src\/vellox[^\/]*\.(cpp|inc)"$/ && NF { n++ } END { print n }'
}
{
  echo "| Flavour | VELLOX_TUNE | static RAM | code | lines compiled | code, VELLOX_FULL_PROGRESSIVE=0 | lines compiled |"
  echo "|---|---|---|---|---|---|---|"
  for flavour in host:-O2 host:-Os host:-Og "${TARGET_FLAVOURS[@]}" m0plus:-Os m4:-Og; do
    target=${flavour%%:*} level=${flavour#*:}
    obj=$t/flavour-$target$level.o
    [ -f "$obj" ] || library_object "$target" "$level" "$obj"
    read -r text data bss _ < <("$(target_tool "$target" size)" "$obj" | tail -n 1)
    tune=SPEED; [ "$level" = -Os ] && tune=SIZE
    seq=$t/flavour-$target$level-sequential.o
    [ -f "$seq" ] || library_object "$target" "$level" "$seq" -DVELLOX_FULL_PROGRESSIVE=0
    read -r seq_text _ < <("$(target_tool "$target" size)" "$seq" | tail -n 1)
    echo "| $(target_name "$target") $level | $tune | $(n $((data + bss))) B | $(n "$text") B |" \
         "$(n "$(flavour_lines "$target" "$level")") | $(n "$seq_text") B |" \
         "$(n "$(flavour_lines "$target" "$level" -DVELLOX_FULL_PROGRESSIVE=0)") |"
  done
} > "$regions/flavours.md"

# The Cortex-M0's static RAM by variable: the larger ones by name, the rest
# together.
{
  echo "| Variable (Cortex-M0, -Os) | Bytes |"
  echo "|---|---|"
  arm-none-eabi-nm -S -t d --size-sort -C "$t/m0-plain.o" | awk '$3 ~ /^[bBdD]$/' |
    sed 's/(anonymous namespace):://' | sort -k2,2nr | awk '
      function n(v,  s) { s = ""; while (v >= 1000) { s = sprintf(",%03d", v % 1000) s; v = int(v / 1000) } return v s }
      { size = $2 + 0; total += size
        if (size >= 64) printf "| `%s` | %s |\n", $4, n(size); else { small += size; count++ } }
      END { printf "| %d others (state, counts, pointers) | %s |\n| **total** | **%s** |\n", count, n(small), n(total) }'
} > "$regions/static-ram.md"

# What -fno-exceptions spares a C program on the Cortex-M0+: the C-link
# test's program (tests/clink) linked at -Os with the library built with
# and without it (newlib-nano, no system calls, unused sections dropped).
m0=(-mcpu=cortex-m0plus -mthumb -Os)
linked_flash() {  # EXTRA_FLAGS...: the program's .text + .data
  [ -f "$t/clink$*.elf" ] || {
    arm-none-eabi-g++ "${m0[@]}" "$@" -c src/vellox.cpp -o "$t/clink$*.o"
    arm-none-eabi-gcc "${m0[@]}" -Isrc tests/clink/decode_quadrants.c "$t/clink$*.o" --specs=nano.specs \
      --specs=nosys.specs -Wl,--gc-sections -o "$t/clink$*.elf"
  }
  arm-none-eabi-size "$t/clink$*.elf" | awk 'END { print $1 + $2 }'
}
with=$(linked_flash)
without=$(linked_flash -fno-exceptions -fno-rtti)
echo "A Cortex-M0+ C program (\`tests/clink/decode_quadrants.c\`, arm-none-eabi-gcc" \
     "$(arm-none-eabi-gcc -dumpversion) -Os, newlib-nano, \`--gc-sections\`) takes $(n "$with") bytes of" \
     "flash with the library built plainly, $(n "$without") with \`-fno-exceptions -fno-rtti\`:" \
     "$(n $((with - without))) bytes of unwinder." > "$regions/unwind-cost.md"

# ---- the Arduino sketches ----------------------------------------------------------
sketches=(SelfTest DrawFromFlash FitToDisplay)
fresh=1
for s in "${sketches[@]}"; do
  log=build-arduino/$s.log
  if [ ! -f "$log" ] || [ -n "$(find src examples -newer "$log" -type f | head -n 1)" ]; then fresh=0; fi
done
if [ "$fresh" = 0 ]; then
  a=$out/arduino
  rm -rf "$a"
  mkdir -p "$a/libraries"
  ln -s "$PWD" "$a/libraries/vellox"
  for s in "${sketches[@]}"; do
    mkdir -p "$a/$s"
    arduino-builder -compile -hardware /usr/share/arduino/hardware -hardware /usr/share/arduino-builder \
      -tools /usr/bin -fqbn arduino:avr:mega:cpu=atmega2560 -libraries "$a/libraries" \
      -build-path "$PWD/$a/$s" -prefs=compiler.cpp.extra_flags=-DDECIMAL_DIG=17 \
      "examples/$s/$s.ino" > "$a/$s.log" 2>&1 || { cat "$a/$s.log" >&2; exit 1; }
  done
  logs=$a
else
  logs=build-arduino
fi
core=$(sed -n 's/^version=//p' /usr/share/arduino/hardware/arduino/avr/platform.txt)
{
  echo "| Sketch (Mega 2560) | flash | RAM |"
  echo "|---|---|---|"
  for s in "${sketches[@]}"; do
    flash=$(sed -n 's/^Sketch uses \([0-9]*\) bytes.*/\1/p' "$logs/$s.log")
    ram=$(sed -n 's/^Global variables use \([0-9]*\) bytes.*/\1/p' "$logs/$s.log")
    [ -n "$flash" ] && [ -n "$ram" ] || { echo "figures: no sizes in $logs/$s.log" >&2; exit 1; }
    echo "| \`$s\` | $(n "$flash") B | $(n "$ram") B |"
  done
  echo
  echo "Built with avr-gcc $(avr-gcc -dumpversion) and the Arduino AVR core $core" \
       "(Debian's arduino-core-avr $(dpkg-query -W -f='${Version}' arduino-core-avr))" \
       "by arduino-builder $(dpkg-query -W -f='${Version}' arduino-builder)."
} > "$regions/arduino-sketches.md"

python3 scripts/regions.py $check "$regions" README.md docs/*.md
