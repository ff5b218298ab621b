#!/usr/bin/env bash
# Measures the program against the ceiling server on loopback and prints one table of figures
# against their goals. Every figure is a ratio or a percentile next to a baseline measured in the
# same run. Nothing here passes or fails on a timing: the exit status is non-zero only when a
# measurement could not be taken (a build failed, a process died, a request went unanswered).
#
#   bench/run.sh [BUILD_DIR]          default BUILD_DIR: build-bench (configured as Release)
#
# Environment: BENCH_SECONDS (per throughput run, default 5), BENCH_ROUNDS (throughput runs per
# server, alternating, best kept; default 2), BENCH_IDLE (default 10000), BENCH_ISSUES (cards
# issued, default 8), BENCH_STARTS (starts timed, default 7), BENCH_TRICKLE (trickling
# connections, default 5000), BENCH_TRICKLE_EVERY (seconds between a connection's bytes, default
# 3), BENCH_SPREAD (addresses the idle and spread trickle loads come from, default 100),
# BENCH_PHASES (which figures, default "1 2 3 8 4 5 6 7 9 10"), BENCH_KEEP=1 keeps the program
# directory. Each step runs under `timeout`; everything started here is stopped on the way out.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build-bench}")
SECS=${BENCH_SECONDS:-5}
ROUNDS=${BENCH_ROUNDS:-2}
IDLE=${BENCH_IDLE:-10000}
ISSUES=${BENCH_ISSUES:-8}
STARTS=${BENCH_STARTS:-7}
TRICKLE=${BENCH_TRICKLE:-5000}
TRICKLE_EVERY=${BENCH_TRICKLE_EVERY:-3}
SPREAD=${BENCH_SPREAD:-100}
PHASES=${BENCH_PHASES:-1 2 3 8 4 5 6 7 9 10}
STEP_LIMIT=$((SECS + 60))

say() { printf 'bench: %s\n' "$*" >&2; }
fail() {
  say "$*"
  exit 1
}

# ---------------------------------------------------------------------------------------------
# Build
# ---------------------------------------------------------------------------------------------
TARGETS=(doorlock_program V9rf doorlock-db doorlock-ceiling doorlock-loadgen doorlock-starttime
  doorlock-encodertime handler_bench)
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDOORLOCK_BUILD_TESTS=OFF \
    "${launcher[@]}" >/dev/null
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
[ "$build_type" = Release ] || say "warning: $BUILD is a '$build_type' build, not Release"
say "building ${TARGETS[*]} in $BUILD"
cmake --build "$BUILD" -j2 --target "${TARGETS[@]}" >"$BUILD/bench-build.log" 2>&1 ||
  { tail -30 "$BUILD/bench-build.log" >&2; fail "build failed"; }
BIN=$BUILD/bin

# ---------------------------------------------------------------------------------------------
# The program directory and the two servers, stopped on every way out
# ---------------------------------------------------------------------------------------------
DIR=$(mktemp -d "${TMPDIR:-/tmp}/doorlock-bench-XXXXXX")
PIDS=()
stop_pid() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}
PG_ENV=""
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do stop_pid "$pid"; done
  if [ -n "$PG_ENV" ]; then "$ROOT/tests/support/pg-cluster.sh" stop "$PG_ENV" || true; fi
  wait 2>/dev/null || true
  if [ "${BENCH_KEEP:-0}" = 1 ]; then say "kept $DIR"; else rm -rf "$DIR"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
