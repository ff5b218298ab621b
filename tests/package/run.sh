#!/usr/bin/env bash
# Checks the Debian packages without installing them on this machine: metadata, lintian and the
# unit file; then, unpacked into a temporary root, the installed layout as two OS users of the
# program's group meet it. The service's user and an operator take turns running the program from
# the unpacked tree against the same data places, each issuing, reading and erasing a card; no
# member of the group can replace a program; the service manager hears READY=1 and STOPPING=1; a
# second instance on a taken port ends with an error status; old logs age out by the tmpfiles
# rule; and a program directory laid out as version 1.0.0 left it is moved into the new places.
# The simulator lives in a folder of its own and is used only where Option.ini names it: found
# beside the program, it is refused and no card is issued.
# A user outside the group reads neither the log nor Client.mdb, and is told at start that the
# program cannot write its places. Last, the packages are installed for real with dpkg, over an
# older version's service user, and purged with apt-get: the purge asks before it deletes the
# audit trail and keeps it by default. There, installing and purging the simulator leave a maker's
# libV9rf.so beside the program alone, and a card is issued through the simulator named in
# Option.ini.
# Creates its own users and group and removes them at the end, so it runs as root.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
pkgdir=$(realpath "${1:-build/package}")
main_deb=$(ls "$pkgdir"/doorlock_*.deb)
sim_deb=$(ls "$pkgdir"/doorlock-sim_*.deb)

# Names of this test's own, never the package's doorlock.
group=dlpkgtest
service=dlpkgtest-svc
operator=dlpkgtest-op
outsider=dlpkgtest-out

work=$(mktemp -d)
chmod 0755 "$work"
root="$work/root"
pids=()
umask 022
cleanup_accounts() {
  for user in "$service" "$operator" "$outsider"; do
    if getent passwd "$user" >/dev/null; then userdel "$user" 2>/dev/null || true; fi
  done
  for g in "$operator" "$outsider" "$group"; do
    if getent group "$g" >/dev/null; then groupdel "$g" 2>/dev/null || true; fi
  done
}
installed=
system_user_made=
# A stand-in for the encoder maker's library, put where an administrator puts it.
maker_library=/opt/doorlock/libV9rf.so
maker_library_made=
cleanup_system() {
  if [ -n "$maker_library_made" ]; then rm -f "$maker_library"; fi
  if [ -n "$installed" ]; then
    DEBIAN_FRONTEND=noninteractive dpkg --purge doorlock-sim doorlock >/dev/null 2>&1 || true
    rm -rf /var/lib/doorlock /var/log/doorlock
  fi
  if [ -n "$system_user_made" ]; then
    userdel doorlock 2>/dev/null || true
    groupdel doorlock 2>/dev/null || true
  fi
}
cleanup() {
  cleanup_system
  for p in "${pids[@]}"; do
    if kill -0 "$p" 2>/dev/null; then kill -KILL "$p" 2>/dev/null || true; fi
  done
  cleanup_accounts
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}
step() { echo "package test: $*"; }

# ---- Metadata, lintian, the unit file ----------------------------------------------------------

# Dependencies come from the shared-library needs; the simulator is its own package.
depends=$(dpkg-deb -f "$main_deb" Depends)
for lib in libqt6widgets6 libsqlite3-0 libsodium23 libexpat1 libpugixml1v5 libsystemd0; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
main_files=$(dpkg-deb -c "$main_deb")
sim_files=$(dpkg-deb -c "$sim_deb")
grep -q 'libV9rf.so' <<<"$main_files" && fail "the main package carries the simulator"
grep -q './opt/doorlock-sim/libV9rf.so$' <<<"$sim_files" || fail "doorlock-sim lacks libV9rf.so"
# Where an administrator puts the maker's library, the simulator's package installs nothing.
grep -q ' \./opt/doorlock/' <<<"$sim_files" && fail "doorlock-sim installs into /opt/doorlock"
grep -q -E '\./(var|etc)/' <<<"$main_files$sim_files" && fail "a package ships files in /var or /etc"
dpkg-deb -e "$main_deb" "$work/control"
for script in preinst postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "missing $script"
done
dpkg-deb -e "$sim_deb" "$work/sim-control"
[ -x "$work/sim-control/postrm" ] || fail "doorlock-sim lacks postrm"

step "lintian"
lintian --fail-on error,warning --tag-display-limit 0 "$main_deb" "$sim_deb" ||
  fail "lintian reports errors or warnings"

