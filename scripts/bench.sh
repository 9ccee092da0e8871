#!/usr/bin/env bash
# Decoding speed: vellox against libjpeg-turbo on the same files (Release
# build, Google Benchmark), and instructions per MCU of the self-test image
# under callgrind, a figure that does not depend on the machine's load.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
dpkg-query -W libbenchmark-dev >/dev/null 2>&1 || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libbenchmark-dev >/dev/null; }
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELLOX_BUILD_BENCH=ON >/dev/null
cmake --build build-bench -j2 --target decode_bench velloxtest >/dev/null
./build-bench/bench/decode_bench --benchmark_min_time=0.5 "$@"

valgrind --tool=callgrind --callgrind-out-file=/dev/null ./build-bench/velloxtest 2>&1 |
  awk '/Collected/ { printf "velloxtest under callgrind: %s instructions for 512 MCUs of 8x8 (%.0f per MCU, startup included)\n", $4, $4 / 512 }'
