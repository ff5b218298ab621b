#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test through ctest:
#   1. formatting and shell-script checks, then the normal build: unit, widget and end-to-end suites;
#   2. the same suites built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the non-GUI suites (server, log, settings, handler, driver, simulator) under ThreadSanitizer;
#   4. the fuzz targets, each for a short bounded time;
#   5. the Debian packages, unpacked and run from a temporary root.
# Set QUICK=1 to run stage 1 only.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

JOBS=${JOBS:-2}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

stage() { printf '\n=== %s ===\n' "$*"; }

# Runs ctest and adds its count to the run's total (ctest's own exit code still stops the run).
TOTAL=0
run_ctest() {
  local log
  log=$(mktemp)
  ctest "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  local count
  count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  [ "$status" -eq 0 ] || exit "$status"
  TOTAL=$((TOTAL + ${count:-0}))
}

stage "formatting and shell scripts"
# Every C++ source as clang-format writes it, and every shell script clean under shellcheck.
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
git ls-files -z | while IFS= read -r -d '' file; do
  if head -c 64 "$file" | grep -q '^#!.*sh'; then printf '%s\0' "$file"; fi
done | xargs -0 shellcheck
echo "clang-format and shellcheck: clean"

stage "build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$JOBS"
run_ctest --test-dir build --output-on-failure -j"$JOBS"

if [ "${QUICK:-0}" = 1 ]; then
  echo "tests: $TOTAL passed, 0 failed"
  exit 0
fi

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDOORLOCK_SANITIZE=address,undefined \
  -DDOORLOCK_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$JOBS"
run_ctest --test-dir build-asan --output-on-failure -j"$JOBS"

stage "ThreadSanitizer (non-GUI suites)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOORLOCK_SANITIZE=thread \
  -DDOORLOCK_BUILD_GUI=OFF -DDOORLOCK_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$JOBS" --target platform_tests store_tests service_tests \
  doorlock_tests sim_tests
run_ctest --test-dir build-tsan --output-on-failure -j"$JOBS" -L '^(platform|store|service|doorlock|sim)$'

stage "fuzzing (${FUZZ_SECONDS}s per target)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDOORLOCK_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$JOBS"
for target in RequestFuzz DateTimeFuzz IniFileFuzz; do
  name=${target%Fuzz}
  corpus_dir=build-fuzz/corpus/$name
  mkdir -p "$corpus_dir"
  seeds=fuzz/corpus/$(echo "$name" | tr '[:upper:]' '[:lower:]')
  (cd build-fuzz && "bin/$target" -max_total_time="$FUZZ_SECONDS" -print_final_stats=0 \
      "../$corpus_dir" "../$seeds" 2>"$target.log") || { tail -50 "build-fuzz/$target.log"; exit 1; }
  echo "$target: $(grep -c . "build-fuzz/$target.log") log lines, no finding"
done

stage "packages"
scripts/package.sh
tests/package/run.sh build/package

echo
echo "tests: $TOTAL passed, 0 failed"
