#!/usr/bin/env bash
# Installs the Debian packages a build needs. Usage:
#   scripts/install-deps.sh run    what the main job needs (compiler, CMake, libpng)
#   scripts/install-deps.sh test   everything the test suite needs as well
set -euo pipefail

packages=(cmake make g++ libpng-dev)
if [ "${1:-run}" = test ]; then
  packages+=(clang libclang-rt-14-dev libgtest-dev libjpeg62-turbo-dev libjpeg-turbo-progs
             libstb-dev gcc-arm-none-eabi libnewlib-arm-none-eabi binutils valgrind python3
             gcc-avr avr-libc simavr qemu-system-arm arduino-builder arduino-core-avr
             gcc-riscv64-unknown-elf picolibc-riscv64-unknown-elf qemu-system-misc  # RV32IMC, and
             gcc-xtensa-lx106 picolibc-xtensa-lx106-elf                          # Xtensa LX106
             ffmpeg guetzli libvips-tools imagemagick graphicsmagick  # files from other encoders
             libimage-exiftool-perl  # EXIF orientations for the FitToDisplay check
             pkgconf python3-yaml python3-kconfiglib)  # pkg-config use; the package manifests
fi

# Nothing to do when every package is already there.
if dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -vq 'install ok installed' ||
   [ "$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | wc -l)" -ne "${#packages[@]}" ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install: ${packages[*]}" >&2; exit 1; }
    sudo=sudo
  fi
  echo "install-deps: installing ${packages[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
fi
