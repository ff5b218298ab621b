#!/usr/bin/env bash
# Builds the Windows tree (its libraries first, from the cache when it has them) and runs its suites
# under 64-bit Wine through ctest (the "windows" label), in a fresh Wine prefix removed afterwards.
# Usage: tests/windows/run.sh [extra ctest arguments]
# Environment: DOORLOCK_WINDOWS_BUILD_DIR (default build-windows), JOBS (default 2), and those of
# scripts/windows-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${DOORLOCK_WINDOWS_BUILD_DIR:-build-windows}
jobs=${JOBS:-2}
wine_dir=${DOORLOCK_WINE_DIRECTORY:-/usr/lib/wine}

scripts/windows-deps.sh >/dev/null
prefix=$(scripts/windows-deps.sh --print-prefix)

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/WindowsToolchain.cmake" \
  -DDOORLOCK_WINDOWS_DEPS_PREFIX="$prefix" >/dev/null
cmake --build "$build_dir" -j"$jobs"

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/doorlock-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
export USER=${USER:-$(id -un)}
cleanup() {
  timeout 60 "$wine_dir/wineserver" -k </dev/null >/dev/null 2>&1 || true
  timeout 60 "$wine_dir/wineserver" -w </dev/null >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# Wine's system processes inherit the standard streams: none may stay open.
timeout 300 "$wine_dir/wine64" wineboot </dev/null >/dev/null 2>&1

ctest --test-dir "$build_dir" -L windows --output-on-failure "$@"