# A port below the ephemeral range, so that no client connection takes it first.
free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 12000))
    if port_free "$port"; then
      echo "$port"
      return
    fi
  done
  fail "no free port found"
}
wait_listening() {
  local port=$1 pid=$2
  for _ in $(seq 300); do
    port_free "$port" || return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

cp "$BIN/doorlock" "$BIN/libV9rf.so" "$DIR/"
"$BIN/doorlock-db" create "$DIR/Client.mdb" >/dev/null
PORT=$(free_port)
CEILING_PORT=$(free_port)
[ "$PORT" != "$CEILING_PORT" ] || CEILING_PORT=$((PORT + 1))
# Both record switches on, so that an issued card also writes the room and the issue record. The
# throughput figures send thousands of requests a second from the one address 127.0.0.1, far
# beyond the default per-address rate and connections, so those two limits are lifted; the
# attacks of figure 9 run on the defaults (`write_options defaults`).
write_options() {
  printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$PORT" >"$DIR/Option.ini"
  if [ "$1" = lifted ]; then
    printf 'MaxRequestsPerClientPerSecond=1000000\r\nMaxConnectionsPerClient=1000000\r\n' \
      >>"$DIR/Option.ini"
  fi
  printf '[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n' >>"$DIR/Option.ini"
}
write_options lifted
mkdir -m 700 "$DIR/runtime" "$DIR/scratch"
# The offscreen platform, as the program picks it on a machine without a display.
unset DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$DIR/runtime V9RF_SIM_STATE=$DIR/V9rfSim.state

"$BIN/doorlock-ceiling" "$CEILING_PORT" >"$DIR/ceiling.out" 2>&1 &
CEILING_PID=$!
PIDS+=("$CEILING_PID")
# (Re)starts the program. The figures of resident memory take a fresh one, since memory freed by
# an earlier figure stays with the process for reuse and would hide growth.
# With an argument N, the program runs with an open-files limit of N (soft and hard), so that the
# attack on descriptors needs a few thousand sockets rather than tens of thousands.
start_program() {
  if [ -n "${PROGRAM_PID:-}" ]; then stop_pid "$PROGRAM_PID"; fi
  if [ -n "${1:-}" ]; then
    (ulimit -n "$1" && exec "$DIR/doorlock") >>"$DIR/program.out" 2>&1 &
  else
    "$DIR/doorlock" >>"$DIR/program.out" 2>&1 &
  fi
  PROGRAM_PID=$!
  PIDS+=("$PROGRAM_PID")
  wait_listening "$PORT" "$PROGRAM_PID" ||
    { cat "$DIR/program.out" >&2; fail "the program did not start"; }
}
wait_listening "$CEILING_PORT" "$CEILING_PID" || fail "the ceiling server did not start"
start_program

# ---------------------------------------------------------------------------------------------
# Helpers
# ---------------------------------------------------------------------------------------------
UNKNOWN='<DoorRequest type="QueryCard"></DoorRequest>'
READ='<DoorRequest type="ReadCard"></DoorRequest>'
ISSUE='<DoorRequest type="IssueCard"><RequestID>B-1</RequestID><RegisterId>R-1</RegisterId>'
ISSUE+='<BuildingCode>01</BuildingCode><FloorCode>02</FloorCode><RoomNo>08</RoomNo>'
ISSUE+='<GuestName>张三</GuestName><CheckInDate>2024-05-03</CheckInDate>'
ISSUE+='<CheckInTime>14:00:00</CheckInTime><CheckOutDate>2024-05-05</CheckOutDate>'
ISSUE+='<CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy></DoorRequest>'
ISSUED='<ResultCode>200</ResultCode>'

# field LINE KEY: the value of KEY=value in a line of one of the bench tools.
field() { sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<" $1"; }
# calc EXPRESSION [DECIMALS]: floating-point arithmetic, with max().
calc() { awk "function max(a, b) { return a > b ? a : b } BEGIN { printf \"%.${2:-2}f\", $1 }"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo met; else echo missed; fi; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

alive() {
  kill -0 "$PROGRAM_PID" 2>/dev/null ||
    { tail -5 "$DIR/program.out" >&2; fail "the program is no longer running"; }
}

# loadgen PORT ARGS...: one loadgen run, its line on stdout. A failed connection or an
# unexpected reply ends the whole run: the figure would not mean what it says.
loadgen() {
  local port=$1 line
  shift
  line=$(timeout "$STEP_LIMIT" "$BIN/doorlock-loadgen" --port "$port" "$@") ||
    fail "loadgen on port $port failed: ${line:-no output}"
  say "  $line"
  echo "$line"
}

# best_rps REQUEST: alternating runs against the ceiling and the program, 32 clients each; prints
# the best requests/s of each ("ceiling program"), since other work on the machine only slows.
best_rps() {
  local request=$1 ceiling=0 program=0 line
  for _ in $(seq "$ROUNDS"); do
    line=$(loadgen "$CEILING_PORT" --clients 32 --requests 1000000 --seconds "$SECS" \
      --request "$request")
    ceiling=$(calc "max($ceiling, $(field "$line" rps))" 1)
    line=$(loadgen "$PORT" --clients 32 --requests 1000000 --seconds "$SECS" --request "$request")
    program=$(calc "max($program, $(field "$line" rps))" 1)
    alive
  done
  echo "$ceiling $program"
}

# The encoder library alone on a scratch state beside the program's, and one durable file write
# in the same directory: what a card costs the simulator, and what a write costs the disk now.
encoder_time() {
  V9RF_SIM_STATE=$DIR/scratch/V9rfSim.state timeout "$STEP_LIMIT" \
    "$BIN/doorlock-encodertime" "$DIR/libV9rf.so" "$1" || fail "timing the encoder library failed"
}

ROWS=()
row() { ROWS+=("$(printf '%-46s %-10s %-24s %-20s %s' "$@")"); }

# ---------------------------------------------------------------------------------------------
# The figures
# ---------------------------------------------------------------------------------------------

# 1. Requests that never reach the encoder.
phase1() {
  say "1. unknown type, 32 clients"
  local pair c p r
  pair=$(best_rps "$UNKNOWN")
  read -r c p <<<"$pair"
  r=$(calc "$p / $c")
  row "1 unknown type, 32 clients (req/s)" "$p" "ceiling $c" "${r}x" \
    ">= 0.5x   $(verdict "$r >= 0.5")"
}

# 2. ReadCard on the simulator. Before any card is issued the encoder holds a blank card: the
# library is asked and answers that there is no guest card. After phase 4 it holds a guest card:
# the read succeeds and sounds the buzzer, which the simulator records durably in its state file.
phase2() {
  local label=$1 pair c p r line
  say "2. ReadCard ($label), 32 clients"
  pair=$(best_rps "$READ")
  read -r c p <<<"$pair"
  r=$(calc "$p / $c")
  row "2 ReadCard, $label (req/s)" "$p" "ceiling $c" "${r}x" ">= 0.3x   $(verdict "$r >= 0.3")"
  if [ "$label" = "guest card" ]; then
    line=$(encoder_time 10)
    say "  $line"
    row "  the encoder library alone (req/s)" \
      "$(calc "1000 / $(field "$line" read_median_ms)" 1)" "" "" ""
  fi
}

# 3. One client's ReadCard while many silent connections are held open; resident memory growth.
# They come from SPREAD addresses of 127.0.1.0/24 and on, so that each stays within the
# per-address limit of connections; the client reads from 127.0.0.1.
phase3() {
  say "3. ReadCard with $IDLE idle connections from $SPREAD addresses"
  local line base p99 grown idle
  start_program
  line=$(loadgen "$PORT" --clients 1 --requests 1000 --seconds "$SECS" --request "$READ" \
    --expect '<ResultCode>')
  base=$(field "$line" p99_ms)
  line=$(loadgen "$PORT" --clients 1 --requests 1000 --seconds "$SECS" --request "$READ" \
    --expect '<ResultCode>' --idle "$IDLE" --idle-source 127.0.1.1 --idle-spread "$SPREAD" \
    --pid "$PROGRAM_PID")
  alive
  p99=$(field "$line" p99_ms)
  idle=$(field "$line" idle_open)
  grown=$(calc "($(field "$line" rss_end_kb) - $(field "$line" rss_before_kb)) / 1024" 1)
  row "3a ReadCard p99 with $idle idle (ms)" "$p99" "no idle $base" "" \
    "< 10 ms   $(verdict "$p99 < 10")"
  row "3b resident growth for $idle idle (MB)" "$grown" "" "" "< 50 MB   $(verdict "$grown < 50")"
}

# 8. One client's ReadCards for 2 x BENCH_SECONDS while TRICKLE connections each send a byte
# every TRICKLE_EVERY seconds, never finishing a request: first all from 127.0.0.2 (the
# per-address limits refuse most of them), then spread over SPREAD addresses of 127.0.2.1 and on
# (each within the limits, all held). Against the same reads with no load, taken just before;
# each of the three on a freshly started program.
phase8() {
  say "8. ReadCard under $TRICKLE trickling connections, one address then $SPREAD"
  local line base rss p99 grown held label spread
  start_program
  line=$(loadgen "$PORT" --clients 1 --requests 1000000 --seconds $((SECS * 2)) \
    --request "$READ" --expect '<ResultCode>' --pid "$PROGRAM_PID")
  base=$(field "$line" p99_ms)
  rss=$(calc "$(field "$line" rss_end_kb) / 1024" 1)
  row "8 ReadCard p99, no load (ms)" "$base" "resident $rss MB" "" ""
  for spread in 1 "$SPREAD"; do
    if [ "$spread" = 1 ]; then label="one address"; else label="$spread addresses"; fi
    start_program
    line=$(loadgen "$PORT" --clients 1 --requests 1000000 --seconds $((SECS * 2)) \
      --request "$READ" --expect '<ResultCode>' --idle "$TRICKLE" --trickle "$TRICKLE_EVERY" \
      --idle-source "$([ "$spread" = 1 ] && echo 127.0.0.2 || echo 127.0.2.1)" \
      --idle-spread "$spread" --pid "$PROGRAM_PID")
    alive
    p99=$(field "$line" p99_ms)
    held=$(field "$line" idle_open)
    grown=$(calc "($(field "$line" rss_end_kb) - $(field "$line" rss_before_kb)) / 1024" 1)
    row "8 ReadCard p99, trickle from $label (ms)" "$p99" "no load $base" "$held of $TRICKLE held" \
      "< 10 ms   $(verdict "$p99 < 10")"
    row "  resident growth, trickle from $label (MB)" "$grown" "" \
      "$(field "$line" trickled_bytes) bytes sent" "< 50 MB   $(verdict "$grown < 50")"
  done
}

# 4. IssueCard: the fixed two seconds, the encoder library's own time, and what the program adds
# (two counter saves, the room and issue records, the log). The first card also writes the
# settings' other keys, so it is left out.
phase4() {
  say "4. IssueCard x$ISSUES, one client, records on"
  local line beyond worst encoder replace own
  loadgen "$PORT" --clients 1 --requests 1 --seconds 30 --request "$ISSUE" --expect "$ISSUED" \
    >/dev/null
  line=$(loadgen "$PORT" --clients 1 --requests "$ISSUES" --seconds $((ISSUES * 3 + 10)) \
    --request "$ISSUE" --expect "$ISSUED")
  beyond=$(calc "$(field "$line" p50_ms) - 2000" 1)
  worst=$(calc "$(field "$line" max_ms) - 2000" 1)
  line=$(encoder_time "$ISSUES")
  say "  $line"
  encoder=$(field "$line" issue_median_ms)
  replace=$(field "$line" replace_median_ms)
  own=$(calc "$beyond - $encoder" 1)
  row "4 IssueCard beyond 2000 ms, median (ms)" "$beyond" "encoder alone $encoder" "max $worst" ""
  row "  of which the program's own (ms)" "$own" "durable write $replace" \
    "= $(calc "$own / $replace" 1) writes" "< 50 ms   $(verdict "$own < 50")"
}

# 5. From exec to listening: the program with its settings and database, then the ceiling server.
phase5() {
  say "5. exec to listening, $STARTS starts each"
  local line median worst port
  stop_pid "$PROGRAM_PID"
  line=$(timeout 120 "$BIN/doorlock-starttime" --port "$PORT" --runs "$STARTS" \
    --output "$DIR/starts.out" -- "$DIR/doorlock") ||
    fail "timing the program's start failed: $line"
  say "  $line"
  median=$(field "$line" median_ms)
  worst=$(field "$line" max_ms)
  port=$(free_port)
  line=$(timeout 60 "$BIN/doorlock-starttime" --port "$port" --runs "$STARTS" -- \
    "$BIN/doorlock-ceiling" "$port") || fail "timing the ceiling's start failed: $line"
  say "  $line"
  row "5 exec to listening, median of $STARTS (ms)" "$median" \
    "ceiling $(field "$line" median_ms)" "max $worst" "< 500 ms  $(verdict "$median < 500")"
}

# 6. The handler alone: an unknown type from decoded text to reply, log lines included; its floor
# is the three log lines it writes.
phase6() {
  say "6. handler micro-benchmark"
  local json wall cpu lines read
  json=$(timeout 120 "$BIN/handler_bench" \
    --benchmark_filter='BM_LogLine|BM_UnknownType|BM_ReadCard' --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=json \
    --benchmark_time_unit=us 2>/dev/null) || fail "handler_bench failed"
  median_of() {
    tr -d '\n ' <<<"$json" | grep -o "\"name\":\"$1_median\"[^}]*" |
      sed -n "s/.*\"$2\":\([0-9.e+-]*\).*/\1/p"
  }
  wall=$(calc "$(median_of BM_UnknownType real_time)" 1)
  cpu=$(calc "$(median_of BM_UnknownType cpu_time)" 1)
  lines=$(calc "3 * $(median_of BM_LogLine real_time)" 1)
  read=$(calc "$(median_of BM_ReadCard real_time)" 1)
  row "6 handler, unknown type (us/request)" "$wall" "3 log lines $lines" "cpu $cpu" \
    "< 1000 us $(verdict "$wall < 1000")"
  row "  handler, ReadCard, instant driver (us)" "$read" "" "" ""
}

# 7. The record store's share of an "IssueCard" (a first card: the room's time and the issue
# record), in the handler with an instant driver: Client.mdb, then a PostgreSQL server on loopback
# with its flushes on, as a property would run it.
phase7() {
  say "7. IssueCard records: Client.mdb and a PostgreSQL server on loopback"
  local json sqlite pg bin host port role passfile admin url
  PG_ENV=$DIR/pg-cluster.env
  PG_CLUSTER_FSYNC=on timeout 120 "$ROOT/tests/support/pg-cluster.sh" start "$PG_ENV" >/dev/null ||
    fail "no PostgreSQL server could be started"
  env_value() { sed -n "s/^$1=//p" "$PG_ENV"; }
  bin=$(env_value PGBIN)
  host=$(env_value PGHOST)
  port=$(env_value PGPORT)
  role=$(env_value DESK_ROLE)
  passfile=$(env_value DESK_PASSFILE)
  "$bin/psql" -h "$host" -p "$port" -U postgres -d postgres -qc "CREATE DATABASE doorlock_bench" \
    >/dev/null || fail "cannot create the bench database"
  admin="postgresql:///doorlock_bench?host=$host&port=$port&user=postgres"
  "$BIN/doorlock-db" create "$admin" >/dev/null || fail "doorlock-db create on the server failed"
  "$bin/psql" -h "$host" -p "$port" -U postgres -d doorlock_bench -qc \
    "GRANT SELECT, INSERT, UPDATE ON T_Room, T_IssueCardRecord, T_Desk TO $role" >/dev/null ||
    fail "cannot grant the desk's rights"
  url="postgresql://$role@127.0.0.1:$port/doorlock_bench?passfile=$passfile"
  json=$(DOORLOCK_BENCH_PG_URL=$url timeout 300 "$BIN/handler_bench" \
    --benchmark_filter='BM_IssueCardRecords' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null) ||
    fail "handler_bench on the two stores failed"
  record_median() {
    tr -d '\n ' <<<"$json" | grep -o "\"name\":\"BM_IssueCardRecords/$1_median\"[^}]*" |
      sed -n 's/.*"real_time":\([0-9.e+-]*\).*/\1/p'
  }
  sqlite=$(calc "$(record_median Sqlite)" 2)
  pg=$(calc "$(record_median Postgresql)" 2)
  row "7 IssueCard's records, Client.mdb (ms)" "$sqlite" "" "" ""
  row "  the same on PostgreSQL, loopback (ms)" "$pg" "Client.mdb $sqlite" \
    "$(awk "BEGIN { printf \"%+.2f\", $pg - $sqlite }") ms" \
    "< +10 ms  $(verdict "$pg - $sqlite < 10")"
  # 10,000 records a desk kept, forwarded from its start until none waits, beside the same rows
  # sent straight to the server.
  json=$(DOORLOCK_BENCH_PG_URL=$url timeout 300 "$BIN/handler_bench" \
    --benchmark_filter='BM_Forward' --benchmark_format=json 2>/dev/null) ||
    fail "handler_bench forwarding failed"
  forward_ms() {
    tr -d '\n ' <<<"$json" | grep -o "\"name\":\"$1[^\"]*\"[^}]*" |
      sed -n 's/.*"real_time":\([0-9.e+-]*\).*/\1/p' | head -1
  }
  local forward floor
  forward=$(calc "$(forward_ms BM_ForwardWaitingRecords)" 0)
  floor=$(calc "$(forward_ms BM_ForwardFloor)" 0)
  row "  10,000 waiting records forwarded (ms)" "$forward" "straight $floor" \
    "x$(calc "$forward / $floor" 1)" "< 5000 ms $(verdict "$forward < 5000")"
  # A card while Client.mdb is held by another program, and while the record server takes
  # connections and never answers: what the store adds to a card, the longest of 40 cards, beside
  # the card with a free Client.mdb of the same run.
  json=$(timeout 300 "$BIN/handler_bench" --benchmark_filter='BM_IssueCardHeld' \
    --benchmark_format=json 2>/dev/null) || fail "handler_bench on a held store failed"
  held_ms() {
    tr -d '\n ' <<<"$json" | grep -o "\"name\":\"BM_IssueCardHeld/$1\"[^}]*" |
      sed -n 's/.*"longest_ms":\([0-9.e+-]*\).*/\1/p' | head -1
  }
  local locked stopped
  locked=$(calc "$(held_ms ClientMdbLocked)" 1)
  stopped=$(calc "$(held_ms ServerStopped)" 1)
  row "  card, Client.mdb held, longest (ms)" "$locked" "free $sqlite" \
    "$(calc "$locked - $sqlite" 0) ms" "< +500 ms $(verdict "$locked - $sqlite < 500")"
  row "  card, record server stopped, longest (ms)" "$stopped" "free $sqlite" \
    "$(calc "$stopped - $sqlite" 0) ms" "< +500 ms $(verdict "$stopped - $sqlite < 500")"
}

# 9. Attacks on the default limits from other addresses of 127.0.0.0/8, while a desk on
# 127.0.0.9 reads: its ReadCard p99 (every read must be answered, or the run fails) and the
# program's resident memory growth, each on a freshly started program.
#   a. 4 addresses x 256 connections, each 16,383 bytes without a 0x00 (the pending total).
#   b. 80 addresses x 25 silent connections against an open-files limit of 1024 (the total of
#      connections: 1024 less the reserve).
#   c. one address opening 100 connections at a time, far over its rate (bursts wait their turn);
#      and a burst of 60 requests at once from one address, all of which must be answered.
#   d. 15 IssueCards queued from one address; the desk's longest read against one card's time.
# The desk reads one at a time, 45 reads: within the default rate's burst of 50, as a desk that
# asks a few times a minute is, so that what is measured is the attack's cost, not its own rate.
desk_read() {
  loadgen "$PORT" --clients 1 --requests 45 --seconds "$SECS" --request "$READ" \
    --expect '<ResultCode>' --source 127.0.0.9 --pid "$PROGRAM_PID" "$@"
}
attack_row() {
  local label=$1 line=$2 p99 grown
  p99=$(field "$line" p99_ms)
  grown=$(calc "($(field "$line" rss_end_kb) - $(field "$line" rss_before_kb)) / 1024" 1)
  row "9$label desk ReadCard p99 (ms)" "$p99" "${3:-}" "grown ${grown} MB" \
    "< 10 ms, < 50 MB $(verdict "$p99 < 10 && $grown < 50")"
}
phase9() {
  local line base attacker one_card
  say "9. attacks from other addresses on the default limits; a desk reads from 127.0.0.9"
  write_options defaults
  start_program
  line=$(desk_read)
  base=$(field "$line" p99_ms)
  row "9 desk ReadCard p99, no attack (ms)" "$base" "" "" ""

  start_program
  line=$(desk_read --idle 1024 --idle-source 127.0.3.1 --idle-spread 4 --idle-fill 16383)
  alive
  attack_row "a pending bytes: 4 x 256 x 16 KB," "$line" "$(field "$line" idle_open) held"

  start_program 1024
  line=$(desk_read --idle 2000 --idle-source 127.0.4.1 --idle-spread 80)
  alive
  attack_row "b descriptors: 80 x 25 at 1024 files," "$line" "$(field "$line" idle_open) held"

  start_program
  timeout "$STEP_LIMIT" "$BIN/doorlock-loadgen" --port "$PORT" --clients 100 \
    --requests 1000000 --seconds $((SECS + 2)) --request "$READ" --source 127.0.5.1 \
    >"$DIR/burst-attacker.out" 2>&1 &
  attacker=$!
  sleep 1
  line=$(desk_read)
  wait "$attacker" || true
  alive
  attack_row "c over the rate: 100 at a time," "$line" \
    "attacker $(field "$(cat "$DIR/burst-attacker.out")" replied) answered"
  line=$(loadgen "$PORT" --clients 60 --requests 60 --seconds 30 --request "$READ" \
    --expect '<ResultCode>' --source 127.0.0.8)
  row "9c a burst of 60 at once, answered" "$(field "$line" replied)" "of 60" \
    "max $(field "$line" max_ms) ms" "60        $(verdict "$(field "$line" replied) == 60")"

  timeout "$STEP_LIMIT" "$BIN/doorlock-loadgen" --port "$PORT" --clients 15 --requests 15 \
    --seconds 60 --request "$ISSUE" --source 127.0.6.1 >"$DIR/issue-attacker.out" 2>&1 &
  attacker=$!
  sleep 1
  line=$(loadgen "$PORT" --clients 1 --requests 3 --seconds 60 --request "$READ" \
    --expect '<ResultCode>' --source 127.0.0.9)
  # A card is the driver's fixed two seconds and the library's own time.
  one_card=$(calc "2000 + $(field "$(encoder_time 3)" issue_median_ms)" 1)
  wait "$attacker" || true
  alive
  row "9d desk ReadCard behind 15 IssueCards, max (ms)" "$(field "$line" max_ms)" \
    "one card $one_card" "" \
    "<~ 1 card $(verdict "$(field "$line" max_ms) < $one_card + 500")"
  write_options lifted
  start_program
}

# 10. Attacks that take many addresses, on the default limits; the desk reads from 127.0.0.9 and
#   a. 4 addresses x 256 connections that each sent one byte and hold, at an open-files limit of
#      1024 (the connection total: the holders give way, not the desk);
#   b. 8 ReadCards always in flight, each from the next of 200 addresses (the fair queue);
#   c. 2 threads connecting and closing at once from 40 addresses (the listen backlog).
attack10_row() {
  local label=$1 line=$2 p99
  p99=$(field "$line" p99_ms)
  row "10$label desk ReadCard p99 (ms)" "$p99" "${3:-}" "$(field "$line" replied) of 45 answered" \
    "< 50 ms $(verdict "$p99 < 50 && $(field "$line" replied) == 45")"
}
phase10() {
  local line attacker
  say "10. attacks from many addresses on the default limits; a desk reads from 127.0.0.9"
  write_options defaults
  start_program 1024
  line=$(desk_read --idle 1024 --idle-source 127.0.7.1 --idle-spread 4 --idle-fill 1)
  alive
  attack10_row "a one byte held: 4 x 256 at 1024 files," "$line" \
    "$(field "$line" idle_open) held"

  start_program
  timeout "$STEP_LIMIT" "$BIN/doorlock-loadgen" --port "$PORT" --clients 8 \
    --requests 1000000 --seconds $((SECS + 2)) --request "$READ" --source 127.0.8.1 \
    --source-spread 200 >"$DIR/rotating-attacker.out" 2>&1 &
  attacker=$!
  sleep 1
  line=$(desk_read)
  wait "$attacker" || true
  alive
  attack10_row "b rotating: 8 in flight over 200 addresses," "$line" \
    "attacker $(field "$(cat "$DIR/rotating-attacker.out")" replied) answered"

  start_program
  line=$(desk_read --flood 2 --flood-source 127.0.9.1 --flood-spread 40)
  alive
  attack10_row "c connect flood from 40 addresses," "$line" \
    "$(field "$line" flood_connects) connects"
  write_options lifted
  start_program
}

LOAD_START=$(loadavg)
BUSIEST=$(ps -eo pcpu=,comm= --sort=-pcpu | head -4 | awk '{printf "%s %s%%, ", $2, $1}')
say "load average at start: $LOAD_START; busiest: ${BUSIEST%, }"

# Warm-up: caches, the day's log file, both servers' first connections.
loadgen "$CEILING_PORT" --clients 4 --requests 500 --seconds 2 --request "$UNKNOWN" >/dev/null
loadgen "$PORT" --clients 4 --requests 500 --seconds 2 --request "$UNKNOWN" >/dev/null

selected() { [[ " $PHASES " == *" $1 "* ]]; }
if selected 1; then phase1; fi
if selected 2; then phase2 "blank card"; fi
if selected 3; then phase3; fi
if selected 8; then phase8; fi
if selected 4; then phase4; fi
if selected 2 && selected 4; then phase2 "guest card"; fi
if selected 5; then phase5; fi
if selected 6; then phase6; fi
if selected 7; then phase7; fi
if selected 9; then phase9; fi
if selected 10; then phase10; fi

echo
echo "doorlock bench $(date '+%Y-%m-%d %H:%M'), $(nproc) cores ($(grep -m1 'model name' \
  /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')), $BUILD"
echo "load average $LOAD_START at start, $(loadavg) at end; busiest at start: ${BUSIEST%, }"
printf '%-46s %-10s %-24s %-20s %s\n' "figure" "program" "baseline (same run)" "ratio / other" \
  "goal"
printf '%s\n' "${ROWS[@]}"
