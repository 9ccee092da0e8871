#!/usr/bin/env bash
# Builds and runs every test: the suite under g++ with warnings as errors,
# the Cortex-M0+ build and its memory budget, the library on an emulated
# ATmega2560, Cortex-M0 and Cortex-M4 against the host, the Arduino examples
# built and the self-test sketch run, the suite again under clang with
# AddressSanitizer and UndefinedBehaviorSanitizer, the decoder tests under
# valgrind, and a short fuzzing session over the committed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

echo "== g++ build and test suite"
# Every part ON: a missing package stops here rather than leaving tests out.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOX_WERROR=ON \
  -DVELLOX_BUILD_TESTS=ON -DVELLOX_BUILD_TOOLS=ON -DVELLOX_BUILD_BENCH=ON >/dev/null
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2

echo "== Cortex-M0+ build"
bash scripts/check-embedded.sh

echo "== emulated targets: ATmega2560, Cortex-M0, Cortex-M4"
bash scripts/targets.sh

echo "== Arduino library: both examples for the Mega 2560, the self-test sketch under simavr"
bash scripts/arduino.sh

echo "== clang, ASan + UBSan"
bash scripts/sanitize.sh

echo "== valgrind memcheck"
bash scripts/valgrind.sh

echo "== fuzzing, 60 seconds per target"
bash scripts/fuzz.sh 60

echo "all checks passed"
