#!/usr/bin/env bash
# Builds and runs every test: the suite under g++ with warnings as errors,
# the corpus replays again with the library at -Os and -Og, the code and
# memory budgets and the strict warnings of every flavour, the library linked
# into a C program at every optimisation level, the library on an emulated
# ATmega2560, Cortex-M0, Cortex-M4, RV32IMC and Xtensa LX106 at -Os and -O2
# against the host, the Arduino examples built and the self-test sketch run,
# the README's and the docs' measured figures held to what scripts/figures.sh
# measures, the suite again under clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, the decoder tests under valgrind, and a short
# fuzzing session over the committed corpus.
#
# Prints one line per step (its name, result and time); the whole output of
# each step goes to build-logs/NN-step.log, and a step that fails has its log
# printed in full. Every step runs even after one has failed; the exit status
# is non-zero if any did.
set -euo pipefail
cd "$(dirname "$0")/.."

logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"

steps=0
failed=0
# step NAME LOG COMMAND...: runs COMMAND with its output in build-logs/LOG.log.
step() {
  local name=$1 log="$logs/$(printf '%02d' $((steps + 1)))-$2.log" start=$SECONDS status=0
  shift 2
  steps=$((steps + 1))
  "$@" > "$log" 2>&1 < /dev/null || status=$?
  local took=$((SECONDS - start)) result=passed
  [ "$status" -eq 0 ] || result="FAILED (exit status $status)"
  printf '%-58s %-24s %3d:%02d\n' "$name" "$result" $((took / 60)) $((took % 60))
  if [ "$status" -ne 0 ]; then
    failed=$((failed + 1))
    echo "---- $log, in full ----"
    cat "$log"
    echo "---- end of $log ----"
  fi
  return 0
}

gxx_build() {
  # Every part ON: a missing package stops here rather than leaving tests out.
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLOX_WERROR=ON \
    -DVELLOX_BUILD_TESTS=ON -DVELLOX_BUILD_TOOLS=ON -DVELLOX_BUILD_BENCH=ON
  cmake --build build -j2
}

echo "logs of every step: $logs/"
step "Debian packages (scripts/install-deps.sh test)" install-deps bash scripts/install-deps.sh test
if [ "$failed" -ne 0 ]; then
  echo "test: the packages are missing; nothing else can run" >&2
  exit 1
fi
step "g++ build, warnings as errors" gxx-build gxx_build
if [ "$failed" -eq 0 ]; then
  step "g++ test suite (ctest)" gxx-ctest ctest --test-dir build --output-on-failure -j2
else
  step "g++ test suite (ctest): not run, the build failed" gxx-ctest false
fi
step "corpus replays, library at -Os and -Og (host-flavours.sh)" host-flavours bash scripts/host-flavours.sh
step "code budgets, strict warnings (check-embedded.sh)" embedded bash scripts/check-embedded.sh
step "C programs link it at -O0 -Og -O2 -Os (check-c-link.sh)" c-link bash scripts/check-c-link.sh
step "AVR, M0, M4, RV32IMC, LX106 -Os, -O2 emulated (targets.sh)" targets bash scripts/targets.sh
step "Arduino examples, sketches under simavr (arduino.sh)" arduino bash scripts/arduino.sh
step "README and docs figures as measured (figures.sh --check)" figures bash scripts/figures.sh --check
step "clang, ASan + UBSan (sanitize.sh)" sanitize bash scripts/sanitize.sh
step "valgrind memcheck (valgrind.sh)" valgrind bash scripts/valgrind.sh
step "fuzzing, 60 seconds per target (fuzz.sh 60)" fuzz bash scripts/fuzz.sh 60

echo "steps: $((steps - failed)) passed, $failed failed"
if [ "$failed" -ne 0 ]; then
  echo "test: $failed of $steps steps failed; their logs are above and in $logs/"
  exit 1
fi
echo "all checks passed"
