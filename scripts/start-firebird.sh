#!/usr/bin/env bash
# Configures the local Firebird 3 server for the archive system and starts it (without systemd)
# as the system user "firebird", as the distribution's service does. Safe to run again: a running,
# configured server of that user is left as it is; one left running as root is stopped, the files
# it made are handed to "firebird", and it is started again.
# Usage: start-firebird.sh   (run as root; no switches but --help)
#
# Settings (environment):
#   MAV_SYSDBA_PASSWORD  password given to SYSDBA (default: an installation's "SysdbaPassword"
#                        of its services' secrets; without an installation the programs' default)
#   MAV_SYSMAV_PASSWORD  password of the archive programs' user SYSMAV (default: an installation's
#                        "SysmavPassword"; without an installation the built-in one)
#   MAV_REGISTRY_DIR     the installation's registry folder (default /etc/mav)
#   MAV_FB_AUX_PORT      fixed port for database events (default 3051)
#   MAV_SERVER_REGISTRY_DIR
#                        registry folder of the server's function library (its local-machine
#                        "Software\MAV\ArcProgram" values "RootPath" and "ServerFileRoots"); the
#                        server runs with MAV_REGISTRY_DIR set to it (default: an
#                        installation's /etc/mav-server when scripts/install.sh made it, else
#                        /var/lib/mav-server-registry, which the test suites write); the
#                        library's log is /var/log/firebird/mavArcUDF.log
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
conf=/etc/firebird/3.0/firebird.conf
pwfile=/etc/firebird/3.0/SYSDBA.password
isql=/usr/bin/isql-fb
fb_user=firebird
aux_port=${MAV_FB_AUX_PORT:-3051}
if [ -n "${MAV_SERVER_REGISTRY_DIR:-}" ]; then server_registry=$MAV_SERVER_REGISTRY_DIR
elif [ -f /etc/mav-server/HKLM.reg ]; then server_registry=/etc/mav-server
else server_registry=/var/lib/mav-server-registry; fi
udf_log=/var/log/firebird/mavArcUDF.log
pidfile=/run/firebird3.0/firebird.pid
# The server's runtime folder (the package's unit names it to the server in RUNTIME_DIRECTORY).
run_dir=/run/firebird3.0
# The server whose users it sets, and its scratch database for user management (users are
# server-wide).
fb_address=127.0.0.1
admin_db=/var/lib/firebird/3.0/data/mavsetup.fdb
# An installation's registry (its list of installations and the passwords it gave).
registry_dir=${MAV_REGISTRY_DIR:-/etc/mav}

port_open() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

# Sets "key = value" in firebird.conf; prints "changed" when it had to.
set_conf() {
  local key=$1 value=$2
  if grep -qE "^[[:space:]]*${key}[[:space:]]*=[[:space:]]*${value}[[:space:]]*$" "$conf"; then return; fi
  sed -i -E "/^[[:space:]]*${key}[[:space:]]*=/d" "$conf"
  echo "${key} = ${value}" >> "$conf"
  echo changed
}