dpkg-deb -x "$main_deb" "$root"
dpkg-deb -x "$sim_deb" "$root"
chmod 0755 "$root"
dir="$root/opt/doorlock"
simdir="$root/opt/doorlock-sim"
state="$root/var/lib/doorlock"
logs="$root/var/log/doorlock"
for f in "$dir"/{doorlock,doorlock-client,doorlock-db,setup-data} "$simdir"/{v9rf-sim,libV9rf.so}; do
  [ -e "$f" ] || fail "missing $f"
done
[ ! -e "$dir/libV9rf.so" ] || fail "the packages put a libV9rf.so beside the program"
[ "$(readlink "$root/usr/bin/doorlock")" = /opt/doorlock/doorlock ] ||
  fail "doorlock is not linked onto PATH"
[ "$(readlink "$root/usr/bin/doorlock-client")" = /opt/doorlock/doorlock-client ] ||
  fail "doorlock-client is not linked onto PATH"
[ "$(readlink "$root/usr/bin/v9rf-sim")" = /opt/doorlock-sim/v9rf-sim ] ||
  fail "v9rf-sim is not linked onto PATH"
for f in lib/systemd/system/doorlock.service usr/lib/tmpfiles.d/doorlock.conf \
  usr/share/applications/doorlock.desktop usr/share/doc/doorlock/copyright \
  usr/share/man/man8/doorlock.8.gz usr/share/man/man1/doorlock-client.1.gz \
  usr/share/man/man1/doorlock-db.1.gz usr/share/man/man1/v9rf-sim.1.gz; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
