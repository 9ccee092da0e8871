#!/usr/bin/env bash
# Builds the project with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole test suite
# there. Any sanitizer report stops the test that made it and fails the run.
#
# Usage: scripts/sanitize.sh    (JOBS=n sets the parallelism, default 2)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"
jobs=${JOBS:-2}
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOX_WERROR=ON \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build" -j"$jobs"

# Two tests measure the build itself rather than the code, and an
# instrumented build differs there by design; they run in every plain build:
# - api.exports_only_public_names reads the library's symbol table, to which
#   the function sanitizer adds type-information symbols (_ZTIF..., _ZTSF...);
# - VelloxDecodeFull.WideImageIsStreamedWithinBoundedMemory bounds the tool's
#   peak resident memory, which ASan's shadow memory and allocator inflate.
excluded='^(api\.exports_only_public_names|VelloxDecodeFull\.WideImageIsStreamedWithinBoundedMemory)$'
echo "sanitize.sh: not run under the sanitizers (see the script): $excluded"

export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j"$jobs" -E "$excluded"
