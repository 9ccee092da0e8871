#!/usr/bin/env bash
# The host's other flavours: the library at -Os and at -Og (ESP-IDF's
# default level) compiles other code than the test suite's -O2 build does,
# since it picks its tuned variants by the optimisation level (VELLOX_TUNE:
# SIZE by default at -Os, SPEED otherwise). Each is built warnings-clean and
# runs what can differ between them: the replays that drive the whole
# public interface over the fuzz corpus and the sample and target images,
# the differential check against the frozen copies of the decoder (plain
# and fast Huffman tier) and the fuzz driver's own checks with its per-call
# work bound. The -O2 build runs them with the rest of the suite (build/).
#
# Usage: scripts/host-flavours.sh [LEVEL...]   (default: -Os -Og)
set -euo pipefail
cd "$(dirname "$0")/.."

levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(-Os -Og)

replays=(fuzz_corpus_test differential_corpus_test differential_fast_huffman_test)
# Their cases, as CTest names them (tests/fuzz/CMakeLists.txt).
cases='^(FuzzCorpus|Differential|FastHuffman\.Differential)\.'

# One level: configured and built in build-LEVEL/, its replays run; the
# next level runs even after one has failed.
flavour() {
  local level=$1 dir=build$1
  mkdir -p "$dir"
  # The build type's flags as CMake's RelWithDebInfo has them, with the
  # level in place of -O2, for the library, the test programs and the frozen
  # copies alike; only what the replays need is built.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOX_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$level -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$level -g -DNDEBUG" \
    -DVELLOX_BUILD_TESTS=ON -DVELLOX_BUILD_TOOLS=OFF -DVELLOX_BUILD_BENCH=OFF \
    -DVELLOX_BUILD_EXAMPLES=OFF > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
  cmake --build "$dir" -j2 --target "${replays[@]}" || return 1
  grep -q -- "CXX_FLAGS = $level " "$dir/CMakeFiles/vellox.dir/flags.make" ||
    { echo "host-flavours: $dir does not build the library at $level" >&2; return 1; }
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j2 -R "$cases"
}

failed=()
for level in "${levels[@]}"; do
  start=$SECONDS
  echo "-- g++ $level (build$level)"
  if flavour "$level"; then
    echo "g++ $level: PASS, $((SECONDS - start)) s"
  else
    echo "g++ $level: FAIL" >&2
    failed+=("$level")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "host-flavours: FAILED at ${failed[*]}" >&2
  exit 1
fi
