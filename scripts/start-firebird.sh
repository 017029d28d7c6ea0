#!/usr/bin/env bash
# Configures the local Firebird 3 server for the archive system and starts it (without systemd).
# Safe to run again: a running, configured server is left as it is.
#
# Settings (environment):
#   MAV_SYSDBA_PASSWORD  password given to SYSDBA (default "plumtrees": the server listens on loopback only)
#   MAV_SYSMAV_PASSWORD  password of the archive programs' user SYSMAV (default: the built-in one)
#   MAV_FB_AUX_PORT      fixed port for database events (default 3051)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
conf=/etc/firebird/3.0/firebird.conf
pwfile=/etc/firebird/3.0/SYSDBA.password
isql=/usr/bin/isql-fb
sysdba_pw=${MAV_SYSDBA_PASSWORD:-plumtrees}
aux_port=${MAV_FB_AUX_PORT:-3051}
# The built-in password lives in one place: the header that the programs use.
builtin_pw=$(sed -n 's/.*kSysmavBuiltinPassword\[\] = "\(.*\)";.*/\1/p' "$here/../core/platform/builtin_passwords.h")
sysmav_pw=${MAV_SYSMAV_PASSWORD:-$builtin_pw}
if [ -z "$sysmav_pw" ]; then echo "start-firebird: no SYSMAV password" >&2; exit 1; fi

if [ "$(id -u)" -ne 0 ]; then echo "start-firebird: run as root" >&2; exit 1; fi
[ -f "$conf" ] || { echo "start-firebird: $conf missing (run scripts/install-packages.sh)" >&2; exit 1; }

port_open() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

# Sets "key = value" in firebird.conf; prints "changed" when it had to.
set_conf() {
  local key=$1 value=$2
  if grep -qE "^[[:space:]]*${key}[[:space:]]*=[[:space:]]*${value}[[:space:]]*$" "$conf"; then return; fi
  sed -i -E "/^[[:space:]]*${key}[[:space:]]*=/d" "$conf"
  echo "${key} = ${value}" >> "$conf"
  echo changed
}

changed=""
changed+=$(set_conf RemoteBindAddress 127.0.0.1)
changed+=$(set_conf RemoteAuxPort "$aux_port")
changed+=$(set_conf UdfAccess "Restrict UDF")

stop_server() {
  pkill -x fbguard 2>/dev/null || true
  for _ in $(seq 1 50); do pgrep -x fbguard >/dev/null || break; sleep 0.1; done
  pkill -x firebird 2>/dev/null || true
  for _ in $(seq 1 100); do pgrep -x firebird >/dev/null || break; sleep 0.1; done
}

if [ -n "$changed" ] && pgrep -x firebird >/dev/null; then
  stop_server
fi

if ! pgrep -x fbguard >/dev/null || ! port_open; then
  pgrep -x fbguard >/dev/null || /usr/sbin/fbguard -daemon -forever
  for _ in $(seq 1 150); do port_open && break; sleep 0.2; done
  port_open || { echo "start-firebird: the server does not answer on 127.0.0.1:3050" >&2; exit 1; }
fi

# A scratch database for user management (users are server-wide).
admin_db=/var/lib/firebird/3.0/data/mavsetup.fdb

run_sql() { # user password sql
  ISC_USER=$1 ISC_PASSWORD=$2 "$isql" -q -b "127.0.0.1:$admin_db" <<<"$3" >/dev/null 2>&1
}
ensure_admin_db() { # password
  [ -f "$admin_db" ] && return 0
  ISC_USER=SYSDBA ISC_PASSWORD=$1 "$isql" -q -b >/dev/null 2>&1 <<<"CREATE DATABASE '127.0.0.1:$admin_db';"
}

# SYSDBA: the wanted password, or the one the package generated.
if ! { ensure_admin_db "$sysdba_pw" && run_sql SYSDBA "$sysdba_pw" "SELECT 1 FROM RDB\$DATABASE;"; }; then
  generated=$(sed -n 's/^ISC_PASSWORD="\(.*\)"$/\1/p' "$pwfile" 2>/dev/null || true)
  ensure_admin_db "$generated" || { echo "start-firebird: cannot log in as SYSDBA" >&2; exit 1; }
  run_sql SYSDBA "$generated" "ALTER USER SYSDBA PASSWORD '${sysdba_pw//\'/\'\'}' USING PLUGIN Srp;" \
    || { echo "start-firebird: cannot set the SYSDBA password" >&2; exit 1; }
  sed -i -E "s/^ISC_PASSWORD=.*/ISC_PASSWORD=\"${sysdba_pw//\//\\/}\"/" "$pwfile"
fi

run_sql SYSDBA "$sysdba_pw" "CREATE OR ALTER USER SYSMAV PASSWORD '${sysmav_pw//\'/\'\'}' USING PLUGIN Srp;
GRANT CREATE DATABASE TO USER SYSMAV;
COMMIT;" || { echo "start-firebird: cannot create the user SYSMAV" >&2; exit 1; }
run_sql SYSMAV "$sysmav_pw" "SELECT 1 FROM RDB\$DATABASE;" \
  || { echo "start-firebird: SYSMAV cannot log in" >&2; exit 1; }
echo "Firebird is running on 127.0.0.1:3050"
