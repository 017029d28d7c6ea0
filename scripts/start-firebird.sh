#!/usr/bin/env bash
# Configures the local Firebird 3 server for the archive system and starts it (without systemd)
# as the system user "firebird", as the distribution's service does. Safe to run again: a running,
# configured server of that user is left as it is; one left running as root is stopped, the files
# it made are handed to "firebird", and it is started again.
# Usage: start-firebird.sh [--restart-under-writers]   (run as root)
#   --restart-under-writers   restart the server even while it has a storage open outside the
#                             storage folders, which it then refuses
#
# Settings (environment):
#   MAV_SYSDBA_PASSWORD  password given to SYSDBA (default: an installation's "SysdbaPassword"
#                        of its services' secrets; without an installation the programs' default)
#   MAV_SYSMAV_PASSWORD  password of the archive programs' user SYSMAV (default: an installation's
#                        "SysmavPassword"; without an installation the built-in one)
#   MAV_REGISTRY_DIR     the installation's registry folder (default /etc/mav)
#   MAV_SERVER_ADDRESS   an IPv4 address of this computer where other computers reach the server
#                        (default: the first line of "server-address" in the registry folder):
#                        the server then listens on every address, 127.0.0.1 among them (0.0.0.0
#                        names every address itself); without one it listens on 127.0.0.1 only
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
# The folders the server writes: its runtime folder (the package's unit names it to the server in
# RUNTIME_DIRECTORY), its lock folder and its log folder.
run_dir=/run/firebird3.0
lock_dir=/tmp/firebird
log_dir=/var/log/firebird
udf_log=$log_dir/mavArcUDF.log
pidfile=$run_dir/firebird.pid
# The server whose users it sets (listen_address sets it to the address the server listens on),
# and its scratch database for user management (users are server-wide).
fb_address=127.0.0.1
admin_db=/var/lib/firebird/3.0/data/mavsetup.fdb
# An installation's registry (its list of installations and the passwords it gave).
registry_dir=${MAV_REGISTRY_DIR:-/etc/mav}

# The ports the server answers on, as its configuration sets them.
conf_port() { # key default
  local value
  value=$(sed -n -E "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*([0-9]+)[[:space:]]*$/\1/p" "$conf" 2>/dev/null | tail -n 1)
  echo "${value:-$2}"
}
server_port() { conf_port RemoteServicePort 3050; }
port_open() { (exec 3<>"/dev/tcp/${fb_address%%/*}/$(server_port)") 2>/dev/null; }

