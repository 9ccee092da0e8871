#!/usr/bin/env bash
# Builds the project with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole test suite
# there. Any sanitizer report stops the test that made it and fails the run.
#
# Usage: scripts/sanitize.sh    (JOBS=n sets the parallelism, default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-asan
jobs=${JOBS:-2}
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S . -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOX_WERROR=ON -DVELLOX_BUILD_TESTS=ON -DVELLOX_BUILD_TOOLS=ON -DVELLOX_BUILD_BENCH=ON \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build" -j"$jobs"

# Tests labelled plain_build measure the build or the process itself (the
# library's symbol table, the tool's resident memory), which an instrumented
# build changes by design; they run in every plain build. tests/CMakeLists.txt
# says which and why.
echo "sanitize.sh: not run under the sanitizers: the tests labelled plain_build"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$jobs" -LE plain_build
