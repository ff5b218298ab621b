#!/usr/bin/env bash
# Builds the Debian packages (doorlock and doorlock-sim) into build/package/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The package takes the builds in installed/, which keep their files in the system's places.
cmake --build "$BUILD_DIR" -j2 --target doorlock_installed doorlock-client doorlock-db V9rf_installed \
  v9rf-sim_installed v9rf_hosts
rm -f "$BUILD_DIR"/package/*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
ls "$BUILD_DIR"/package/*.deb