# The server this script manages: the guard of its pid file, the server that holds 127.0.0.1:3050,
# and that server's guard. Another Firebird (a second instance, a test's own server on its own
# port) and processes that are gone but not yet reaped are none of its business.
exe_of() { readlink "/proc/$1/exe" 2>/dev/null | sed 's/ (deleted)$//'; }
alive() { [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
is_fb() { case "$(exe_of "$1")" in /usr/sbin/fbguard|/usr/sbin/firebird) return 0 ;; esac; return 1; }
server_pids() {
  local pid parent
  {
    if [ -f "$pidfile" ]; then cat "$pidfile" 2>/dev/null; echo; fi
    ss -Hltnp 'sport = :3050' 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 || true
  } | sort -u | while read -r pid; do
    case "$pid" in ''|*[!0-9]*) continue ;; esac
    alive "$pid" && is_fb "$pid" || continue
    echo "$pid"
    parent=$(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
    if [ -n "$parent" ] && alive "$parent" && [ "$(exe_of "$parent")" = /usr/sbin/fbguard ]; then echo "$parent"; fi
  done | sort -u
  true
}
guard_pids() { local pid; for pid in $(server_pids); do if [ "$(exe_of "$pid")" = /usr/sbin/fbguard ]; then echo "$pid"; fi; done; }
engine_pids() { local pid; for pid in $(server_pids); do if [ "$(exe_of "$pid")" = /usr/sbin/firebird ]; then echo "$pid"; fi; done; }

# Who a process is: its start time, user and executable; empty once it is gone. A number the
# system gave to another process since has another start time.
identity() {
  local fields uid
  alive "$1" || return 0
  fields=$(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || return 0
  uid=$(awk '/^Uid:/ {print $2}' "/proc/$1/status" 2>/dev/null) || return 0
  [ -n "$fields" ] && [ -n "$uid" ] || return 0
  echo "$(echo "$fields" | cut -d' ' -f20):$uid:$(exe_of "$1")"
}
# "pid=identity" of each process, as it is now.
records() { local pid; for pid in "$@"; do echo "$pid=$(identity "$pid")"; done; }
# The records whose process is still the one recorded.
same() {
  local rec
  for rec in "$@"; do
    if [ -n "${rec#*=}" ] && [ "$(identity "${rec%%=*}")" = "${rec#*=}" ]; then echo "$rec"; fi
  done
}
# Signals each recorded process that is still the one recorded, looked at just before.
signal_same() {
  local signal=$1 rec
  shift
  for rec in "$@"; do
    if [ -n "$(same "$rec")" ]; then kill "-$signal" "${rec%%=*}" 2>/dev/null || true; fi
  done
}

# Whether the running server reads the registry folder of its function library.
server_has_registry() {
  local pid
  for pid in $(engine_pids); do
    tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "MAV_REGISTRY_DIR=$server_registry" || return 1
    tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "MAV_UDF_LOG=$udf_log" || return 1
    tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "RUNTIME_DIRECTORY=$run_dir" || return 1
  done
}

# Ends the guard first (else it restarts the server), then the server.
stop_server() {
  local guards engines left
  guards=$(records $(guard_pids))
  engines=$(records $(engine_pids))
  signal_same TERM $guards
  for _ in $(seq 1 50); do [ -z "$(same $guards)" ] && break; sleep 0.1; done
  engines="$engines $(records $(engine_pids))"
  signal_same TERM $engines
  for _ in $(seq 1 100); do [ -z "$(same $guards $engines)" ] && break; sleep 0.1; done
  left=$(same $guards $engines | cut -d= -f1 | sort -u | tr '\n' ' ')
  if [ -n "$left" ]; then
    echo "start-firebird: the server (process ${left% }) does not stop; end it (kill -KILL ${left% }) and run this again" >&2
    exit 1
  fi
  rm -f "$pidfile"
}

# The folders the server writes, as the package and its service set them up; files that a server
# run as root left in them go to the server's user. Nothing there is followed: a symbolic link or
# a file in a folder's place (/tmp is everybody's) is replaced by the folder, and links inside are
# given to the user themselves, not their targets.
prepare_folders() {
  local dir
  for dir in "$@"; do
    if [ -L "$dir" ] || { [ -e "$dir" ] && [ ! -d "$dir" ]; }; then rm -f "$dir"; fi
    if [ ! -d "$dir" ]; then
      mkdir -m 0770 "$dir"
      chown -h "$fb_user:$fb_user" "$dir"
    fi
  done
  find "$@" \( ! -user "$fb_user" -o ! -group "$fb_user" \) -exec chown -h "$fb_user:$fb_user" {} +
}

# The registry folder: written by root (the test suites, an installation), read by the server
# through the folder's group, which the files the registry makes there take. A folder it makes is
# root's, group the server's; a folder or file that root's group holds is given the server's
# group; an existing folder keeps its mode and an installation's group stays.
prepare_registry() {
  local dir=$1 group item
  group=$(id -gn "$fb_user")
  if [ -L "$dir" ]; then echo "start-firebird: $dir is a symbolic link" >&2; return 1; fi
  [ -d "$dir" ] || install -d -m 0750 -o root -g "$group" "$dir"
  for item in "$dir" "$dir/HKLM.reg"; do
    if [ -e "$item" ] && [ ! -L "$item" ] && [ "$(stat -c %g "$item")" = 0 ]; then chgrp "$group" "$item"; fi
  done
}

# The passwords the database users get: the environment's, else those an installation gave them
# (scripts/install.sh: "SysmavPassword" of the machine's registry, "SysdbaPassword" of the
# services' secrets, read with its own registry tool), else, on a machine without an installation
# only, the built-in ones of the header the programs use. Never shown.
wanted_passwords() {
  local tool prefix
  builtin() { sed -n "s/.*$1\[\] = \"\(.*\)\";.*/\1/p" "$here/../core/platform/builtin_passwords.h"; }
  sysdba_pw=${MAV_SYSDBA_PASSWORD:-}
  sysmav_pw=${MAV_SYSMAV_PASSWORD:-}
  if [ -f "$registry_dir/installations" ]; then
    while IFS= read -r prefix || [ -n "$prefix" ]; do
      if [ -n "$prefix" ] && [ -x "$prefix/bin/mavarc-registry" ]; then tool=$prefix/bin/mavarc-registry; break; fi
    done < "$registry_dir/installations"
  fi
  if [ -n "${tool:-}" ]; then
    [ -n "$sysmav_pw" ] ||
      sysmav_pw=$(MAV_REGISTRY_DIR=$registry_dir "$tool" get 'Software\MAV\ArcProgram' SysmavPassword 2>/dev/null) || true
    [ -n "$sysdba_pw" ] ||
      sysdba_pw=$(MAV_REGISTRY_DIR=$registry_dir "$tool" --secrets get 'Software\MAV\ArcProgram' SysdbaPassword 2>/dev/null) ||
      true
    if [ -z "$sysmav_pw" ] || [ -z "$sysdba_pw" ]; then
      echo "start-firebird: the installation in $prefix gave the database users no passwords of their own (settings in $registry_dir); run scripts/install.sh again, then this" >&2
      exit 1
    fi
  fi
  [ -n "$sysdba_pw" ] || sysdba_pw=$(builtin kSysdbaDefaultPassword)
  [ -n "$sysmav_pw" ] || sysmav_pw=$(builtin kSysmavBuiltinPassword)
  if [ -z "$sysmav_pw" ] || [ -z "$sysdba_pw" ]; then echo "start-firebird: no SYSMAV or SYSDBA password" >&2; exit 1; fi
}

# Gives SYSDBA and SYSMAV the wanted passwords on the server at fb_address. SYSDBA logs in with
# the wanted one, else with the one the package keeps in its password file, which then holds the
# wanted one. No password is ever on a command line (everybody may read those).
set_passwords() {
  run_sql() { # user password sql
    ISC_USER=$1 ISC_PASSWORD=$2 "$isql" -q -b "$fb_address:$admin_db" <<<"$3" >/dev/null 2>&1
  }
  ensure_admin_db() { # password
    [ -f "$admin_db" ] && return 0
    ISC_USER=SYSDBA ISC_PASSWORD=$1 "$isql" -q -b >/dev/null 2>&1 <<<"CREATE DATABASE '$fb_address:$admin_db';"
  }
  # The package's password file with its password line replaced (the file keeps its mode).
  keep_sysdba_password() {
    local line text=""
    [ -f "$pwfile" ] || return 0
    while IFS= read -r line || [ -n "$line" ]; do
      case "$line" in ISC_PASSWORD=*) line="ISC_PASSWORD=\"$1\"" ;; esac
      text+=$line$'\n'
    done < "$pwfile"
    printf '%s' "$text" > "$pwfile"
  }

  if ! { ensure_admin_db "$sysdba_pw" && run_sql SYSDBA "$sysdba_pw" "SELECT 1 FROM RDB\$DATABASE;"; }; then
    generated=$(sed -n 's/^ISC_PASSWORD="\(.*\)"$/\1/p' "$pwfile" 2>/dev/null || true)
    ensure_admin_db "$generated" || { echo "start-firebird: cannot log in as SYSDBA" >&2; exit 1; }
    run_sql SYSDBA "$generated" "ALTER USER SYSDBA PASSWORD '${sysdba_pw//\'/\'\'}' USING PLUGIN Srp;" \
      || { echo "start-firebird: cannot set the SYSDBA password" >&2; exit 1; }
    keep_sysdba_password "$sysdba_pw"
  fi

  run_sql SYSDBA "$sysdba_pw" "CREATE OR ALTER USER SYSMAV PASSWORD '${sysmav_pw//\'/\'\'}' USING PLUGIN Srp;
  GRANT CREATE DATABASE TO USER SYSMAV;
  COMMIT;" || { echo "start-firebird: cannot create the user SYSMAV" >&2; exit 1; }
  run_sql SYSMAV "$sysmav_pw" "SELECT 1 FROM RDB\$DATABASE;" \
    || { echo "start-firebird: SYSMAV cannot log in" >&2; exit 1; }
}

usage() { sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; }

main() {
  case "${1:-}" in
    "") ;;
    -h|--help) usage; return 0 ;;
    *) echo "unknown switch \"$1\"" >&2; usage >&2; return 2 ;;
  esac
  if [ "$(id -u)" -ne 0 ]; then echo "start-firebird: run as root" >&2; exit 1; fi
  wanted_passwords
  [ -f "$conf" ] || { echo "start-firebird: $conf missing (run scripts/install-packages.sh)" >&2; exit 1; }
  id -u "$fb_user" >/dev/null 2>&1 || { echo "start-firebird: no user $fb_user (run scripts/install-packages.sh)" >&2; exit 1; }

  changed=""
  changed+=$(set_conf RemoteBindAddress 127.0.0.1)
  changed+=$(set_conf RemoteAuxPort "$aux_port")
  changed+=$(set_conf UdfAccess "Restrict UDF")

  # A server of another user, one without its guard, or one that has not read the changed
  # configuration is stopped; under CI (CI=true) a running server is restarted so that the tests
  # meet a fresh one.
  running=$(server_pids)
  if [ -n "$running" ]; then
    if ps -o user= -p "$(echo $running | tr ' ' ,)" | grep -qvx "$fb_user"; then
      echo "start-firebird: the server runs as another user than $fb_user; restarting it" >&2
      stop_server
    elif [ -n "$changed" ] || [ -z "$(guard_pids)" ] || ! server_has_registry || [ "${CI:-}" = true ]; then
      stop_server
    fi
  fi

  prepare_registry "$server_registry"

  if [ -z "$(guard_pids)" ]; then
    if [ -n "$(server_pids)" ] || port_open; then
      echo "start-firebird: another server holds 127.0.0.1:3050; stop it and run this again" >&2
      exit 1
    fi
    prepare_folders /run/firebird3.0 /tmp/firebird /var/log/firebird
    rm -f "$pidfile"
    # UTF-8 database names (reserve folders have Cyrillic words) need a UTF-8 character type.
    # The manager the server starts keeps its locks in its runtime folder, which no other user
    # may make first.
    LC_ALL=C.UTF-8 MAV_REGISTRY_DIR=$server_registry MAV_UDF_LOG=$udf_log RUNTIME_DIRECTORY=$run_dir \
      start-stop-daemon --start --quiet --chuid "$fb_user:$fb_user" \
      --exec /usr/sbin/fbguard -- -pidfile "$pidfile" -daemon -forever
  fi
  for _ in $(seq 1 150); do port_open && break; sleep 0.2; done
  port_open || { echo "start-firebird: the server does not answer on 127.0.0.1:3050" >&2; exit 1; }

  set_passwords
  echo "Firebird is running on 127.0.0.1:3050"
}

# Sourced (by its tests), it only defines its functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then main "$@"; fi
