#!/usr/bin/env bash
# The one list of Debian packages this project needs to build, test, run and package.
# Installs only what is missing; quiet and quick when everything is already there.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build pkg-config git clang clang-format libclang-rt-14-dev shellcheck
  # libraries
  qt6-base-dev qt6-base-dev-tools libgl-dev libasio-dev libexpat1-dev libpugixml-dev libsqlite3-dev
  libsodium-dev libpq-dev libsystemd-dev
  # tests and benchmarks (postgresql: the server the record-store tests start a cluster of)
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 python3 postgresql
  # the operator window's CJK text, screenshots under a virtual display
  fonts-wqy-microhei xvfb xauth imagemagick
  # the maker's Windows DLL: the encoder host and the simulator DLL built with MinGW-w64 for both
  # bitnesses, and 64-bit Wine to run them in the tests (32-bit programs cannot run on these
  # machines)
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 wine64
  # packaging checks: the package's lint, its unit file, its tmpfiles rule, its manual pages, and
  # a real install and purge (adduser, debconf)
  dpkg-dev file lintian systemd man-db adduser debconf
  # the record server steps of the docs, tried on a cluster with TLS
  openssl
  # the Windows build's libraries, cross-built from Debian's sources (scripts/windows-deps.sh): the
  # -posix compilers (the -win32 ones lack std::thread), and autotools for libsodium's source
  g++-mingw-w64-x86-64-posix autoconf automake libtool
  # SQLite's amalgamation is made by Tcl scripts
  tcl
)

# scripts/windows-deps.sh fetches Debian's sources with apt-get source, which needs deb-src entries;
# they mirror the binary entries of debian.sources.
SRC_LIST=/etc/apt/sources.list.d/debian-src.sources
need_update=0
if [ ! -e "$SRC_LIST" ] && [ -e /etc/apt/sources.list.d/debian.sources ]; then
  src_sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    src_sudo="sudo"
  fi
  sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    $src_sudo tee "$SRC_LIST" >/dev/null
  need_update=1
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  if [ "$need_update" -eq 1 ]; then
    if [ "$(id -u)" -ne 0 ]; then
      sudo apt-get update -qq
    else
      apt-get update -qq
    fi
  fi
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
