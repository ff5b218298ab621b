#!/usr/bin/env bash
# Builds the libraries the Windows build links, for x86_64-w64-mingw32, from Debian's source packages
# of the versions pinned below, into a cache outside the checkout. Each library is one part of the
# cache, keyed by a hash of its recipe, the compiler and its source version; a part is built only when
# missing, in a temporary folder renamed into place once it is complete, so a broken build is never
# used. The parts are then gathered, the same way, into one prefix for CMake (--print-prefix).
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/windows-deps.sh [--print-prefix] [--help]

Builds (when missing) static Windows libraries of expat, SQLite, libsodium, pugixml, googletest
(with gmock) and libpq for x86_64-w64-mingw32 from Debian's source packages, and prints the prefix that holds
them all.

  --print-prefix  print the prefix of the current set of libraries without building anything;
                  exit status 1 (and a note on standard error) when it has not been built yet
  --help          this text

Environment:
  DOORLOCK_WINDOWS_DEPS_CACHE  the cache folder (default /var/cache/doorlock/windows-deps)
  DOORLOCK_WINDOWS_DEPS_JOBS   parallel jobs of each build (default 2)
EOF
}

CACHE=${DOORLOCK_WINDOWS_DEPS_CACHE:-/var/cache/doorlock/windows-deps}
JOBS=${DOORLOCK_WINDOWS_DEPS_JOBS:-2}
HOST=x86_64-w64-mingw32
# The -posix thread model: the -win32 compilers of this Debian lack std::thread.
CC_WIN=$HOST-gcc-posix
CXX_WIN=$HOST-g++-posix

# The source versions this Debian ships; a version the archive no longer has stops the script with
# apt-get's message rather than building something else.
PARTS=(expat sqlite3 libsodium pugixml googletest libpq)
declare -A VERSION=(
  [expat]=2.5.0-1+deb12u2
  [sqlite3]=3.40.1-2+deb12u2
  [libsodium]=1.0.18-1+deb12u1
  [pugixml]=1.13-0.2
  [googletest]=1.12.1-0.2
  [libpq]=15.18-0+deb12u1
)
# The Debian source package of a part, where it is not named as the part.
declare -A SOURCE=(
  [libpq]=postgresql-15
)

# ---------------------------------------------------------------------------------------------
# Recipes. Each runs in a fresh folder holding the unpacked source ($1) and installs into $2.
# ---------------------------------------------------------------------------------------------

autotools_cross() {
  local src=$1 dest=$2
  shift 2
  (cd "$src" && ./configure --host="$HOST" --prefix="$dest" --disable-shared --enable-static \
    CC="$CC_WIN" CXX="$CXX_WIN" "$@" >configure.out)
  make -C "$src" -j"$JOBS" >"$src/make.out"
  make -C "$src" install >"$src/install.out"
}

cmake_cross() {
  local src=$1 dest=$2
  shift 2
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$CC_WIN" -DCMAKE_CXX_COMPILER="$CXX_WIN" \
    -DCMAKE_RC_COMPILER="$HOST-windres" -DCMAKE_INSTALL_PREFIX="$dest" \
    -DBUILD_SHARED_LIBS=OFF "$@" >"$src/configure.out"
  cmake --build "$src/_build" -j"$JOBS" >"$src/make.out"
  cmake --install "$src/_build" >"$src/install.out"
}

# Debian's expat source is the project's repository layout: the library is in expat/, without a
# configure script; Debian builds it with autotools (its CMake files do not define XML_DTD as 1,
# which Debian's security fixes test for).
recipe_expat() {
  (cd "$1/expat" && autoreconf -fi >autoreconf.out 2>&1)
  autotools_cross "$1/expat" "$2" --without-docbook --without-examples --without-tests \
    --without-xmlwf
}

# Debian ships SQLite's full source tree: its amalgamation is made with the build machine's tools,
# then compiled for Windows as the one file SQLite means it to be.
recipe_sqlite3() {
  local src=$1 dest=$2
  (cd "$src" && ./configure --disable-tcl --disable-readline >configure.out &&
    make sqlite3.c >make.out)
  mkdir -p "$dest/lib/pkgconfig" "$dest/include"
  "$CC_WIN" -O2 -DSQLITE_THREADSAFE=1 -c "$src/sqlite3.c" \
    -o "$src/sqlite3.o"
  "$HOST-ar" rcs "$dest/lib/libsqlite3.a" "$src/sqlite3.o"
  cp "$src/sqlite3.h" "$src/sqlite3ext.h" "$dest/include/"
  cat >"$dest/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$dest
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: ${VERSION[sqlite3]%%-*}
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
}

# Debian's libsodium source carries no configure script.
recipe_libsodium() {
  (cd "$1" && autoreconf -fi >autoreconf.out 2>&1)
  autotools_cross "$1" "$2"
}

recipe_pugixml() {
  cmake_cross "$1" "$2" -DPUGIXML_BUILD_TESTS=OFF
}

