#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests: its own data directory and socket directory under
# /tmp, a free port on 127.0.0.1, run by an unprivileged user (the `postgres` user of the Debian
# package when started as root). Nothing of the machine's own clusters is touched.
#
#   pg-cluster.sh start ENVFILE    initdb, start; write the cluster's settings to ENVFILE
#   pg-cluster.sh stop ENVFILE     stop it and remove everything, ENVFILE included
#   pg-cluster.sh pause ENVFILE    stop the server, keep its data
#   pg-cluster.sh resume ENVFILE   start it again on the same port
#
# PG_CLUSTER_FSYNC=on keeps the server's flushes (for timing it); the tests leave them off.
#
# ENVFILE holds KEY=value lines: PGDATA, PGHOST (the socket directory), PGPORT, PGUSER (the
# superuser, who connects over the socket without a password), DESK_ROLE and DESK_PASSFILE (a role
# that logs in over TCP with a password, and a libpq password file that has it).
set -euo pipefail

die() {
  echo "pg-cluster: $*" >&2
  exit 1
}

[ $# -eq 2 ] || die "usage: pg-cluster.sh start|stop|pause|resume ENVFILE"
command=$1
envfile=$2

bindir() {
  local dir
  if command -v pg_config >/dev/null && dir=$(pg_config --bindir) && [ -x "$dir/initdb" ]; then
    echo "$dir"
    return
  fi
  for dir in $(printf '%s\n' /usr/lib/postgresql/*/bin | sort -V -r); do
    if [ -x "$dir/initdb" ]; then
      echo "$dir"
      return
    fi
  done
  dir=$(dirname "$(command -v initdb 2>/dev/null || echo /nonexistent/initdb)")
  [ -x "$dir/initdb" ] || die "no PostgreSQL server found (initdb): install the postgresql package"
  echo "$dir"
}

# Runs a server program as the cluster's owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

server_start() {
  # fsync off by default: a test cluster is thrown away, and the tests never cut its power.
  as_owner "$BIN/pg_ctl" -D "$PGDATA" -l "$PGDATA/server.log" -w -t 60 start \
    -o "-p $PGPORT -k $PGHOST -c listen_addresses=127.0.0.1 -c fsync=${PG_CLUSTER_FSYNC:-off}" \
    >/dev/null
}

case $command in
  start)
    BIN=$(bindir)
    if [ "$(id -u)" -eq 0 ]; then
      getent passwd postgres >/dev/null || die "no 'postgres' user to run the server as"
    fi
    base=$(mktemp -d /tmp/doorlock-pg-XXXXXX)
    chmod 700 "$base"
    PGDATA=$base/data
    PGHOST=$base/socket
    mkdir -m 700 "$PGHOST"
    if [ "$(id -u)" -eq 0 ]; then chown -R postgres: "$base"; fi
    as_owner "$BIN/initdb" -D "$PGDATA" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
      -E UTF8 --locale=C.UTF-8 >"$base/initdb.log" 2>&1 ||
      { cat "$base/initdb.log" >&2; rm -rf "$base"; die "initdb failed"; }
    started=0
    for _ in $(seq 20); do
      PGPORT=$((20000 + RANDOM % 12000))
      port_free "$PGPORT" || continue
      if server_start; then
        started=1
        break
      fi
    done
    if [ "$started" -ne 1 ]; then
      cat "$PGDATA/server.log" >&2 || true
      rm -rf "$base"
      die "the server did not start"
    fi
    DESK_ROLE=doorlock_desk
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    "$BIN/psql" -h "$PGHOST" -p "$PGPORT" -U postgres -d postgres -q -v ON_ERROR_STOP=1 \
      -c "CREATE ROLE $DESK_ROLE LOGIN PASSWORD '$password'" >/dev/null
    DESK_PASSFILE=$base/pgpass
    printf '127.0.0.1:%s:*:%s:%s\n' "$PGPORT" "$DESK_ROLE" "$password" >"$DESK_PASSFILE"
    chmod 600 "$DESK_PASSFILE"
    {
      echo "PGBIN=$BIN"
      echo "PGDATA=$PGDATA"
      echo "PGHOST=$PGHOST"
      echo "PGPORT=$PGPORT"
      echo "PGUSER=postgres"
      echo "DESK_ROLE=$DESK_ROLE"
      echo "DESK_PASSFILE=$DESK_PASSFILE"
    } >"$envfile"
    echo "pg-cluster: PostgreSQL on 127.0.0.1:$PGPORT, data in $PGDATA"
    ;;
  stop | pause | resume)
    [ -f "$envfile" ] || die "no cluster described in $envfile"
    PGBIN=$(sed -n 's/^PGBIN=//p' "$envfile")
    PGDATA=$(sed -n 's/^PGDATA=//p' "$envfile")
    PGHOST=$(sed -n 's/^PGHOST=//p' "$envfile")
    PGPORT=$(sed -n 's/^PGPORT=//p' "$envfile")
    BIN=$PGBIN
    case $command in
      pause) as_owner "$BIN/pg_ctl" -D "$PGDATA" -w -t 60 -m fast stop >/dev/null ;;
      resume) server_start ;;
      stop)
        as_owner "$BIN/pg_ctl" -D "$PGDATA" -w -t 60 -m immediate stop >/dev/null 2>&1 || true
        case $PGDATA in
          /tmp/doorlock-pg-*/data) rm -rf "$(dirname "$PGDATA")" ;;
          *) die "not removing unexpected data directory $PGDATA" ;;
        esac
        rm -f "$envfile"
        ;;
    esac
    ;;
  *) die "unknown command '$command'" ;;
esac