# The address the server listens on: MAV_SERVER_ADDRESS, else the first line of the registry
# folder's "server-address", else 127.0.0.1. Only an IPv4 address is taken (it goes into the
# configuration). Firebird listens on one address or on every one, and this computer's programs
# reach it on 127.0.0.1: an address named for other computers (network_address) makes it listen
# on every address. The script reaches it on 127.0.0.1.
listen_address() {
  local address=${MAV_SERVER_ADDRESS:-} part parts
  address_from=MAV_SERVER_ADDRESS
  if [ -z "$address" ] && [ -f "$registry_dir/server-address" ]; then
    IFS= read -r address < "$registry_dir/server-address" || true
    address=${address%$'\r'}
    address_from=$registry_dir/server-address
  fi
  address=${address:-127.0.0.1}
  IFS=. read -ra parts <<< "$address"
  if [[ ! $address =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]]; then parts=(); fi
  for part in "${parts[@]}"; do [ $((10#$part)) -le 255 ] || parts=(); done
  if [ ${#parts[@]} -ne 4 ]; then
    echo "start-firebird: $address_from does not hold an IPv4 address the server can listen on" >&2
    exit 1
  fi
  server_address=$address network_address=""
  case "$address" in 127.0.0.1 | 0.0.0.0) ;; *) server_address=0.0.0.0 network_address=$address ;; esac
  fb_address=127.0.0.1
}

# A named address must be one of this computer's: other computers reach the server there.
address_here() {
  [ -n "$network_address" ] || return 0
  ip -4 -o addr show 2>/dev/null | awk '{ sub(/\/.*/, "", $4); print $4 }' | grep -qxF -- "$network_address" && return 0
  echo "start-firebird: $network_address (of $address_from) is no address of this computer; name one of its own (ip -4 addr) or 0.0.0.0, then run this again" >&2
  exit 1
}

# The relay an earlier version of this script ran for a named address (python3 as the server's
# user, marked "mav-server-relay", recorded in relay_pidfile): ended and its pid file removed, so
# that the server itself takes the address's ports.
relay_pidfile=$run_dir/mav-relay.pid
relay_pids() {
  local exe pid
  while IFS= read -r exe; do
    pid=${exe#/proc/}
    pid=${pid%/exe}
    # Read whole: a reader that stops early fails the pipe.
    [[ $'\n'$(tr '\0' '\n' < "/proc/$pid/cmdline" 2>/dev/null)$'\n' == *$'\nmav-server-relay\n'* ]] && echo "$pid"
  done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -user "$fb_user" -lname '/usr/bin/python3*' 2>/dev/null)
  return 0
}
end_relay() {
  local rec pids
  pids=$(relay_pids)
  if [ -n "$pids" ]; then
    rec=$(records $pids)
    signal_same TERM $rec
    for _ in $(seq 1 50); do [ -z "$(same $rec)" ] && break; sleep 0.1; done
    signal_same KILL $rec
    for _ in $(seq 1 50); do [ -z "$(same $rec)" ] && break; sleep 0.1; done
    echo "start-firebird: ended the relay of an earlier version (process $(echo $pids)); the server itself answers on the address" >&2
  fi
  rm -f "$relay_pidfile"
}

# Who listens on the ports the server takes (its own and that of database events) where it would
# stand in the server's way on an address (every address for 0.0.0.0), besides the processes
# given: "port address pid" lines, pid empty when no process of it can be seen.
ports_taken() { # address pid...
  local bind=$1 port state rq sq local rest pid address
  shift
  for port in $(server_port) $(conf_port RemoteAuxPort "$aux_port"); do
    while read -r state rq sq local _ rest; do
      [ "$state" = LISTEN ] || continue
      address=${local%:*}
      case "$bind:$address" in 0.0.0.0:* | *:0.0.0.0 | *:\* | *:\[::\] | "$bind:$bind") ;; *) continue ;; esac
      pid=$(grep -o 'pid=[0-9]*' <<< "$rest" | head -n 1 | cut -d= -f2)
      if [ -n "$pid" ] && [[ " $* " == *" $pid "* ]]; then continue; fi
      echo "$port $address $pid"
    done < <(ss -Hltnp "sport = :$port" 2>/dev/null)
  done
  return 0
}
# Says which process takes a port the server needs; status 1 when one does.
port_holders() { # address pid...
  local taken port address pid who
  taken=$(ports_taken "$@")
  [ -n "$taken" ] || return 0
  while read -r port address pid; do
    if [ -n "$pid" ]; then who="process $pid (user $(stat -c %U "/proc/$pid" 2>/dev/null || echo '?'), program $(exe_of "$pid"))"
    else who="a process this script cannot see"; fi
    echo "start-firebird: port $port on $address is taken by $who: the server cannot answer there; end it, then run this again" >&2
  done <<< "$taken"
  return 1
}

# Sets "key = value" in firebird.conf; prints "changed" when it had to. The value is compared as
# it is written (a folder's name may hold what a pattern would take otherwise).
set_conf() {
  local key=$1 value=$2 current
  current=$(sed -n -E "s/^[[:space:]]*${key}[[:space:]]*=[[:space:]]*(.*[^[:space:]])[[:space:]]*$/\1/p" "$conf")
  if grep -qxF -- "$value" <<< "$current"; then return; fi
  if [ -n "${dry:-}" ]; then echo changed; return; fi
  sed -i -E "/^[[:space:]]*${key}[[:space:]]*=/d" "$conf"
  echo "${key} = ${value}" >> "$conf"
  echo changed
}

# The server this script manages: the guard of its pid file, the server that holds its port,
# and that server's guard. Another Firebird (a second instance, a test's own server on its own
# port) and processes that are gone but not yet reaped are none of its business.
exe_of() {
  local exe
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 0
  printf '%s\n' "${exe% (deleted)}"
}
# A line of a process's status ("State", "PPid"): its value (read without a program of its own,
# as the script asks often).
status_of() { # pid field
  local name value
  while read -r name value; do
    if [ "$name" = "$2:" ]; then
      printf '%s\n' "$value"
      return 0
    fi
  done 2>/dev/null < "/proc/$1/status" || true
}
alive() { [ -r "/proc/$1/status" ] && [[ $(status_of "$1" State) != Z* ]]; }
is_fb() { case "$(exe_of "$1")" in /usr/sbin/fbguard|/usr/sbin/firebird) return 0 ;; esac; return 1; }
server_pids() {
  local pid parent
  {
    if [ -f "$pidfile" ]; then cat "$pidfile" 2>/dev/null; echo; fi
    ss -Hltnp "sport = :$(server_port)" 2>/dev/null | grep -o 'pid=[0-9]*' | cut -d= -f2 || true
  } | sort -u | while read -r pid; do
    case "$pid" in ''|*[!0-9]*) continue ;; esac
    alive "$pid" && is_fb "$pid" || continue
    echo "$pid"
    parent=$(status_of "$pid" PPid)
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

