#!/usr/bin/env bash
# Installs what is missing, builds the program into build/ and starts it. build/ is configured
# exactly as test.sh configures it, so the two never rebuild each other's work.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j2 --target doorlock_program V9rf v9rf-sim doorlock-client doorlock-db

BIN="$BUILD_DIR/bin"
if [ ! -e "$BIN/Client.mdb" ]; then
  "$BIN/doorlock-db" create "$BIN/Client.mdb"
fi
exec "$BIN/doorlock"
