#!/usr/bin/env bash
# Renders the operator window, its menus and every dialog to PNG files on Qt's offscreen platform,
# for a person to check that the Chinese texts render and nothing is cut off.
# Usage: scripts/screenshots.sh [OUTPUT_DIR]   (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
OUT=${1:-$BUILD_DIR/screenshots}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" -j2 --target app_tests
targets=("$BUILD_DIR/bin/app_tests")
if cmake --build "$BUILD_DIR" -j2 --target doorlock_forms_tests >/dev/null 2>&1; then
  targets+=("$BUILD_DIR/bin/doorlock_forms_tests")
fi

for binary in "${targets[@]}"; do
  QT_QPA_PLATFORM=offscreen DOORLOCK_SCREENSHOT_DIR="$OUT" "$binary" --gtest_filter='Screenshot*'
done
echo "screenshots in $OUT:"
ls -1 "$OUT"
