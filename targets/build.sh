# Build and run functions for the emulated targets, sourced by
# scripts/targets.sh (the check), scripts/arduino.sh (the sketches) and
# scripts/bench-targets.sh (the figures). Run from the repository root.

# Compiler flags of the library on each target, the way firmware builds it
# (the AVR's in the C++11 the library promises; its warnings check is this
# build, once per test run).
AVR_FLAGS=(-mmcu=atmega2560 -Os -std=c++11 -fno-exceptions -fno-rtti
           -ffunction-sections -fdata-sections -Wall -Wextra -Wpedantic -Werror)
arm_flags() {  # CPU (m0 or m4)
  echo "-mcpu=cortex-$1 -mthumb -Os -std=c++17 -fno-exceptions -fno-rtti" \
       "-ffunction-sections -fdata-sections -Wall -Wextra -Wpedantic -Werror"
}
ARM_BOARD_m0=microbit
ARM_BOARD_m4=mps2-an386

# embed OUT_CPP LIST [SELFTEST_JPEG] [CHUNK]
embed() {
  local args=("$1" "$2")
  [ -n "${3:-}" ] && args+=(--selftest "$3")
  [ -n "${4:-}" ] && args+=(--chunk "$4")
  python3 targets/embed.py "${args[@]}"
}

# host_selftest_line: the line of the self-test program that CMake builds
# (velloxtest in build/, the test command's build, configured here when a
# script runs alone), after CTest has held it to the one expected line,
# VELLOX_SELFTEST_LINE of CMakeLists.txt.
host_selftest_line() {
  [ -f build/CMakeCache.txt ] ||
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOX_WERROR=ON -DVELLOX_BUILD_TESTS=ON >/dev/null
  cmake --build build --target velloxtest -j2 >/dev/null
  ctest --test-dir build --no-tests=error -R '^api\.velloxtest_prints_its_line$' >/dev/null || {
    echo "host_selftest_line: build/velloxtest does not print VELLOX_SELFTEST_LINE" >&2
    return 1
  }
  build/velloxtest
}

# build_host DIR FILES_CPP -> DIR/harness
build_host() {
  g++ -std=c++17 -O2 -Wall -Wextra -Wpedantic -Werror -fno-exceptions \
    -Isrc -Itargets -Itargets/host targets/harness.cpp targets/host/main.cpp \
    src/vellox.cpp "$2" -o "$1/harness"
}

# build_avr DIR FILES_CPP [DEFINES...] -> DIR/harness-avr.elf, with the
# library DIR/vellox-avr.o (built here unless it is there already)
build_avr() {
  local dir=$1 files=$2; shift 2
  [ -f "$dir/vellox-avr.o" ] || avr-g++ "${AVR_FLAGS[@]}" -c src/vellox.cpp -o "$dir/vellox-avr.o"
  avr-g++ "${AVR_FLAGS[@]}" "$@" -Isrc -Itargets -Itargets/avr \
    targets/harness.cpp targets/avr/main.cpp "$files" "$dir/vellox-avr.o" \
    -Wl,--gc-sections -o "$dir/harness-avr.elf"
}

# build_arm DIR CPU FILES_CPP [DEFINES...] -> DIR/harness-CPU.elf, with the
# library DIR/CPU/vellox.o (built here unless it is there already)
build_arm() {
  local dir=$1 cpu=$2 files=$3; shift 3
  local board_var=ARM_BOARD_$cpu flags
  read -r -a flags <<< "$(arm_flags "$cpu")"
  mkdir -p "$dir/$cpu"
  [ -f "$dir/$cpu/vellox.o" ] || arm-none-eabi-g++ "${flags[@]}" -c src/vellox.cpp -o "$dir/$cpu/vellox.o"
  arm-none-eabi-g++ "${flags[@]}" "$@" -Isrc -Itargets -Itargets/arm -c targets/harness.cpp -o "$dir/$cpu/harness.o"
  arm-none-eabi-g++ "${flags[@]}" "$@" -Isrc -Itargets -Itargets/arm -c targets/arm/start.cpp -o "$dir/$cpu/start.o"
  arm-none-eabi-g++ "${flags[@]}" "$@" -Isrc -Itargets -Itargets/arm -c "$files" -o "$dir/$cpu/files.o"
  # Linked by the C driver: the harness needs no C++ runtime, only memcpy and
  # libgcc from newlib-nano.
  arm-none-eabi-gcc -mcpu=cortex-"$cpu" -mthumb "$dir/$cpu"/{vellox,harness,start,files}.o \
    -nostartfiles --specs=nano.specs -Wl,--gc-sections -Ltargets/arm \
    -T "targets/arm/${!board_var}.ld" -o "$dir/harness-$cpu.elf"
}

# run_avr ELF: the UART text on stdout, without simavr's colour escapes and
# with its '.' for a newline taken off (simavr writes the UART to stderr and
# its own messages to stdout).
run_avr() {
  timeout "${TARGET_TIMEOUT:-600}" simavr -m atmega2560 -f 16000000 "$1" 2>&1 >/dev/null |
    sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\.$//' | grep -v '^$'
}

# run_arm CPU ELF [QEMU ARGS...]: the semihosting text on stdout; the exit
# status is the program's (0 only after a clean ApplicationExit).
run_arm() {
  local cpu=$1 elf=$2 board_var=ARM_BOARD_$1; shift 2
  timeout "${TARGET_TIMEOUT:-600}" qemu-system-arm -M "${!board_var}" -nographic \
    -monitor none -serial none -semihosting-config enable=on,target=native \
    "$@" -kernel "$elf" 2>&1
}
