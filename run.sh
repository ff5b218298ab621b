#!/usr/bin/env bash
# Installs what is missing, builds a Release program into build/ and starts it.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j2 --target doorlock_program V9rf v9rf-sim doorlock-client doorlock-db

BIN="$BUILD_DIR/bin"
if [ ! -x "$BIN/doorlock" ]; then
  echo "run.sh: build/bin/doorlock is not built yet; the program arrives with the next stage of work." >&2
  exit 1
fi
if [ ! -e "$BIN/Client.mdb" ] && [ -x "$BIN/doorlock-db" ]; then
  "$BIN/doorlock-db" create "$BIN/Client.mdb"
fi
exec "$BIN/doorlock"
