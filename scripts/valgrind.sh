#!/usr/bin/env bash
# Runs the test suite under valgrind memcheck, from a plain g++ build in
# build-valgrind/ (valgrind and the sanitizers do not mix), with CTest's own
# memory check: the valgrind options and the suppressions file
# (tests/valgrind.supp) are set in the top-level CMakeLists.txt. Any memcheck
# error (invalid read or write, use of uninitialised memory, a leak) fails
# the test that made it, and so the run. Each GoogleTest program runs once
# with all its cases (VELLOX_TESTS_PER_PROGRAM), not once per case.
#
# Left out, by label (tests/CMakeLists.txt): plain_build, tests that measure
# the process and would measure valgrind; script, tests that run a CMake
# script rather than a program of the suite.
#
# Usage: scripts/valgrind.sh    (JOBS=n sets the parallelism, default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-valgrind
jobs=${JOBS:-2}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOX_BUILD_TESTS=ON -DVELLOX_BUILD_TOOLS=ON -DVELLOX_BUILD_BENCH=ON \
  -DVELLOX_TESTS_PER_PROGRAM=ON
cmake --build "$build" -j"$jobs"

echo "valgrind.sh: not run under valgrind: the tests labelled plain_build or script"
ctest --test-dir "$build" -T memcheck --output-on-failure -j"$jobs" -LE 'plain_build|script'
