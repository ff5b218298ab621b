#!/usr/bin/env bash
# The Wine prefix the host tests of one ctest run share: booted once at the start (creating a
# prefix takes some seconds), removed at the end with every Wine process of it.
# Usage: wine-prefix.sh start|stop PREFIX
set -euo pipefail

action=$1
prefix=$2
wine_dir=${DOORLOCK_WINE_DIRECTORY:-/usr/lib/wine}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d"
export USER=${USER:-$(id -un)}

stop_server() {
  if [ -d "$prefix" ]; then
    timeout 60 "$wine_dir/wineserver" -k </dev/null >/dev/null 2>&1 || true
    timeout 60 "$wine_dir/wineserver" -w </dev/null >/dev/null 2>&1 || true
  fi
}

case $action in
  start)
    stop_server
    rm -rf "$prefix"
    mkdir -p "$prefix"
    # Wine's system processes inherit the standard streams: none of ctest's may stay open.
    if ! timeout 300 "$wine_dir/wine64" wineboot </dev/null >/dev/null 2>&1; then
      echo "wine-prefix: $wine_dir/wine64 wineboot failed for $prefix" >&2
      exit 1
    fi
    stop_server
    ;;
  stop)
    stop_server
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: wine-prefix.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