step "manual pages"
for page in "$root"/usr/share/man/man*/*.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
    fail "man cannot show $page: $warnings"
  [ -z "$warnings" ] || fail "$page: $warnings"
done
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man8/doorlock.8.gz" 2>/dev/null |
  grep -q -- '--set-admin-password' ||
  fail "doorlock(8) lacks --set-admin-password"

step "hardening"
# The flags Debian builds network services with: full RELRO, immediate binding, stack protector.
for f in doorlock doorlock-client doorlock-db; do
  [[ "$(readelf -lW "$dir/$f")" == *GNU_RELRO* ]] || fail "$f lacks RELRO"
  grep -q -E 'BIND_NOW|FLAGS_1.* NOW' <<<"$(readelf -dW "$dir/$f")" || fail "$f is not bound at load"
done
symbols=$(readelf -sW --dyn-syms "$dir/doorlock")
grep -q '__stack_chk_fail' <<<"$symbols" || fail "doorlock lacks the stack protector"
grep -q -E '__[a-z]+_chk@' <<<"$symbols" || fail "doorlock is not fortified"

# Everything the packages install is root's, and no one else may write it.
[ -z "$(find "$root/opt" "$root/usr" "$root/lib" ! -user root)" ] || fail "a packaged file is not root's"
[ -z "$(find "$root/opt" "$root/usr" "$root/lib" ! -type l -perm /022)" ] ||
  fail "a packaged file or directory is writable by its group or others"

step "systemd-analyze verify"
# The unit names /opt/doorlock/doorlock: it is verified where /opt is the unpacked one.
unit="$root/lib/systemd/system/doorlock.service"
if unshare -m true 2>/dev/null; then
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  verify=$(unshare -m sh -c 'mount --bind "$1/opt" /opt && systemd-analyze verify "$2"' sh \
    "$root" "$unit" 2>&1) || fail "systemd-analyze verify failed: $verify"
else
  sed "s|/opt/doorlock/|$dir/|g" "$unit" >"$work/doorlock.service"
  verify=$(systemd-analyze verify "$work/doorlock.service" 2>&1) ||
    fail "systemd-analyze verify failed: $verify"
fi
[ -z "$verify" ] || fail "systemd-analyze verify complains: $verify"

# ---- Two OS users, one set of files --------------------------------------------------------------

# A run that was killed may have left them behind.
cleanup_accounts
groupadd --system "$group"
useradd --system --gid "$group" --no-create-home --home-dir /nonexistent \
  --shell /usr/sbin/nologin "$service"
# An operator as a desktop user is made: a group of their own, and the program's group besides.
useradd --user-group --groups "$group" --no-create-home --home-dir /nonexistent \
  --shell /usr/sbin/nologin "$operator"
# Another local account, not in the program's group.
useradd --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$outsider"

# Runs a command as USER with that user's groups and a clean environment: no display, so the
# program runs headless, and a runtime directory of its own for Qt. A simple command, so that a
# command started in the background has the pid of the program it becomes.
as_user() {
  local user=$1
  shift
  runtime_dir "$user"
  setpriv --reuid "$user" --regid "$(id -g "$user")" --init-groups --reset-env \
    env XDG_RUNTIME_DIR="$work/runtime-$user" "$@"
}
runtime_dir() { install -d -o "$1" -m 0700 "$work/runtime-$1"; }

# The post-install step, with this test's names for the service's user and group.
step "setup-data"
DPKG_ROOT="$root" "$dir/setup-data" "$service" "$group" >"$work/setup.txt"
for place in "$state" "$logs"; do
  [ "$(stat -c '%U:%G %a' "$place")" = "root:$group 2770" ] ||
    fail "$place is $(stat -c '%U:%G %a' "$place"), not root:$group 2770"
done
[ "$(stat -c '%U:%G %a' "$state/Client.mdb")" = "$service:$group 660" ] ||
  fail "Client.mdb is $(stat -c '%U:%G %a' "$state/Client.mdb")"
before=$(sha256sum "$state/Client.mdb")
# A file of the administrator's own (a password file only the service may read) is left alone.
install -m 0600 -o "$service" /dev/null "$state/pgpass"
DPKG_ROOT="$root" "$dir/setup-data" "$service" "$group" >"$work/setup-again.txt"
[ "$(stat -c '%U:%G %a' "$state/pgpass")" = "$service:$group 600" ] ||
  fail "setup-data changed the administrator's file: $(stat -c '%U:%G %a' "$state/pgpass")"
rm "$state/pgpass"
[ "$before" = "$(sha256sum "$state/Client.mdb")" ] || fail "setup-data touched an existing Client.mdb"
[ ! -s "$work/setup-again.txt" ] || fail "setup-data moved files again: $(cat "$work/setup-again.txt")"

# A free port below the range the system hands out to outgoing connections, so that another
# program's client on this busy machine cannot take it between this choice and the program's start.
port=$(python3 - <<'PORT'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
while True:
    port = random.randrange(10000, max(low, 20000))
    try:
        socket.create_server(("0.0.0.0", port)).close()
        print(port)
        break
    except OSError:
        pass
PORT
)
# The simulator as an administrator names it (the unpacked root's copy of /opt/doorlock-sim).
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\nEncoderLibrary=%s\r\n' \
  "$port" "$simdir/libV9rf.so" >"$state/Option.ini"
# As an administrator leaves it after editing: root's, the group's to write.
chgrp "$group" "$state/Option.ini"
chmod 0660 "$state/Option.ini"

wait_port() {
  for _ in $(seq 1 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    if ! kill -0 "$2" 2>/dev/null; then return 1; fi
    sleep 0.05
  done
  return 1
}

# Starts the unpacked program as USER (output to FILE, more "NAME=value" after), waits until it
# listens and leaves its pid in $program_pid.
start_program() {
  local user=$1 output=$2
  shift 2
  runtime_dir "$user"
  setpriv --reuid "$user" --regid "$(id -g "$user")" --init-groups --reset-env \
    env XDG_RUNTIME_DIR="$work/runtime-$user" "$@" "$dir/doorlock" >"$output" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
  wait_port "$port" "$program_pid" || fail "the program as $user did not listen: $(cat "$output")"
}

stop_program() {
  local status=0
  kill -TERM "$program_pid"
  wait "$program_pid" || status=$?
  [ "$status" = 0 ] || fail "exit status $status after SIGTERM: $(cat "$1")"
  if grep '^doorlock: ' "$1"; then fail "the program reported errors"; fi
}

# The service manager's notification socket, as systemd would offer it to the service.
notify="$work/notify/socket"
mkdir -m 0755 "$work/notify"
python3 - "$notify" "$work/notify/messages" <<'EOF' &
import os, socket, sys
path, out = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
os.chmod(path, 0o777)
s.settimeout(120)
with open(out, "ab", buffering=0) as f:
    while True:
        try:
            message = s.recv(4096)
        except socket.timeout:
            break
        f.write(message + b"\n--\n")
        if b"STOPPING=1" in message:
            break
EOF
pids+=($!)
for _ in $(seq 1 100); do [ -S "$notify" ] && break; sleep 0.05; done

# One turn: USER starts the program, puts a card on the simulated encoder, issues, reads and
# erases it from the front desk, and stops the program.
turn() {
  local n=$1 user=$2
  shift 2
  local output="$work/turn-$n.txt" serial
  serial=$(printf '0000AB%02d' "$n")
  start_program "$user" "$output" "$@"
  # SQLite's files beside the open database take its group and mode.
  for f in Client.mdb-wal Client.mdb-shm; do
    [ "$(stat -c '%G %a' "$state/$f")" = "$group 660" ] ||
      fail "turn $n ($user): $f is $(stat -c '%G %a' "$state/$f")"
  done
  as_user "$user" "$simdir/v9rf-sim" insert "$serial" >/dev/null || fail "turn $n: v9rf-sim insert failed"
  local client=("$dir/doorlock-client" --port "$port") reply
  reply=$(as_user "$user" "${client[@]}" issue --building 00 --floor 01 --room "0$n" \
    --checkin "2024-03-05 14:00:00" --checkout "2024-03-07 12:00:00" --guest Test) ||
    fail "turn $n ($user): issue failed: $reply"
  grep -q "$((16#$serial))" <<<"$reply" || fail "turn $n ($user): issue returned $reply"
  reply=$(as_user "$user" "${client[@]}" read) || fail "turn $n ($user): read failed: $reply"
  grep -q "$((16#$serial))" <<<"$reply" || fail "turn $n ($user): read returned $reply"
  as_user "$user" "${client[@]}" erase >/dev/null || fail "turn $n ($user): erase failed"
  stop_program "$output"
}

step "the service's user and an operator take turns"
# The service's turn with the unit's environment: Qt's own warnings stay out of the journal.
mapfile -t unit_env < <(sed -n 's/^Environment="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' \
  "$root/lib/systemd/system/doorlock.service" | grep -v '^XDG_RUNTIME_DIR=')
turn 1 "$service" NOTIFY_SOCKET="$notify" "${unit_env[@]}"
[ ! -s "$work/turn-1.txt" ] || fail "the service printed: $(cat "$work/turn-1.txt")"
turn 2 "$operator"
turn 3 "$service"

log=$(iconv -f GBK -t UTF-8 "$logs"/*.LOG)
count() { grep -c -- "$1" <<<"$log" || true; }
[ "$(count ' 收到消息: ')" = 9 ] || fail "the log lost requests: $log"
[ "$(count ' 发卡成功,卡号为:')" = 3 ] || fail "the log lost card writes: $log"
[ "$(count ' 注销卡成功')" = 6 ] || fail "the log lost erases: $log"
[ "$(count ' 完成一次操作')" = 9 ] || fail "the log lost operations: $log"
# Nothing but the lines of served requests: no database, file or encoder error.
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
others=$(grep -E -v -- "$stamp(门锁接口[0-9.]+版(启动|停止)，.*|注意：编码器库是模拟器，.*|管理员密码仍是默认密码，请更改：.*|收到消息: |执行操作->|发卡成功,卡号为:[0-9]+|房间\([0-9]+\)发卡成功|读卡成功[,，]卡号为[:：][0-9]+|注销卡成功|完成一次操作|新建房间[0-9]+|AllowedClients 为空：任何主机都可以请求发卡)"$'\r'"?$" <<<"$log" |
  grep -v $'^\t<DoorRequest' || true)
[ -z "$others" ] || fail "the log holds lines of errors: $others"
records=$("$dir/doorlock-db" records "$state/Client.mdb" --csv | tail -n +2)
[ "$(grep -c . <<<"$records")" = 3 ] || fail "Client.mdb lacks issue records: $records"
grep -q 'CurrentCardNo=7' "$state/Option.ini" || fail "the card counter did not advance: $(cat "$state/Option.ini")"
[ "$(grep -c '^WriteGuestCardA ' "$state/V9rfSim.journal")" = 3 ] || fail "the simulator lost writes"
[ "$(count ' 注意：编码器库是模拟器，发出的卡是模拟的，不能开门')" = 3 ] ||
  fail "the log does not say the cards are simulated: $log"
# Whoever made them, every file in the places is the group's and the group may write it.
bad=$(find "$state" "$logs" -type f \( ! -group "$group" -o ! -perm -g+rw \) -printf '%p %g %m\n')
[ -z "$bad" ] || fail "files the group cannot share: $bad"
# Guest names and the password's hash are no one else's: not a file, not a place.
bad=$(find "$state" "$logs" -perm /o+rwx -printf '%p %m\n')
[ -z "$bad" ] || fail "others may use: $bad"
[ "$(grep -c -E "$stamp门锁接口[0-9.]*版启动，用户" <<<"$log")" = 3 ] || fail "the log lacks start lines: $log"
[ "$(grep -c -E "$stamp门锁接口[0-9.]*版停止，退出码0" <<<"$log")" = 3 ] || fail "the log lacks stop lines: $log"

step "a user outside the group reads nothing and is told at start"
for f in "$logs"/*.LOG "$state/Client.mdb" "$state/Option.ini"; do
  if as_user "$outsider" cat "$f" >/dev/null 2>&1; then fail "$outsider could read $f"; fi
done
if as_user "$outsider" "$dir/doorlock-db" records "$state/Client.mdb" >/dev/null 2>&1; then
  fail "$outsider could list Client.mdb"
fi
as_user "$outsider" timeout -s TERM 10 "$dir/doorlock" >"$work/outsider.txt" 2>&1 || true
grep -q "^doorlock: 用户$outsider不能写入" "$work/outsider.txt" ||
  fail "the outsider was not told: $(cat "$work/outsider.txt")"

step "the service manager heard ready, the status and stopping"
for _ in $(seq 1 100); do grep -q 'STOPPING=1' "$work/notify/messages" 2>/dev/null && break; sleep 0.05; done
messages=$(cat "$work/notify/messages")
grep -q "^READY=1$" <<<"$messages" || fail "no READY=1: $messages"
status="listening on port $port; encoder library found; cards are simulated; cards issued since start: 1"
grep -q "^STATUS=$status; connections refused since start: 0; every host may ask for a key (AllowedClients is empty); administrator password is still the default; change it$" \
  <<<"$messages" || fail "no status after the card: $messages"
grep -q "^STOPPING=1$" <<<"$messages" || fail "no STOPPING=1: $messages"

step "without EncoderLibrary the simulator is never used"
# Issues a card with the settings as they stand (output to NAME.txt); the reply must be "500",
# and the program ends normally. Leaves what the log gained in $gained.
unnamed_turn() {
  local output="$work/$1.txt" before reply status=0
  before=$(cat "$logs"/*.LOG | wc -l)
  start_program "$service" "$output"
  as_user "$service" "$simdir/v9rf-sim" insert 0000AC01 >/dev/null || fail "$1: v9rf-sim insert failed"
  if reply=$(as_user "$service" "$dir/doorlock-client" --port "$port" issue --building 00 \
    --floor 01 --room 04 --checkin "2024-03-05 14:00:00" --checkout "2024-03-07 12:00:00" \
    --guest Test); then
    fail "$1: a card was issued: $reply"
  fi
  grep -q '^ResultCode: *500$' <<<"$reply" || fail "$1: the reply was $reply"
  kill -TERM "$program_pid"
  wait "$program_pid" || status=$?
  [ "$status" = 0 ] || fail "$1: exit status $status after SIGTERM: $(cat "$output")"
  gained=$(iconv -f GBK -t UTF-8 "$logs"/*.LOG | tail -n +"$((before + 1))")
  grep -q ' 发卡失败发卡器没有连接！' <<<"$gained" || fail "$1: the log lacks the failure: $gained"
}
cp -p "$state/Option.ini" "$work/Option-named.ini"
grep -v '^EncoderLibrary=' "$work/Option-named.ini" >"$state/Option.ini"
# Nothing where the maker's library goes: the loader's words name the file it looked for.
unnamed_turn unnamed
grep -q "/opt/doorlock/libV9rf.so" <<<"$gained" || fail "the log does not say what is missing: $gained"
# The simulator copied there, as if it were the maker's: refused, and the start says why.
cp "$simdir/libV9rf.so" "$dir/libV9rf.so"
unnamed_turn simulator-beside
rm "$dir/libV9rf.so"
refusal="编码器库[^ ]*/opt/doorlock/libV9rf.so是模拟器，不使用"
[ "$(grep -c -E " $refusal" <<<"$gained")" -ge 2 ] ||
  fail "the log does not say at start and at the card why the simulator is not used: $gained"
