#!/usr/bin/env bash
# Builds the libFuzzer target fuzz/decode_fuzzer.cpp with clang (ASan and
# UBSan included) in build-fuzz/ and runs it for the given number of seconds
# on a copy of the committed corpus, so the repository is left as it is.
# Fails on any crash, sanitizer report, work-bound violation or timeout.
#
# Usage: scripts/fuzz.sh [seconds]    (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz"
mkdir -p "$build"

clang++ -std=c++17 -O1 -g -Wall -Wextra -Wpedantic -Werror \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root/src" -I"$root/fuzz" \
  "$root/fuzz/decode_fuzzer.cpp" -o "$build/decode_fuzzer"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"
cp "$root"/fuzz/corpus/* "$work/corpus/"

status=0
"$build/decode_fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "$work/corpus" > "$work/log" 2>&1 || status=$?
grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|decode_fuzzer:|ERROR|SUMMARY' "$work/log" || true

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  echo "fuzz.sh: failure (exit status $status); last lines of the log:" >&2
  tail -n 60 "$work/log" >&2
  mkdir -p "$root/fuzz/artifacts"
  cp "$work"/artifacts/* "$root/fuzz/artifacts/" 2>/dev/null || true
  echo "fuzz.sh: reproducers, if any, copied to fuzz/artifacts/" >&2
  exit 1
fi
echo "fuzz.sh: no findings in $seconds s"