recipe_googletest() {
  cmake_cross "$1" "$2" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# The PostgreSQL client library alone, static, without TLS (a record server reached over TLS needs
# OpenSSL cross-built first and --with-ssl=openssl). Its static link needs PostgreSQL's common and
# port libraries too, which libpq.pc names; the server's headers come with src/include.
recipe_libpq() {
  local src=$1 dest=$2
  (cd "$src" && ./configure --host="$HOST" --prefix="$dest" --without-readline --without-zlib \
    --without-icu --without-openssl CC="$CC_WIN" >configure.out)
  make -C "$src/src/interfaces/libpq" -j"$JOBS" >"$src/make.out"
  make -C "$src/src/interfaces/libpq" install >"$src/install.out"
  make -C "$src/src/include" install >>"$src/install.out"
  # The client-side builds of the common and port libraries, which libpq itself links with, under
  # the names libpq.pc gives them.
  cp "$src/src/common/libpgcommon_shlib.a" "$dest/lib/libpgcommon.a"
  cp "$src/src/port/libpgport_shlib.a" "$dest/lib/libpgport.a"
  # Static only. For Windows, PostgreSQL's libpq.a is the import library of libpq.dll: the static
  # library is made here from libpq's own objects instead.
  rm -f "$dest/lib/libpq.a" "$dest/lib/libpq.dll.a" "$dest/lib/libpq.dll" "$dest/bin/libpq.dll"
  "$HOST-ar" rcs "$dest/lib/libpq.a" "$src"/src/interfaces/libpq/*.o
}

# ---------------------------------------------------------------------------------------------
# Later parts: Qt (Core, Gui, Widgets; host tools from Debian's own Qt of the same version) come
# here, as recipe_<name> with a pinned VERSION entry and a place in PARTS.
# ---------------------------------------------------------------------------------------------

# The key of a part: its recipe's text, the helpers it calls, the compiler and the source version.
part_key() {
  local name=$1
  {
    declare -f "recipe_$name" autotools_cross cmake_cross
    echo "$HOST ${VERSION[$name]}"
    "$CC_WIN" --version | head -n1
  } | sha256sum | cut -c1-16
}

part_dir() {
  echo "$CACHE/parts/$1-${VERSION[$1]}-$(part_key "$1")"
}

prefix_dir() {
  local name keys=""
  for name in "${PARTS[@]}"; do
    keys+="$(part_dir "$name")"$'\n'
  done
  echo "$CACHE/prefix-$(printf '%s' "$keys" | sha256sum | cut -c1-16)"
}

build_part() {
  local name=$1 final tmp src
  final=$(part_dir "$name")
  [ -d "$final" ] && return 0
  echo "windows-deps: building $name ${VERSION[$name]}" >&2
  tmp=$(mktemp -d "$CACHE/tmp/$name.XXXXXX")
  # apt-get fetches as its own unprivileged user, which must reach the folder.
  chmod 755 "$tmp"
  (cd "$tmp" && apt-get source -qq "${SOURCE[$name]:-$name}=${VERSION[$name]}" >fetch.out 2>&1) || {
    cat "$tmp/fetch.out" >&2
    return 1
  }
  src=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)
  # A subshell outside any condition (where errexit would be ignored), so that the first failing step stops the recipe.
  local status
  set +e
  (
    set -e
    "recipe_$name" "$src" "$tmp/install" </dev/null 2>"$tmp/errors.out"
  )
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -n 20 "$tmp/errors.out" >&2
    echo "windows-deps: $name failed; its build is in $tmp" >&2
    return 1
  fi
  # The install paths name the temporary folder in the pkg-config files; they take their place.
  find "$tmp/install" -name '*.pc' -exec sed -i "s|$tmp/install|$final|g" {} +
  find "$tmp/install" -name '*.la' -delete
  mv -T "$tmp/install" "$final"
  rm -rf "$tmp"
}

assemble_prefix() {
  local final tmp name
  final=$(prefix_dir)
  [ -d "$final" ] && return 0
  tmp=$(mktemp -d "$CACHE/tmp/prefix.XXXXXX")
  for name in "${PARTS[@]}"; do
    cp -al "$(part_dir "$name")/." "$tmp/"
    find "$tmp" -name '*.pc' -exec sed -i "s|$(part_dir "$name")|$final|g" {} +
  done
  mv -T "$tmp" "$final"
}

main() {
  case "${1:-}" in
    --help | -h)
      usage
      return 0
      ;;
    --print-prefix)
      local prefix
      prefix=$(prefix_dir)
      if [ ! -d "$prefix" ]; then
        echo "windows-deps: $prefix is not built yet; run scripts/windows-deps.sh" >&2
        return 1
      fi
      echo "$prefix"
      return 0
      ;;
    "") ;;
    *)
      usage >&2
      return 2
      ;;
  esac

  mkdir -p "$CACHE/parts" "$CACHE/tmp"
  exec 9>"$CACHE/.lock"
  if ! flock -n 9; then
    echo "windows-deps: another run holds $CACHE/.lock; waiting" >&2
    flock 9
  fi
  # What a failed or interrupted run left behind (kept until now for a look at its logs).
  rm -rf "${CACHE:?}/tmp" && mkdir -p "$CACHE/tmp"
  local name
  for name in "${PARTS[@]}"; do
    build_part "$name"
  done
  assemble_prefix
  prefix_dir
}

main "$@"
