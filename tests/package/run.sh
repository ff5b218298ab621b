#!/usr/bin/env bash
# Checks the Debian packages without installing them: metadata, the post-install database step's
# idempotence, and the program run from the unpacked tree with the simulator: issue, read and
# erase a card with the installed client, then an orderly stop with SIGTERM.
set -euo pipefail
pkgdir=${1:-build/package}
main_deb=$(ls "$pkgdir"/doorlock_*.deb)
sim_deb=$(ls "$pkgdir"/doorlock-sim_*.deb)
root=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

# Metadata: dependencies come from the shared-library needs; the simulator is its own package.
depends=$(dpkg-deb -f "$main_deb" Depends)
for lib in libqt6widgets6 libsqlite3-0 libsodium23 libexpat1 libpugixml1v5; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
main_files=$(dpkg-deb -c "$main_deb")
sim_files=$(dpkg-deb -c "$sim_deb")
grep -q 'libV9rf.so' <<<"$main_files" && fail "the main package carries the simulator"
grep -q './opt/doorlock/libV9rf.so' <<<"$sim_files" || fail "doorlock-sim lacks libV9rf.so"
dpkg-deb -e "$main_deb" "$root/control"
for script in postinst prerm postrm; do
  [ -x "$root/control/$script" ] || fail "missing $script"
done
if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$main_deb" "$sim_deb" || true
fi

dpkg-deb -x "$main_deb" "$root"
dpkg-deb -x "$sim_deb" "$root"
dir="$root/opt/doorlock"
for f in doorlock doorlock-client doorlock-db v9rf-sim libV9rf.so setup-db; do
  [ -e "$dir/$f" ] || fail "missing $dir/$f"
done
[ "$(readlink "$root/usr/bin/doorlock-client")" = /opt/doorlock/doorlock-client ] ||
  fail "doorlock-client is not linked onto PATH"
[ -f "$root/lib/systemd/system/doorlock.service" ] || fail "missing systemd unit"
if command -v systemd-analyze >/dev/null; then
  # Reports only: the unit names /opt/doorlock, which this machine does not have installed.
  systemd-analyze verify "$root/lib/systemd/system/doorlock.service" || true
fi
[ -f "$root/usr/share/applications/doorlock.desktop" ] || fail "missing desktop entry"

# The post-install database step creates Client.mdb once and never replaces it.
DPKG_ROOT="$root" "$dir/setup-db"
[ -f "$dir/Client.mdb" ] || fail "setup-db did not create Client.mdb"
"$dir/doorlock-db" records "$dir/Client.mdb" >/dev/null
before=$(sha256sum "$dir/Client.mdb")
DPKG_ROOT="$root" "$dir/setup-db"
[ "$before" = "$(sha256sum "$dir/Client.mdb")" ] || fail "setup-db touched an existing Client.mdb"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" >"$dir/Option.ini"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$dir/doorlock" &
pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
client() { "$dir/doorlock-client" --port "$port" "$@"; }
"$dir/v9rf-sim" insert 0000ABCD >/dev/null
client issue --building 00 --floor 01 --room 02 --checkin "2024-03-05 14:00:00" \
  --checkout "2024-03-07 12:00:00" --guest Test | grep -q 43981 || fail "issue did not return the serial"
client read | grep -q 43981 || fail "read did not return the serial"
client erase >/dev/null || fail "erase failed"
if client read >/dev/null; then fail "an erased card still reads"; fi
grep -q '^WriteGuestCardA ' "$dir/V9rfSim.journal" || fail "the simulator saw no write"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 0 ] || fail "exit code $status after SIGTERM"
echo "package test: passed"