# Why a password cannot be one that every program sends alike (not empty, UTF-8, at most 255 bytes,
# no control character: core/platform/builtin_passwords.h); nothing when it can. The password never
# leaves the shell but through a pipe.
password_fault() {
  local LC_ALL=C
  if [ -z "$1" ]; then
    echo "it is empty"
  elif [ ${#1} -gt 255 ]; then
    echo "it is ${#1} bytes long, and the programs send at most 255"
  elif [[ $1 == *[[:cntrl:]]* ]]; then
    echo "it holds a control character"
  elif ! printf '%s' "$1" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
    echo "it is not UTF-8 text"
  fi
}

# A built-in password of the header the programs use.
builtin_password() { sed -n "s/.*$1\[\] = \"\(.*\)\";.*/\1/p" "$here/../core/platform/builtin_passwords.h"; }

# The reader of the settings is the programs' own (the registry tool, core/platform/registry.cpp):
# the copy the installation keeps in the registry folder, which outlives its programs, else the
# build's. Only one of root's that nobody else can change is run.
reg_tool=""
settings_reader() {
  local tool
  [ -z "$reg_tool" ] || return 0
  for tool in "$registry_dir/mavarc-registry" "${BUILD_DIR:-$here/../build}/core/mavarc-registry"; do
    if [ -f "$tool" ] && [ ! -L "$tool" ] && [ -x "$tool" ] && [ "$(stat -c %u "$tool")" = 0 ] &&
      [ $((8#$(stat -c %a "$tool") & 8#022)) = 0 ]; then
      reg_tool=$tool
      return 0
    fi
  done
  echo "start-firebird: no reader of the settings in $registry_dir (the registry tool the installation keeps there, or the build's core/mavarc-registry): run scripts/install.sh again, or build it (scripts/build.sh mavarc-registry), then this" >&2
  exit 1
}

# A password of a registry file ("HKLM.reg" or "Secrets.reg" of a folder) as the programs read it,
# read by their own reader. Sets reg_value; status 1 when the programs take none from it (missing,
# empty, not a text), 2 when they cannot read the file or cannot send the value (its reason on
# standard error). Never shown: the password leaves the reader through a pipe.
registry_value() { # file key name
  local file=$1 switch="" status=0
  reg_value=""
  [ -e "$file" ] || return 1
  [ -f "$file" ] || return 2
  case "${file##*/}" in HKLM.reg) ;; Secrets.reg) switch=--secrets ;; *) return 2 ;; esac
  settings_reader
  reg_value=$(MAV_REGISTRY_DIR=${file%/*} "$reg_tool" $switch password "$2" "$3") || status=$?
  case "$status" in
    0) ;;
    1) return 1 ;;
    *) reg_value=""; return 2 ;;
  esac
}

# The passwords the database users get: the environment's, else those an installation gave them
# (scripts/install.sh: "SysmavPassword" of the machine's registry, "SysdbaPassword" of the
# services' secrets, or of the machine's registry as older installations kept it), read from the
# files themselves, so that they hold when the installation's programs are gone. A machine had an
# installation while its registry folder holds the list of installations, the services' secrets
# or a password: then both passwords are the installation's and none is a built-in one, or the
# script stops. Only a machine that never had one takes the built-in ones of the header the
# programs use. Never shown.
wanted_passwords() {
  local machine=$registry_dir/HKLM.reg secrets=$registry_dir/Secrets.reg key='Software\MAV\ArcProgram'
  local had="" who="" prefix sysmav_kept="" sysdba_kept="" status
  # One value of a file: kept in reg_value; a file that cannot be read stops the script.
  kept() { # file name
    status=0
    registry_value "$1" "$key" "$2" || status=$?
    if [ "$status" = 2 ]; then
      echo "start-firebird: \"$2\" of $1 cannot be read as a password (not a registry file of the archive system, or not a text of printable characters); mend it, then run this again" >&2
      exit 1
    fi
    [ "$status" = 0 ]
  }
  sysdba_pw=${MAV_SYSDBA_PASSWORD:-}
  sysmav_pw=${MAV_SYSMAV_PASSWORD:-}
  if [ -f "$registry_dir/installations" ]; then
    had=1
    while IFS= read -r prefix || [ -n "$prefix" ]; do
      if [ -n "$prefix" ]; then who="the installation in $prefix"; break; fi
    done < "$registry_dir/installations"
  fi
  [ ! -e "$secrets" ] || had=1
  if kept "$machine" SysmavPassword; then had=1 sysmav_kept=$reg_value; fi
  if kept "$secrets" SysdbaPassword || kept "$machine" SysdbaPassword; then had=1 sysdba_kept=$reg_value; fi
  if [ -n "$had" ]; then
    [ -n "$sysmav_pw" ] || sysmav_pw=$sysmav_kept
    [ -n "$sysdba_pw" ] || sysdba_pw=$sysdba_kept
    if [ -z "$sysmav_pw" ] || [ -z "$sysdba_pw" ] || [ "$sysmav_pw" = "$(builtin_password kSysmavBuiltinPassword)" ] ||
      [ "$sysdba_pw" = "$(builtin_password kSysdbaDefaultPassword)" ]; then
      echo "start-firebird: ${who:-an installation} gave the database users no passwords of their own (settings in $registry_dir); run scripts/install.sh again, then this" >&2
      exit 1
    fi
  fi
  [ -n "$sysdba_pw" ] || sysdba_pw=$(builtin_password kSysdbaDefaultPassword)
  [ -n "$sysmav_pw" ] || sysmav_pw=$(builtin_password kSysmavBuiltinPassword)
  if [ -z "$sysmav_pw" ] || [ -z "$sysdba_pw" ]; then echo "start-firebird: no SYSMAV or SYSDBA password" >&2; exit 1; fi
  # A password some program cannot send would lock it out: refused before anything changes.
  local fault user where
  for user in SYSMAV SYSDBA; do
    if [ "$user" = SYSMAV ]; then
      fault=$(password_fault "$sysmav_pw") where="mavarc-registry set '$key' SysmavPassword --stdin"
    else
      fault=$(password_fault "$sysdba_pw") where="mavarc-registry --secrets set '$key' SysdbaPassword --stdin"
    fi
    if [ -n "$fault" ]; then
      echo "start-firebird: the password for $user is refused ($fault); the server is left as it is: give $user another ($where, or MAV_${user}_PASSWORD), then run this again" >&2
      exit 1
    fi
  done
}

# The package's password file, which the package's scripts read with "." under "set -e": its
# password line holds one shell word that reads back as the password, whatever it holds, and runs
# nothing; in the package's own double quotes where nothing in it is special there, else in single
# quotes. The file keeps its other lines and its mode.
keep_sysdba_password() {
  local line text="" word quote="'\\''"
  [ -f "$pwfile" ] || return 0
  case "$1" in
    *[\"\$\`\\]*) word="'${1//\'/$quote}'" ;;
    *) word="\"$1\"" ;;
  esac
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in ISC_PASSWORD=*) line="ISC_PASSWORD=$word" ;; esac
    text+=$line$'\n'
  done < "$pwfile"
  printf '%s' "$text" > "$pwfile"
}
# The password of the package's file as its scripts read it (its last password line): the
# package's own double-quoted word, or a single-quoted one as keep_sysdba_password writes it.
package_password() {
  local line value="" quote="'\\''"
  [ -f "$pwfile" ] || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in ISC_PASSWORD=*) value=${line#ISC_PASSWORD=} ;; esac
  done < "$pwfile"
  if [ ${#value} -ge 2 ]; then
    case "$value" in
      \'*\')
        value=${value:1:-1}
        value=${value//"$quote"/"'"}
        ;;
      \"*\") value=${value:1:-1} ;;
    esac
  fi
  printf '%s' "$value"
}

# The server's registry holds the password the server gave SYSMAV, which the managers the server
# starts log in with: whichever way the machine's settings got it (the registry tool, the manager,
# the installation), it goes there too. The tests' registry is theirs.
keep_server_sysmav_password() {
  local file=$server_registry/HKLM.reg status=0
  [ "$server_registry" != "$tests_server_registry" ] && [ -f "$file" ] || return 0
  registry_value "$file" 'Software\MAV\ArcProgram' SysmavPassword 2>/dev/null || status=$?
  [ "$status" != 0 ] || [ "$reg_value" != "$sysmav_pw" ] || return 0
  printf '%s' "$sysmav_pw" |
    MAV_REGISTRY_DIR=$server_registry "$reg_tool" set 'Software\MAV\ArcProgram' SysmavPassword --stdin || {
    echo "start-firebird: SYSMAV's password is not written into $file; the managers the server starts cannot log in until it is: mend the file, then run this again" >&2
    exit 1
  }
}

# Gives SYSDBA and SYSMAV the wanted passwords on the server at fb_address. SYSDBA logs in with
# the wanted one, else with the one the package keeps in its password file, else with the default
# one (a server set up for a machine without an installation); the package's file then holds the
# wanted one, unless that is the public default (it never holds a public password). No password is
# ever on a command line (everybody may read those).
set_passwords() {
  local generated public admin candidate probe=MAV_PASSWORD_PROBE
  # isql as the programs attach: the password and the statements travel as UTF-8 (the client turns
  # the password into UTF-8 from the character type; -ch the statements).
  isql_utf8() { LC_ALL=C.UTF-8 "$isql" -q -b -ch UTF8 "$@"; }
  run_sql() { # user password sql
    ISC_USER=$1 ISC_PASSWORD=$2 isql_utf8 "$fb_address:$admin_db" <<<"$3" >/dev/null 2>&1
  }
  logs_in() { run_sql "$1" "$2" "SELECT 1 FROM RDB\$DATABASE;"; }
  literal() { printf "'%s'" "${1//\'/\'\'}"; }
  ensure_admin_db() { # password
    [ -f "$admin_db" ] && return 0
    ISC_USER=SYSDBA ISC_PASSWORD=$1 isql_utf8 >/dev/null 2>&1 <<<"CREATE DATABASE '$fb_address:$admin_db';"
  }
  if ! { ensure_admin_db "$sysdba_pw" && logs_in SYSDBA "$sysdba_pw"; }; then
    generated=$(package_password 2>/dev/null || true)
    public=$(builtin_password kSysdbaDefaultPassword)
    admin=""
    for candidate in "$generated" "$public"; do
      [ -n "$candidate" ] && [ "$candidate" != "$sysdba_pw" ] || continue
      if ensure_admin_db "$candidate" && logs_in SYSDBA "$candidate"; then
        admin=$candidate
        break
      fi
    done
    [ -n "$admin" ] || { echo "start-firebird: cannot log in as SYSDBA" >&2; exit 1; }
    # The new password logs in as a user of its own first: SYSDBA changes only to one that then
    # logs in, and keeps the one it has otherwise.
    candidate=0
    run_sql SYSDBA "$admin" "CREATE OR ALTER USER $probe PASSWORD $(literal "$sysdba_pw") USING PLUGIN Srp; COMMIT;" &&
      logs_in "$probe" "$sysdba_pw" || candidate=1
    # A probe left behind (none was made when its CREATE failed) has no rights, and the next run's
    # CREATE OR ALTER takes it over.
    run_sql SYSDBA "$admin" "DROP USER $probe USING PLUGIN Srp; COMMIT;" || true
    if [ "$candidate" != 0 ]; then
      echo "start-firebird: the server does not take SYSDBA's new password as the programs send it; SYSDBA keeps the one it has" >&2
      exit 1
    fi
    { run_sql SYSDBA "$admin" "ALTER USER SYSDBA PASSWORD $(literal "$sysdba_pw") USING PLUGIN Srp; COMMIT;" &&
      logs_in SYSDBA "$sysdba_pw"; } || { echo "start-firebird: cannot set the SYSDBA password" >&2; exit 1; }
    # Only a password that logs in goes into the package's file.
    [ "$sysdba_pw" = "$public" ] || keep_sysdba_password "$sysdba_pw"
  fi

  run_sql SYSDBA "$sysdba_pw" "CREATE OR ALTER USER SYSMAV PASSWORD $(literal "$sysmav_pw") USING PLUGIN Srp;
  GRANT CREATE DATABASE TO USER SYSMAV;
  COMMIT;" || { echo "start-firebird: cannot create the user SYSMAV" >&2; exit 1; }
  logs_in SYSMAV "$sysmav_pw" || { echo "start-firebird: SYSMAV cannot log in" >&2; exit 1; }
  keep_server_sysmav_password
}

# Starts the server's guard as the server's user, with the registry its function library reads and
# none of the passwords of this environment: every manager the server starts inherits the
# server's environment.
launch_server() {
  # UTF-8 database names (reserve folders have Cyrillic words) need a UTF-8 character type.
  # The manager the server starts keeps its locks in its runtime folder, which no other user may
  # make first.
  env -u MAV_SYSDBA_PASSWORD -u MAV_SYSMAV_PASSWORD -u MAV_SA_PASSWORD -u ISC_USER -u ISC_PASSWORD \
    LC_ALL=C.UTF-8 MAV_REGISTRY_DIR="$server_registry" MAV_UDF_LOG="$udf_log" RUNTIME_DIRECTORY="$run_dir" \
    start-stop-daemon --start --quiet --chuid "$fb_user:$fb_user" --exec /usr/sbin/fbguard -- -pidfile "$pidfile" -daemon -forever
}

# The server's registry the test suites write (the default without an installation).
tests_server_registry=/var/lib/mav-server-registry

# Where the server makes and opens databases, as firebird.conf's "DatabaseAccess" takes it. With
# an installation's registry: "Restrict" the storage folders of its "ServerFileRoots" and the
# server's own data folder (its user database, the reserve copies' mediator), each as the server
# names a database in it (links on its way resolved). With the tests' registry, or none: "Full".
database_access() {
  local folder resolved folders="" registry=$server_registry/HKLM.reg status=0
  if [ "$server_registry" = "$tests_server_registry" ] || [ ! -f "$registry" ]; then
    echo Full
    return
  fi
  settings_reader
  # The programs' own reader: status 1 for a missing value, and with a reason for a file it refuses.
  reg_text=$(MAV_REGISTRY_DIR=$server_registry "$reg_tool" get 'Software\MAV\ArcProgram' ServerFileRoots 2>/dev/null) ||
    status=$?
  if [ "$status" != 0 ] &&
    [ -n "$(MAV_REGISTRY_DIR=$server_registry "$reg_tool" get 'Software\MAV\ArcProgram' ServerFileRoots 2>&1 >/dev/null)" ]; then
    echo "start-firebird: \"ServerFileRoots\" of $registry cannot be read (not a registry file of the archive system, or not a text); the server opens databases only in its own folder until it is mended" >&2
  fi
  while IFS= read -r folder; do
    folder=${folder%$'\r'}
    [ -n "$folder" ] || continue
    case "$folder" in
      /*) ;;
      *) echo "start-firebird: \"$folder\" of \"ServerFileRoots\" is no absolute folder: the server opens no database there" >&2; continue ;;
    esac
    # The server is named the folder with its links resolved: that name is what must not hold a ";"
    # (it parts the list), a "#" (it begins a comment of the configuration), a quote or a line break.
    resolved=$(realpath -m -- "$folder")
    case "$resolved" in *[\;\#\"]* | *[[:cntrl:]]*)
      echo "start-firebird: the storage folder \"$folder\" cannot be named to the server (a \";\", \"#\" or quote in it): it opens no database there" >&2
      continue ;;
    esac
    folders+="$resolved;"
  done <<< "$reg_text"
  echo "Restrict $folders$(realpath -m -- "$(dirname "$admin_db")")"
}

# Whether a folder lies in one of the folders of a "Restrict" value, as the server names it (its
# links resolved).
inside_access() { # access folder
  local folder resolved folders
  resolved=$(realpath -m -- "$2")
  IFS=';' read -ra folders <<< "${1#Restrict }"
  for folder in "${folders[@]}"; do
    case "$resolved/" in "$folder"/*) return 0 ;; esac
  done
  return 1
}

# The storages (".gdb" files) the processes hold open outside the folders of a "Restrict" value,
# one a line.
databases_outside() { # access pid...
  local access=$1 pid file
  shift
  for pid in "$@"; do
    while IFS= read -r file; do
      case "${file,,}" in /*.gdb) ;; *) continue ;; esac
      inside_access "$access" "$(dirname "$file")" || echo "$file"
    done < <(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 -printf '%l\n' 2>/dev/null)
  done | sort -u
}

# The registry folders whose users' aliases name this computer's storages: the one MAV_REGISTRY_DIR
# moves every file into, else the services' and each user's own.
alias_registries() {
  local home
  if [ -n "${MAV_REGISTRY_DIR:-}" ]; then
    echo "$MAV_REGISTRY_DIR"
    return
  fi
  echo /var/lib/mav/mav
  [ -z "${XDG_CONFIG_HOME:-}" ] || echo "$XDG_CONFIG_HOME/mav"
  getent passwd | cut -d: -f6 | while IFS= read -r home; do [ -z "$home" ] || echo "$home/.config/mav"; done
}

# The storages on this computer that its users' aliases name, read by the programs' own reader:
# "folder<TAB>alias "name" of file" lines.
alias_storages() {
  local aliases='Software\MAV\ArcProgram\Aliases' own folder names name path host
  own=" localhost 127.0.0.1 ${network_address:-} $(hostname 2>/dev/null) $(hostname -s 2>/dev/null) "
  own=${own,,}
  settings_reader
  while IFS= read -r folder; do
    [ -f "$folder/HKCU.reg" ] && [ ! -L "$folder/HKCU.reg" ] || continue
    names=$(MAV_REGISTRY_DIR=$folder "$reg_tool" --user keys "$aliases" 2>/dev/null) || continue
    while IFS= read -r name; do
      [ -n "$name" ] || continue
      path=$(MAV_REGISTRY_DIR=$folder "$reg_tool" --user get "$aliases\\$name" DatabaseNamePath 2>/dev/null) || continue
      host=$(MAV_REGISTRY_DIR=$folder "$reg_tool" --user get "$aliases\\$name" ComputerName 2>/dev/null) || host=""
      # The folder may name its server itself ("host:folder", "host/port:folder").
      if [ -z "$host" ] && [[ $path =~ ^([^/:]+(/[0-9]+)?):(/.*)$ ]]; then host=${BASH_REMATCH[1]} path=${BASH_REMATCH[3]}; fi
      host=${host%%/*}
      while [ "${path%/}" != "$path" ] && [ "$path" != / ]; do path=${path%/}; done
      [ -z "$host" ] || [[ $own == *" ${host,,} "* ]] || continue
      case "$path$name" in /*[[:cntrl:]]* | [!/]*) continue ;; esac
      [ -e "$path/mavArcStorage.gdb" ] || continue
      printf '%s\t%s\n' "$path" "alias \"$name\" of $folder/HKCU.reg"
    done <<< "$names"
  done < <(alias_registries | sort -u)
}

# The storages the installation knows outside the folders of a "Restrict" value, one folder a
# line: those the running server has open ("folder<TAB>open"), then those its users' aliases name.
storages_outside() { # access
  local access=$1 file folder what key
  local -A seen=()
  while IFS=$'\t' read -r folder what; do
    [ -n "$folder" ] || continue
    [ "$what" = open ] || ! inside_access "$access" "$folder" || continue
    key=$(realpath -m -- "$folder")
    [ -z "${seen[$key]+set}" ] || continue
    seen[$key]=1
    printf '%s\t%s\n' "$folder" "$what"
  done < <(
    databases_outside "$access" $(engine_pids) | while IFS= read -r file; do printf '%s\topen\n' "$(dirname "$file")"; done
    alias_storages
  )
}

# Names each storage the installation knows outside the storage folders, with what to do.
name_storages_outside() { # storages_outside's lines, access
  local folder what folders=${2#Restrict }
  while IFS=$'\t' read -r folder what; do
    [ -n "$folder" ] || continue
    [ "$what" != open ] || what="the server has it open"
    echo "start-firebird: the storage in $folder ($what) lies outside the storage folders, the only folders where the server makes and opens databases (${folders//;/, }): move it into one of them, or make its folder one (bash scripts/install.sh --storage-folder \"$folder\"), then run this again" >&2
  done <<< "$1"
}

# The server's settings this script keeps: the address it listens on, the fixed port of database
# events, the function libraries it loads and, on an installed system, the folders where it makes
# and opens databases (access, by default database_access's); prints "changed" when one had to
# change, and with dry set changes nothing.
configure_server() { # [access]
  local access=${1:-$(database_access)}
  set_conf RemoteBindAddress "$server_address"
  set_conf RemoteAuxPort "$aux_port"
  set_conf UdfAccess "Restrict UDF"
  # A machine without an installation keeps the package's own setting, every folder.
  if [ "$access" != Full ] || grep -qE "^[[:space:]]*DatabaseAccess[[:space:]]*=" "$conf"; then
    set_conf DatabaseAccess "$access"
  fi
}

usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }

main() {
  local restart_under_writers="" restart="" running changed access outside
  case "${1:-}" in
    "") ;;
    --restart-under-writers) restart_under_writers=1 ;;
    -h|--help) usage; return 0 ;;
    *) echo "unknown switch \"$1\"" >&2; usage >&2; return 2 ;;
  esac
  if [ "$(id -u)" -ne 0 ]; then echo "start-firebird: run as root" >&2; exit 1; fi
  wanted_passwords
  [ -f "$conf" ] || { echo "start-firebird: $conf missing (run scripts/install-packages.sh)" >&2; exit 1; }
  id -u "$fb_user" >/dev/null 2>&1 || { echo "start-firebird: no user $fb_user (run scripts/install-packages.sh)" >&2; exit 1; }

  listen_address
  address_here
  access=$(database_access)
  changed=$(dry=1 configure_server "$access")

  # A server of another user, one without its guard, or one that has not read the changed
  # configuration is restarted; under CI (CI=true) a running server is restarted so that the tests
  # meet a fresh one.
  running=$(server_pids)
  if [ -n "$running" ]; then
    if ps -o user= -p "$(echo $running | tr ' ' ,)" | grep -qvx "$fb_user"; then
      echo "start-firebird: the server runs as another user than $fb_user; restarting it" >&2
      restart=1
    elif [ -n "$changed" ] || [ -z "$(guard_pids)" ] || ! server_has_registry || [ "${CI:-}" = true ]; then
      restart=1
    fi
  fi

  # Every storage the installation knows outside the storage folders is named before the server
  # starts with their restriction; one the running server has open (a program writes or reads it)
  # keeps the server running as it is, unless the administrator says otherwise.
  if [ "$access" != Full ]; then
    outside=$(storages_outside "$access")
    name_storages_outside "$outside" "$access"
    if [ -n "$restart" ] && grep -q $'\topen$' <<< "$outside" && [ -z "$restart_under_writers" ]; then
      echo "start-firebird: the server is left running as it is, its settings unchanged: started again, it would refuse the storages it has open outside the storage folders and cut the programs that use them; move them or make their folders storage folders, then run this again, or restart it all the same (bash scripts/start-firebird.sh --restart-under-writers)" >&2
      exit 1
    fi
  fi

  # The server itself takes the ports: an earlier version's relay goes, and a port another process
  # holds where the server listens is told before anything stops.
  end_relay
  if [ -n "$restart" ] || [ -z "$running" ]; then port_holders "$server_address" $running || exit 1; fi
  configure_server "$access" >/dev/null
  [ -z "$restart" ] || stop_server

  prepare_registry "$server_registry"

  if [ -z "$(guard_pids)" ]; then
    if [ -n "$(server_pids)" ]; then
      echo "start-firebird: another server holds port $(server_port); stop it and run this again" >&2
      exit 1
    fi
    port_holders "$server_address" || exit 1
    prepare_folders "$run_dir" "$lock_dir" "$log_dir"
    rm -f "$pidfile"
    launch_server
  fi
  for _ in $(seq 1 150); do port_open && break; sleep 0.2; done
  # Only the server answers on its ports.
  port_holders "$server_address" $(server_pids) || exit 1
  port_open && [ -n "$(engine_pids)" ] ||
    { echo "start-firebird: the server does not answer on $fb_address:$(server_port)" >&2; exit 1; }

  fb_address=$fb_address/$(server_port)
  set_passwords
  if [ -n "$network_address" ]; then
    echo "Firebird is running on every address, port $(server_port): other computers reach it on $network_address, this one on 127.0.0.1"
  else
    echo "Firebird is running on $server_address:$(server_port)"
  fi
}

# Sourced (by its tests), it only defines its functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then main "$@"; fi
