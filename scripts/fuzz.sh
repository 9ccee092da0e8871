#!/usr/bin/env bash
# Builds the two libFuzzer targets with clang (ASan and UBSan included) in
# build-fuzz/ and runs each for the given number of seconds on a copy of the
# committed corpus, so the repository is left as it is:
#   decode_fuzzer        the decoder's promises and its per-MCU work bound
#   differential_fuzzer  the library against the frozen copies of the decoder
#   random_fuzzer        the random-access starts, from memory and through the
#                        read-at callback, on fuzz/corpus-random
# Fails on any crash, sanitizer report, broken promise, difference or timeout.
#
# Usage: scripts/fuzz.sh [seconds] [target...]   (default 60, both targets)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decode_fuzzer differential_fuzzer random_fuzzer)
build=build-fuzz
mkdir -p "$build"

flags=(-std=c++17 -O1 -g -Wall -Wextra -Wpedantic -Werror
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Isrc -Ifuzz -Itests/reference)
clang++ "${flags[@]}" fuzz/decode_fuzzer.cpp -o "$build/decode_fuzzer"
clang++ "${flags[@]}" fuzz/differential_fuzzer.cpp src/vellox.cpp \
  tests/reference/vellox_frozen.cpp tests/reference/vellox_reference.cpp \
  -o "$build/differential_fuzzer"
clang++ "${flags[@]}" fuzz/random_fuzzer.cpp src/vellox.cpp -o "$build/random_fuzzer"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  rm -rf "$work/corpus" "$work/artifacts"
  mkdir "$work/corpus" "$work/artifacts"
  corpus=fuzz/corpus
  [ "$target" != random_fuzzer ] || corpus=fuzz/corpus-random
  cp "$corpus"/* "$work/corpus/"
  echo "fuzz.sh: $target for $seconds s"
  status=0
  "$build/$target" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" > "$work/log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|_fuzzer:|ERROR|SUMMARY' "$work/log" || true

  if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    echo "fuzz.sh: $target failed (exit status $status); last lines of the log:" >&2
    tail -n 60 "$work/log" >&2
    mkdir -p fuzz/artifacts
    cp "$work"/artifacts/* fuzz/artifacts/ 2>/dev/null || true
    echo "fuzz.sh: reproducers, if any, copied to fuzz/artifacts/" >&2
    exit 1
  fi
done
echo "fuzz.sh: no findings in $seconds s per target"
