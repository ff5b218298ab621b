#!/usr/bin/env bash
# Runs the suites that start servers, processes and Wine (the ctest labels e2e, wine, service and
# platform) N times over an existing build, to show that they pass whatever the machine's load:
# a test that orders events by sleeping or judges by a stopwatch fails here sooner or later. Each
# round's failures are kept; at the end one line says how many rounds ran and how many failed.
#
# Usage: tests/tools/repeat.sh N [BUILD_DIR] [LABEL_REGEX]
#   BUILD_DIR defaults to build/ of this checkout, LABEL_REGEX to "^(e2e|wine|service|platform)$".
#   Build the test targets first (./test.sh, or cmake --build BUILD_DIR).
set -euo pipefail
rounds=${1:?usage: repeat.sh N [BUILD_DIR] [LABEL_REGEX]}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=${2:-$source_dir/build}
labels=${3:-^(e2e|wine|service|platform)$}
case "$rounds" in
  '' | *[!0-9]*)
    echo "repeat.sh: N must be a whole number" >&2
    exit 2
    ;;
esac
export QT_QPA_PLATFORM=offscreen

logs=$(mktemp -d)
failed=0
for ((round = 1; round <= rounds; round++)); do
  log="$logs/round-$round.log"
  if ctest --test-dir "$build" -L "$labels" --output-on-failure >"$log" 2>&1; then
    echo "round $round of $rounds: passed"
    rm -f "$log"
  else
    failed=$((failed + 1))
    echo "round $round of $rounds: FAILED"
    grep -E '^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run)\)' \
      "$log" || true
    echo "  (log kept: $log)"
  fi
done
echo "runs: $rounds, failures: $failed"
if [ "$failed" -eq 0 ]; then
  rmdir "$logs"
  exit 0
fi
exit 1
