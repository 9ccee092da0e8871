#!/usr/bin/env bash
# The decoding benchmark: vellox, libjpeg-turbo (with and without its SIMD,
# accurate settings and defaults) and stb_image on photo-like 1024x768
# pictures of all five layouts, in x86-64 instructions per source pixel
# counted by callgrind (full size and 1/8), with each decoder's memory;
# vellox's library alone with every scale and output format of its options
# byte and with every MCU skipped, and the bounds those figures are held to
# (reported, never a failure); then the figures of the emulated targets
# (scripts/bench-targets.sh).
# Prints a Markdown report and writes it to out/bench.md (raw counts in
# out/bench.tsv) and into docs/performance.md, the targets' table into the
# README, each stamped with the date, commit and machine. Takes a few
# minutes on 2 cores. Not part of the tests.
#
# Usage: scripts/bench.sh [--time] [--no-targets] [other options of bench/run_bench.py]
#   --time        also the median wall-clock time of 15 decodes per case (an
#                 extra: it depends on the machine and its load)
#   --no-targets  leave out the emulated targets (they take a few minutes)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

# A release build at -O2, the optimisation the figures are quoted for.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVELLOX_BUILD_BENCH=ON \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" >/dev/null
cmake --build build-bench -j2 --target vellox-bench vellox-bench-heap vellox-bench-fast >/dev/null

# The emulated targets' figures come from scripts/bench-targets.sh (the
# Cortex-M0 and M4 under qemu with its counting plugin, the AVR under simavr),
# whose Markdown table the report takes in; --no-targets leaves them out.
rm -f out/bench-targets.md
python3 bench/run_bench.py --build build-bench --targets scripts/bench-targets.sh "$@"

# The report, stamped with its date, commit and machine, into
# docs/performance.md, and the targets' table into the README's and the
# docs' bench-targets regions (scripts/regions.py): benchmark figures are
# rewritten here only, never checked by the test command.
# (The report's headings one level down, under the docs' own.)
sed -e '1{/^# /d}' -e 's/^##/###/' out/bench.md > out/bench-report.md
python3 scripts/regions.py --set docs/performance.md bench out/bench-report.md
# The README keeps the size flavour's rows (-Os, what Arduino and most
# firmware builds use); docs/performance.md has every flavour.
if [ -f out/bench-targets.md ]; then
  python3 scripts/regions.py --set docs/performance.md bench-targets out/bench-targets.md
  grep -v -- ' -O2, ' out/bench-targets.md > out/bench-targets-size.md
  python3 scripts/regions.py --set README.md bench-targets out/bench-targets-size.md
fi
