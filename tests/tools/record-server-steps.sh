#!/usr/bin/env bash
# Runs the first two steps of setting up a record server as docs/OPERATIONS.md writes them, on a
# throw-away cluster of its own: TLS on, the roles hotel_owner and frontdesk with passwords, the
# database hotel owned by hotel_owner, and the document's pg_hba.conf lines taken from the document
# (the desks' network and the administrator's desk both 127.0.0.1 here). Under the desks' line
# alone the owner is refused; with its own line it creates the tables; after the document's GRANT
# the desks' role lists them, and the owner's line goes again.
#
# Usage: record-server-steps.sh BIN_DIR   (the directory holding doorlock-db)
set -euo pipefail
bin=$(realpath "${1:?usage: record-server-steps.sh BIN_DIR}")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
doc="$source_dir/docs/OPERATIONS.md"
cluster="$source_dir/tests/support/pg-cluster.sh"

work=$(mktemp -d)
chmod 0755 "$work"
env_file="$work/cluster.env"
trap '"$cluster" stop "$env_file" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
fail() {
  echo "record server steps: $*" >&2
  exit 1
}

"$cluster" start "$env_file" >/dev/null
value() { sed -n "s/^$1=//p" "$env_file"; }
PGBIN=$(value PGBIN)
PGDATA=$(value PGDATA)
PGHOST=$(value PGHOST)
PGPORT=$(value PGPORT)
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
admin() { "$PGBIN/psql" -h "$PGHOST" -p "$PGPORT" -U postgres -v ON_ERROR_STOP=1 -qAt "$@"; }

# The document's pg_hba.conf lines, their addresses this machine's.
hba_line() {
  grep -E "^hostssl +hotel +$1 " "$doc" | sed -E 's#[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+/[0-9]+#127.0.0.1/32#'
}
desk_line=$(hba_line frontdesk)
owner_line=$(hba_line hotel_owner)
if [ -z "$desk_line" ] || [ -z "$owner_line" ]; then fail "the document lacks its pg_hba.conf lines"; fi
set_hba() {
  printf 'local all all trust\n%s\n' "$@" | as_owner tee "$PGDATA/pg_hba.conf" >/dev/null
  as_owner "$PGBIN/pg_ctl" -D "$PGDATA" reload >/dev/null
  sleep 1
}

# Step 1 on the database machine: TLS (Debian's cluster has it on), two roles, the database.
as_owner openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -keyout "$PGDATA/server.key" -out "$PGDATA/server.crt" 2>/dev/null
as_owner chmod 600 "$PGDATA/server.key"
admin -d postgres -c "ALTER SYSTEM SET ssl = on" \
  -c "CREATE ROLE hotel_owner LOGIN PASSWORD 'owner-secret'" \
  -c "CREATE ROLE frontdesk LOGIN PASSWORD 'desk-secret'" -c "CREATE DATABASE hotel OWNER hotel_owner"
set_hba "$desk_line"

# Step 2 from the administrator's desk, with the owner's password in a password file.
printf '127.0.0.1:%s:hotel:hotel_owner:owner-secret\n127.0.0.1:%s:hotel:frontdesk:desk-secret\n' \
  "$PGPORT" "$PGPORT" >"$work/pgpass"
chmod 600 "$work/pgpass"
export PGPASSFILE="$work/pgpass"
owner_url="postgresql://hotel_owner@127.0.0.1:$PGPORT/hotel"
desk_url="postgresql://frontdesk@127.0.0.1:$PGPORT/hotel"
if refused=$("$bin/doorlock-db" create "$owner_url" 2>&1); then
  fail "the owner got in under the desks' line alone"
fi
grep -q 'no pg_hba.conf entry for host "127.0.0.1", user "hotel_owner"' <<<"$refused" ||
  fail "the owner was refused for another reason: $refused"

set_hba "$owner_line" "$desk_line"
created=$("$bin/doorlock-db" create "$owner_url" 2>&1) || fail "create as the owner failed: $created"
"$bin/doorlock-db" create "$owner_url" >/dev/null 2>&1 || fail "create run again failed"
grant=$(grep -o -m 1 'GRANT SELECT, INSERT, UPDATE ON T_Room, T_IssueCardRecord, T_Desk TO frontdesk' \
  "$doc" || true)
[ -n "$grant" ] || fail "the document lacks its GRANT"
admin -d hotel -c "$grant"
"$bin/doorlock-db" records "$desk_url" >/dev/null || fail "the desks' role cannot list the records"
"$bin/doorlock-db" rooms "$desk_url" >/dev/null || fail "the desks' role cannot list the rooms"
"$bin/doorlock-db" desks "$desk_url" >/dev/null || fail "the desks' role cannot list the desks"

# The owner's line out again: the desks go on, the owner is refused.
set_hba "$desk_line"
"$bin/doorlock-db" records "$desk_url" >/dev/null || fail "the desks' role lost the records"
if "$bin/doorlock-db" create "$owner_url" >/dev/null 2>&1; then
  fail "the owner still got in after its line was taken out"
fi
echo "record server steps: passed"
