# Build and run functions for the emulated targets, sourced by
# scripts/targets.sh (the check), scripts/check-embedded.sh (the budgets),
# scripts/arduino.sh (the sketches) and scripts/bench-targets.sh (the
# figures). Run from the repository root.
#
# A target is one of
#   avr   ATmega2560 (8-bit AVR, 16-bit int) under simavr
#   m0    Cortex-M0 under qemu-system-arm -M microbit (also the M0+'s code)
#   m4    Cortex-M4 under qemu-system-arm -M mps2-an386
#   rv32  RV32IMC (the ESP32-C3/C6 class) under qemu-system-riscv32 -M virt
#   lx106 Xtensa LX106 (the ESP8266) under qemu-system-xtensa -M sim
# or, built (scripts/check-embedded.sh) but not run,
#   m0plus  the Cortex-M0+
#   host  the machine's own g++ (x86-64 on the test machines), as the CMake
#         build compiles the library
# and a flavour is a target with an optimisation level: the library picks
# its tuned variants by it (VELLOX_TUNE: SIZE by default at -Os, SPEED
# otherwise), so each level a firmware build uses is a build of its own.

# Every flavour the test command builds and runs, target:level. -Os is what
# size-minded firmware uses (Arduino, PlatformIO for the AVR), -O2 the
# default of many others (ESP-IDF's performance setting, CMake's
# RelWithDebInfo).
TARGET_FLAVOURS=(avr:-Os avr:-O2 m0:-Os m0:-O2 m4:-Os m4:-O2 rv32:-Os rv32:-O2 lx106:-Os lx106:-O2)

# target_tool TARGET TOOL: the toolchain's program (g++, gcc, size, nm).
target_tool() {
  case $1 in
    avr) echo "avr-$2" ;;
    m0|m0plus|m4) echo "arm-none-eabi-$2" ;;
    rv32) echo "riscv64-unknown-elf-$2" ;;
    lx106) echo "xtensa-lx106-elf-$2" ;;
    host) echo "$2" ;;
    *) echo "target_tool: no target $1" >&2; return 1 ;;
  esac
}

# target_name TARGET: the core; target_machine TARGET: what runs it.
target_name() {
  case $1 in
    avr) echo "ATmega2560" ;;
    m0) echo "Cortex-M0" ;;
    m0plus) echo "Cortex-M0+" ;;
    m4) echo "Cortex-M4" ;;
    rv32) echo "RV32IMC" ;;
    lx106) echo "Xtensa LX106" ;;
    host) echo "$(uname -m) host" ;;
  esac
}
target_machine() {
  case $1 in
    avr) echo "simavr" ;;
    m0) echo "qemu microbit" ;;
    m4) echo "qemu mps2-an386" ;;
    rv32) echo "qemu virt" ;;
    lx106) echo "qemu sim" ;;
  esac
}

# target_flags TARGET LEVEL: the compiler flags of the library and the
# harness, the way firmware builds them (the AVR's in the C++11 the library
# promises). The library object is the warnings check of each flavour's own
# build; scripts/check-embedded.sh adds -Wconversion -Wsign-conversion.
target_flags() {
  local common="$2 -fno-exceptions -fno-rtti -ffunction-sections -fdata-sections -Wall -Wextra -Wpedantic -Werror"
  case $1 in
    avr) echo "-mmcu=atmega2560 -std=c++11 $common" ;;
    m0|m0plus|m4) echo "-mcpu=cortex-$1 -mthumb -std=c++17 $common" ;;
    # picolibc's headers; its libraries have no rv32imc build, and the
    # driver links their rv32im one, which an RV32IMC core runs alike.
    rv32) echo "--specs=picolibc.specs -march=rv32imc -mabi=ilp32 -std=c++17 $common" ;;
    # The ESP8266 Arduino core's code model: calls through registers (the
    # code may lie far from what it calls) and each function's literals, which
    # l32r loads from below it, placed in the text just ahead of it. Debian
    # installs this picolibc's specs where the driver does not look.
    lx106) echo "--specs=/usr/lib/xtensa-lx106-elf/picolibc.specs -mlongcalls -mtext-section-literals" \
                "-std=c++17 $common" ;;
    host) echo "-std=c++11 $common" ;;
  esac
}

# library_object TARGET LEVEL OBJECT [FLAGS...]: the library alone, as a firmware
# build compiles it without -ffunction-sections -fdata-sections, which is
# what the budgets and figures measure: one .text and one .bss, whose sizes
# include the padding between functions and between variables that the
# linker keeps.
library_object() {
  local flags plain=() f
  read -r -a flags <<< "$(target_flags "$1" "$2")"
  for f in "${flags[@]}"; do
    case $f in -ffunction-sections|-fdata-sections) ;; *) plain+=("$f") ;; esac
  done
  "$(target_tool "$1" g++)" "${plain[@]}" "${@:4}" -c src/vellox.cpp -o "$3"
}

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