grep -q -E "^doorlock: $refusal" "$work/simulator-beside.txt" ||
  fail "the start did not say why the simulator is not used: $(cat "$work/simulator-beside.txt")"
if grep -q '模拟的' <<<"$gained"; then fail "a refused simulator was announced: $gained"; fi
[ "$(grep -c '^WriteGuestCardA ' "$state/V9rfSim.journal")" = 3 ] ||
  fail "a card reached the simulator that Option.ini did not name"
cp -p "$work/Option-named.ini" "$state/Option.ini"

step "no member of the group replaces a program"
fingerprint() { sha256sum "$dir"/* "$simdir"/*; readlink "$root"/usr/bin/*; }
sums=$(fingerprint)
for user in "$operator" "$service"; do
  for attempt in "cp /bin/true '$dir/doorlock'" "cp /bin/true '$dir/libV9rf.so'" \
    "cp /bin/true '$simdir/libV9rf.so'" \
    "echo x >'$dir/doorlock.new'" "rm -f '$dir/doorlock-db'" "ln -sf /bin/true '$root/usr/bin/doorlock-db'"; do
    if as_user "$user" sh -c "$attempt" 2>/dev/null; then fail "$user could: $attempt"; fi
  done
done
[ "$sums" = "$(fingerprint)" ] || fail "a program changed"

step "a second instance on a taken port"
start_program "$service" "$work/first.txt"
second=0
# 124: it was still running when the guard's time ran out.
as_user "$operator" timeout 20 "$dir/doorlock" >"$work/second.txt" 2>&1 || second=$?
if [ "$second" = 0 ] || [ "$second" = 124 ]; then
  fail "the second instance ended with $second: $(cat "$work/second.txt")"
fi
grep -q '^doorlock: ' "$work/second.txt" || fail "the second instance said nothing: $(cat "$work/second.txt")"
stop_program "$work/first.txt"

step "old logs age out"
# The packages' user database, as the installed system would have it, for the tmpfiles rule.
mkdir -p "$root/etc"
echo "root:x:0:0:root:/root:/bin/sh" >"$root/etc/passwd"
printf 'root:x:0:\ndoorlock:x:%s:\n' "$(getent group "$group" | cut -d: -f3)" >"$root/etc/group"
touch -d '200 days ago' "$logs/20200101.LOG"
touch -d '170 days ago' "$logs/20200301.LOG"
systemd-tmpfiles --clean --root="$root"
[ ! -e "$logs/20200101.LOG" ] || fail "a log of 200 days ago was kept"
[ -e "$logs/20200301.LOG" ] || fail "a log of 170 days ago was removed"
[ "$(find "$logs" -name '*.LOG' -newermt '-1 day' | wc -l)" = 1 ] || fail "today's log was removed"
rm -f "$logs/20200301.LOG"

# ---- The upgrade from version 1.0.0 --------------------------------------------------------------

step "upgrade from the layout of 1.0.0"
old="$work/old"
mkdir -p "$old/opt/doorlock"
chmod 0755 "$old"
# 1.0.0 kept everything in its program directory: sticky, the group's to write, files 0644.
chown "root:$group" "$old/opt/doorlock"
chmod 1775 "$old/opt/doorlock"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nCurrentCardNo=41\r\nSaveDoorlockRecord=1\r\n' \
  "$port" >"$old/opt/doorlock/Option.ini"
"$dir/doorlock-db" create "$old/opt/doorlock/Client.mdb" >/dev/null
sqlite3 "$old/opt/doorlock/Client.mdb" \
  "INSERT INTO T_IssueCardRecord (RoomNo, CardNo) VALUES ('0108', 7)" 2>"$work/sqlite.txt" ||
  fail "cannot add a 1.0.0 record: $(cat "$work/sqlite.txt")"
printf '2024-03-05 14:02:11 \xca\xd5\xb5\xbd\xcf\xfb\xcf\xa2: \r\n' >"$old/opt/doorlock/20240305.LOG"
printf 'connected=1\n' >"$old/opt/doorlock/V9rfSim.state"
touch "$old/opt/doorlock/V9rfSim.state.lock"
for f in "$old"/opt/doorlock/*; do chown "$service:$group" "$f"; chmod 0644 "$f"; done
old_sums=$(cd "$old/opt/doorlock" && sha256sum Option.ini Client.mdb 20240305.LOG V9rfSim.state)

dpkg-deb -x "$main_deb" "$old"
dpkg-deb -x "$sim_deb" "$old"
DPKG_ROOT="$old" "$old/opt/doorlock/setup-data" "$service" "$group" >"$work/upgrade.txt"
new_sums=$( (cd "$old/var/lib/doorlock" && sha256sum Option.ini Client.mdb V9rfSim.state) &&
  (cd "$old/var/log/doorlock" && sha256sum 20240305.LOG))
[ "$(sort <<<"$old_sums")" = "$(sort <<<"$new_sums")" ] || fail "files changed on the move: $new_sums"
[ "$(grep -c '^setup-data: moved ' "$work/upgrade.txt")" = 4 ] || fail "moves: $(cat "$work/upgrade.txt")"
[ "$(stat -c '%U:%G %a' "$old/opt/doorlock")" = "root:root 755" ] ||
  fail "the program directory stayed $(stat -c '%U:%G %a' "$old/opt/doorlock")"
left=$(find "$old/opt/doorlock" -name '*.LOG' -o -name '*.ini' -o -name '*.mdb*' -o -name 'V9rfSim*')
[ -z "$left" ] || fail "left in the program directory: $left"
bad=$(find "$old/var/lib/doorlock" "$old/var/log/doorlock" -type f \
  \( ! -user "$service" -o ! -group "$group" -o ! -perm -g+rw \) -printf '%p %u %g %m\n')
[ -z "$bad" ] || fail "moved files the group cannot share: $bad"
bad=$(find "$old/var/lib/doorlock" "$old/var/log/doorlock" -perm /o+rwx -printf '%p %m\n')
[ -z "$bad" ] || fail "the upgrade left files others may use: $bad"
DPKG_ROOT="$old" "$old/opt/doorlock/setup-data" "$service" "$group" >"$work/upgrade-again.txt"
[ ! -s "$work/upgrade-again.txt" ] || fail "a second run moved again: $(cat "$work/upgrade-again.txt")"

# The upgraded program carries on from the moved files: the same port, counter and records.
dir="$old/opt/doorlock"
simdir="$old/opt/doorlock-sim"
state="$old/var/lib/doorlock"
printf 'EncoderLibrary=%s\r\n' "$simdir/libV9rf.so" >>"$state/Option.ini"
start_program "$operator" "$work/upgraded.txt"
as_user "$operator" "$simdir/v9rf-sim" insert 0000AB09 >/dev/null
as_user "$operator" "$dir/doorlock-client" --port "$port" issue --building 01 --floor 01 --room 09 \
  --checkin "2024-03-05 14:00:00" --checkout "2024-03-07 12:00:00" --guest Test >/dev/null ||
  fail "the upgraded program did not issue a card"
stop_program "$work/upgraded.txt"
grep -q 'CurrentCardNo=43' "$state/Option.ini" || fail "the moved counter did not go on: $(cat "$state/Option.ini")"
[ "$("$dir/doorlock-db" records "$state/Client.mdb" --csv | tail -n +2 | grep -c .)" = 2 ] ||
  fail "the moved Client.mdb did not keep its record"
[ "$(iconv -f GBK -t UTF-8 "$old/var/log/doorlock/20240305.LOG")" = $'2024-03-05 14:02:11 收到消息: \r' ] ||
  fail "the moved log changed"

step "removing keeps the data, purging says what it removes"
DPKG_ROOT="$old" "$work/control/postrm" remove
for f in "$state/Client.mdb" "$state/Option.ini" "$old/var/log/doorlock/20240305.LOG"; do
  [ -f "$f" ] || fail "removing took $f"
done
DPKG_ROOT="$old" "$work/sim-control/postrm" purge >"$work/purge-sim.txt"
grep -q '^doorlock-sim: purging removes /var/lib/doorlock/V9rfSim.state$' "$work/purge-sim.txt" ||
  fail "the simulator's purge said: $(cat "$work/purge-sim.txt")"
[ -z "$(find "$state" -name 'V9rfSim*')" ] || fail "the simulator's purge left its state"
mkdir "$state/wine"
DEBIAN_FRONTEND=noninteractive DPKG_ROOT="$old" "$work/control/postrm" purge >"$work/purge.txt" 2>&1
grep -q '^doorlock: purging kept the settings, Client.mdb and the daily logs in /var/lib/doorlock and /var/log/doorlock' \
  "$work/purge.txt" || fail "a purge with nobody to ask said: $(cat "$work/purge.txt")"
for f in "$state/Client.mdb" "$state/Option.ini" "$old/var/log/doorlock/20240305.LOG"; do
  [ -f "$f" ] || fail "a purge with nobody to ask took $f"
done
[ ! -e "$state/wine" ] || fail "the purge kept the Wine prefix"

# ---- Installed for real -----------------------------------------------------------------------

step "dpkg -i over an older version's service user, apt-get purge"
if dpkg-query -W -f='${Status}' doorlock 2>/dev/null | grep -q installed; then
  fail "a doorlock package is installed on this machine already"
fi
if [ -e /var/lib/doorlock ] || [ -e /var/log/doorlock ]; then
  fail "/var/lib/doorlock or /var/log/doorlock exists on this machine already"
fi
system_user_made=
if ! getent passwd doorlock >/dev/null; then
  system_user_made=1
  # As version 1.1.0 made it: no home.
  addgroup --system doorlock >/dev/null
  adduser --system --ingroup doorlock --no-create-home --home /nonexistent \
    --shell /usr/sbin/nologin doorlock >/dev/null 2>&1
fi
installed=1
dpkg -i "$main_deb" >"$work/dpkg.txt" 2>&1 || fail "dpkg -i failed: $(cat "$work/dpkg.txt")"
# The maker's library beside the program: the simulator's package never touches it.
maker_library_made=1
echo "the maker's library" >"$maker_library"
dpkg -i "$sim_deb" >"$work/dpkg.txt" 2>&1 || fail "dpkg -i doorlock-sim failed: $(cat "$work/dpkg.txt")"
[ "$(cat "$maker_library")" = "the maker's library" ] ||
  fail "installing doorlock-sim changed $maker_library"
[ "$(getent passwd doorlock | cut -d: -f6)" = /var/lib/doorlock ] ||
  fail "the service user's home is $(getent passwd doorlock | cut -d: -f6)"
for place in /var/lib/doorlock /var/log/doorlock; do
  [ "$(stat -c '%U:%G %a' "$place")" = "root:doorlock 2770" ] || fail "$place is $(stat -c '%U:%G %a' "$place")"
done
[ "$(stat -c '%U:%G %a' /var/lib/doorlock/Client.mdb)" = "doorlock:doorlock 660" ] ||
  fail "Client.mdb is $(stat -c '%U:%G %a' /var/lib/doorlock/Client.mdb)"
if as_user "$outsider" cat /var/lib/doorlock/Client.mdb >/dev/null 2>&1; then
  fail "$outsider could read the installed Client.mdb"
fi
# The purge question's default: keep the audit trail.
debconf-show doorlock | grep -q -E '^[ *] doorlock/purge_data: false$' ||
  fail "the purge question: $(debconf-show doorlock)"
# The administrator enables the service (as systemctl would, recorded for the purge).
DPKG_MAINTSCRIPT_PACKAGE=doorlock deb-systemd-helper enable doorlock.service
wants=/etc/systemd/system/multi-user.target.wants/doorlock.service
[ -L "$wants" ] || fail "enabling made no $wants"

step "the installed program issues a card through the simulator Option.ini names"
dir=/opt/doorlock
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n[DoorlockOption]\r\nEncoderLibrary=/opt/doorlock-sim/libV9rf.so\r\n' \
  "$port" >/var/lib/doorlock/Option.ini
chgrp doorlock /var/lib/doorlock/Option.ini
chmod 0660 /var/lib/doorlock/Option.ini
start_program doorlock "$work/installed.txt"
as_user doorlock v9rf-sim insert 0000AD01 >/dev/null || fail "the installed v9rf-sim failed"
reply=$(as_user doorlock doorlock-client --port "$port" issue --building 00 --floor 01 --room 05 \
  --checkin "2024-03-05 14:00:00" --checkout "2024-03-07 12:00:00" --guest Test) ||
  fail "the installed program did not issue a card: $reply"
grep -q "$((16#0000AD01))" <<<"$reply" || fail "the installed program's issue returned $reply"
stop_program "$work/installed.txt"
[ "$(grep -c '^WriteGuestCardA ' /var/lib/doorlock/V9rfSim.journal)" = 1 ] ||
  fail "the installed simulator did not write the card"

mkdir /var/lib/doorlock/wine
echo x >/var/log/doorlock/20240305.LOG
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq doorlock-sim >"$work/apt-purge.txt" 2>&1 ||
  fail "apt-get purge doorlock-sim failed: $(cat "$work/apt-purge.txt")"
# apt ends the scripts' lines as a terminal's.
tr -d '\r' <"$work/apt-purge.txt" | grep -q '^doorlock-sim: purging removes /var/lib/doorlock/V9rfSim.state$' ||
  fail "the simulator's purge said: $(cat "$work/apt-purge.txt")"
[ "$(cat "$maker_library")" = "the maker's library" ] || fail "purging doorlock-sim took $maker_library"
[ ! -e /opt/doorlock-sim ] || fail "the simulator's purge left /opt/doorlock-sim"
rm "$maker_library"
maker_library_made=
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq doorlock >"$work/apt-purge.txt" 2>&1 ||
  fail "apt-get purge failed: $(cat "$work/apt-purge.txt")"
installed=
grep -q '^doorlock: purging kept the settings' "$work/apt-purge.txt" ||
  fail "the purge did not say where it kept the data: $(cat "$work/apt-purge.txt")"
for f in /var/lib/doorlock/Client.mdb /var/log/doorlock/20240305.LOG; do
  [ -f "$f" ] || fail "the purge took $f without being asked"
done
[ ! -e /var/lib/doorlock/wine ] || fail "the purge kept the Wine prefix"
[ ! -e "$wants" ] || fail "the purge left $wants"

step "a purge answered yes removes the audit trail"
installed=1
dpkg -i "$main_deb" >"$work/dpkg.txt" 2>&1 || fail "dpkg -i again failed: $(cat "$work/dpkg.txt")"
echo "doorlock doorlock/purge_data boolean true" | debconf-set-selections
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq doorlock >"$work/apt-purge.txt" 2>&1 ||
  fail "apt-get purge failed: $(cat "$work/apt-purge.txt")"
installed=
grep -q '^doorlock: purging removes /var/lib/doorlock' "$work/apt-purge.txt" ||
  fail "the purge said: $(cat "$work/apt-purge.txt")"
if [ -e /var/lib/doorlock ] || [ -e /var/log/doorlock ]; then fail "the purge left the places"; fi

echo "package test: passed"
