#!/usr/bin/env bash
# The main job: builds the library, the self-test and vellox-decode, runs the
# self-test, then decodes the bundled sample JPEGs to PNG, full size and
# reduced, into out/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DVELLOX_BUILD_TESTS=OFF -DVELLOX_BUILD_BENCH=OFF \
  -DVELLOX_BUILD_TOOLS=ON >/dev/null
cmake --build build-run -j2 >/dev/null

echo "self-test:"
./build-run/velloxtest

mkdir -p out
for jpeg in samples/*.jpg; do
  name=$(basename "$jpeg" .jpg)
  ./build-run/tools/vellox-decode "$jpeg" "out/$name.png"
  ./build-run/tools/vellox-decode --reduce "$jpeg" "out/$name-reduced.png"
  ./build-run/tools/vellox-decode --info "$jpeg"
  echo "decoded $jpeg -> out/$name.png (full size), out/$name-reduced.png (one pixel per 8x8 block)"
done