# build_target DIR TARGET LEVEL FILES_CPP [DEFINES...] -> DIR/harness.elf,
# with the library DIR/vellox.o (built here unless it is there already, so
# that the runs of one flavour share it).
build_target() {
  local dir=$1 target=$2 level=$3 files=$4 cxx flags
  shift 4
  cxx=$(target_tool "$target" g++)
  read -r -a flags <<< "$(target_flags "$target" "$level")"
  mkdir -p "$dir"
  [ -f "$dir/vellox.o" ] || "$cxx" "${flags[@]}" -c src/vellox.cpp -o "$dir/vellox.o"
  local platform=arm
  case $target in avr) platform=avr ;; rv32) platform=riscv ;; lx106) platform=xtensa ;; esac
  local harness=(-Isrc -Itargets -Itargets/$platform)
  case $target in
    avr)
      "$cxx" "${flags[@]}" "$@" "${harness[@]}" targets/harness.cpp targets/avr/main.cpp \
        "$files" "$dir/vellox.o" -Wl,--gc-sections -o "$dir/harness.elf" ;;
    m0|m4)
      local board=microbit
      [ "$target" = m4 ] && board=mps2-an386
      for part in targets/harness.cpp targets/arm/start.cpp "$files"; do
        "$cxx" "${flags[@]}" "$@" "${harness[@]}" -c "$part" -o "$dir/$(basename "${part%.cpp}").o"
      done
      # Linked by the C driver: the harness needs no C++ runtime, only
      # memcpy and libgcc from newlib-nano.
      arm-none-eabi-gcc -mcpu=cortex-"$target" -mthumb "$dir"/{vellox,harness,start,$(basename "${files%.cpp}")}.o \
        -nostartfiles --specs=nano.specs -Wl,--gc-sections -Ltargets/arm \
        -T "targets/arm/$board.ld" -o "$dir/harness.elf" ;;
    rv32)
      for part in targets/harness.cpp targets/riscv/main.cpp "$files"; do
        "$cxx" "${flags[@]}" "$@" "${harness[@]}" -c "$part" -o "$dir/$(basename "${part%.cpp}").o"
      done
      # picolibc's start-up and stdio over semihosting; virt.ld places its
      # memory regions in the board's RAM.
      riscv64-unknown-elf-gcc --specs=picolibc.specs --crt0=semihost --oslib=semihost \
        -march=rv32imc -mabi=ilp32 "$dir"/{vellox,harness,main,$(basename "${files%.cpp}")}.o \
        -Wl,--gc-sections -Ltargets/riscv -T virt.ld -o "$dir/harness.elf" ;;
    lx106)
      for part in targets/harness.cpp targets/xtensa/start.cpp "$files"; do
        "$cxx" "${flags[@]}" "$@" "${harness[@]}" -c "$part" -o "$dir/$(basename "${part%.cpp}").o"
      done
      # Its own start-up (targets/xtensa/start.cpp) and layout (sim.ld);
      # picolibc gives memcpy and memset.
      xtensa-lx106-elf-gcc "${flags[0]}" -nostartfiles "$dir"/{vellox,harness,start,$(basename "${files%.cpp}")}.o \
        -Wl,--gc-sections -T targets/xtensa/sim.ld -o "$dir/harness.elf" ;;
  esac
}

# run_target TARGET ELF [EMULATOR ARGS...]: the program's text on stdout.
# On the qemu targets the exit status is the program's (0 only after a
# clean exit through semihosting); simavr has none, so on the AVR a failed
# run shows only in its text.
run_target() {
  local target=$1 elf=$2
  shift 2
  case $target in
    avr)
      # simavr writes the UART to stderr, with colour escapes and a '.' for
      # each newline, and its own messages to stdout.
      timeout "${TARGET_TIMEOUT:-600}" simavr -m atmega2560 -f 16000000 "$elf" 2>&1 >/dev/null |
        sed -e 's/\x1b\[[0-9;]*m//g' -e 's/\.$//' | grep -v '^$' ;;
    m0|m4)
      local board=microbit
      [ "$target" = m4 ] && board=mps2-an386
      timeout "${TARGET_TIMEOUT:-600}" qemu-system-arm -M "$board" -nographic \
        -monitor none -serial none -semihosting-config enable=on,target=native \
        "$@" -kernel "$elf" 2>&1 ;;
    rv32)
      # -bios none: no firmware; qemu loads the ELF into RAM at 0x80000000
      # and starts at its entry, in machine mode.
      timeout "${TARGET_TIMEOUT:-600}" qemu-system-riscv32 -M virt -bios none -nographic \
        -monitor none -serial none -semihosting-config enable=on,target=native \
        "$@" -kernel "$elf" 2>&1 ;;
    lx106)
      # -semihosting serves the simulator's calls (simcall); qemu starts
      # the core at its reset vector, where sim.ld puts a jump to the entry.
      timeout "${TARGET_TIMEOUT:-600}" qemu-system-xtensa -M sim -cpu lx106 -nographic \
        -monitor none -serial none -semihosting "$@" -kernel "$elf" 2>&1 ;;
  esac
}
