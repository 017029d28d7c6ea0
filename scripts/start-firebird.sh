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
#   MAV_SERVER_ADDRESS   the IPv4 address the server listens on (default: the first line of
#                        "server-address" in the registry folder, else 127.0.0.1); 0.0.0.0 is
#                        every address of the computer, loopback included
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
# The server whose users it sets (listen_address sets it to the address the server listens on),
# and its scratch database for user management (users are server-wide).
fb_address=127.0.0.1
admin_db=/var/lib/firebird/3.0/data/mavsetup.fdb
# An installation's registry (its list of installations and the passwords it gave).
registry_dir=${MAV_REGISTRY_DIR:-/etc/mav}

port_open() { (exec 3<>"/dev/tcp/${fb_address%%/*}/3050") 2>/dev/null; }

# The address the server listens on: MAV_SERVER_ADDRESS, else the first line of the registry
# folder's "server-address", else 127.0.0.1. Only an IPv4 address is taken (it goes into the
# configuration); the script reaches the server there, or on 127.0.0.1 when it listens on all.
listen_address() {
  local address=${MAV_SERVER_ADDRESS:-} from=MAV_SERVER_ADDRESS part parts
  if [ -z "$address" ] && [ -f "$registry_dir/server-address" ]; then
    IFS= read -r address < "$registry_dir/server-address" || true
    address=${address%$'\r'}
    from=$registry_dir/server-address
  fi
  server_address=${address:-127.0.0.1}
  IFS=. read -ra parts <<< "$server_address"
  if [[ ! $server_address =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]]; then parts=(); fi
  for part in "${parts[@]}"; do [ $((10#$part)) -le 255 ] || parts=(); done
  if [ ${#parts[@]} -ne 4 ]; then
    echo "start-firebird: $from does not hold an IPv4 address the server can listen on" >&2
    exit 1
  fi
  if [ "$server_address" = 0.0.0.0 ]; then fb_address=127.0.0.1; else fb_address=$server_address; fi
}

# Sets "key = value" in firebird.conf; prints "changed" when it had to. The value is compared as
# it is written (a folder's name may hold what a pattern would take otherwise).
set_conf() {
  local key=$1 value=$2 current
  current=$(sed -n -E "s/^[[:space:]]*${key}[[:space:]]*=[[:space:]]*(.*[^[:space:]])[[:space:]]*$/\1/p" "$conf")
  if grep -qxF -- "$value" <<< "$current"; then return; fi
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

# A built-in password of the header the programs use.
builtin_password() { sed -n "s/.*$1\[\] = \"\(.*\)\";.*/\1/p" "$here/../core/platform/builtin_passwords.h"; }

# A string value of a registry file as the programs write it ("MAVREG 1", then "[key]" lines and
# '"name"=s:"text"' lines; core/platform/registry.cpp): key and value names compare as the
# registry compares them (the Latin letters in either case), the last one of a name holds. Sets
# reg_value; status 1 when the file or the value is missing or empty, 2 when the file is no
# registry file or the value no password (not a text, or with a control character). The file is
# read through one descriptor (the registry replaces it whole), so the value is one writer's; it
# never leaves the shell.
registry_value() { # file key name
  local LC_ALL=C file=$1 key=$2 name=$3 line head first=1 inside="" found="" text out closed c hex i
  reg_value=""
  key=${key#\\}
  [ -e "$file" ] || return 1
  [ -f "$file" ] || return 2
  exec {reg_fd}< "$file" || return 2
  while IFS= read -r line <&"$reg_fd" || [ -n "$line" ]; do
    line=${line%$'\r'}
    if [ -n "$first" ]; then
      first=""
      [ "$line" = "MAVREG 1" ] || { exec {reg_fd}<&-; return 2; }
      continue
    fi
    case "$line" in
      \[*\])
        line=${line:1:${#line}-2}
        line=${line#\\}
        if [ "${line,,}" = "${key,,}" ]; then inside=1; else inside=""; fi
        ;;
      \"*)
        head=${line:0:${#name}+2}
        if [ -n "$inside" ] && [ "${head,,}" = "\"${name,,}\"" ]; then found=${line:${#name}+2}; fi
        ;;
    esac
  done
  exec {reg_fd}<&-
  [ -n "$found" ] || return 1
  # '=s:"', the text with its escapes, the closing quote at the end.
  [ "${found:0:4}" = '=s:"' ] || return 2
  text=${found:4}
  out=""
  closed=""
  i=0
  while [ $i -lt ${#text} ]; do
    c=${text:i:1}
    i=$((i + 1))
    case "$c" in
      '"') closed=1; break ;;
      \\)
        c=${text:i:1}
        i=$((i + 1))
        case "$c" in
          \\ | '"') out+=$c ;;
          x)
            hex=${text:i:2}
            i=$((i + 2))
            [[ $hex =~ ^[0-9a-fA-F]{2}$ ]] && [ $((16#$hex)) -ge 32 ] && [ $((16#$hex)) -ne 127 ] || return 2
            printf -v c '%b' "\\x$hex"
            out+=$c
            ;;
          *) return 2 ;;
        esac
        ;;
      *) out+=$c ;;
    esac
  done
  [ -n "$closed" ] && [ $i -eq ${#text} ] || return 2
  [ -n "$out" ] || return 1
  case "$out" in *[[:cntrl:]]*) return 2 ;; esac
  reg_value=$out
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
}

# Gives SYSDBA and SYSMAV the wanted passwords on the server at fb_address. SYSDBA logs in with
# the wanted one, else with the one the package keeps in its password file, else with the default
# one (a server set up for a machine without an installation); the package's file then holds the
# wanted one, unless that is the public default (it never holds a public password). No password is
# ever on a command line (everybody may read those).
set_passwords() {
  local generated public admin candidate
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
    public=$(builtin_password kSysdbaDefaultPassword)
    admin=""
    for candidate in "$generated" "$public"; do
      [ -n "$candidate" ] && [ "$candidate" != "$sysdba_pw" ] || continue
      if ensure_admin_db "$candidate" && run_sql SYSDBA "$candidate" "SELECT 1 FROM RDB\$DATABASE;"; then
        admin=$candidate
        break
      fi
    done
    [ -n "$admin" ] || { echo "start-firebird: cannot log in as SYSDBA" >&2; exit 1; }
    run_sql SYSDBA "$admin" "ALTER USER SYSDBA PASSWORD '${sysdba_pw//\'/\'\'}' USING PLUGIN Srp;" \
      || { echo "start-firebird: cannot set the SYSDBA password" >&2; exit 1; }
    [ "$sysdba_pw" = "$public" ] || keep_sysdba_password "$sysdba_pw"
  fi

  run_sql SYSDBA "$sysdba_pw" "CREATE OR ALTER USER SYSMAV PASSWORD '${sysmav_pw//\'/\'\'}' USING PLUGIN Srp;
  GRANT CREATE DATABASE TO USER SYSMAV;
  COMMIT;" || { echo "start-firebird: cannot create the user SYSMAV" >&2; exit 1; }
  run_sql SYSMAV "$sysmav_pw" "SELECT 1 FROM RDB\$DATABASE;" \
    || { echo "start-firebird: SYSMAV cannot log in" >&2; exit 1; }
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

# The text of a string value of a registry file as the programs write it (core/platform/
# registry.cpp: "MAVREG 1", "[key]" lines, '"name"=s:"text"' lines with the escapes \\ \" \n \r \t
# \xHH; key and value names in either case of the Latin letters, the last one of a name holding),
# in reg_text; status 1 when the file or the value is missing, 2 when the file is no registry file
# or the value no text.
registry_text() { # file key name
  local LC_ALL=C file=$1 key=${2#\\} name=$3 line head first=1 inside="" found="" text c i hex
  reg_text=""
  [ -e "$file" ] || return 1
  [ -f "$file" ] || return 2
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%$'\r'}
    if [ -n "$first" ]; then
      first=""
      [ "$line" = "MAVREG 1" ] || return 2
      continue
    fi
    case "$line" in
      \[*\])
        line=${line:1:${#line}-2}
        line=${line#\\}
        if [ "${line,,}" = "${key,,}" ]; then inside=1; else inside=""; fi
        ;;
      \"*)
        head=${line:0:${#name}+2}
        if [ -n "$inside" ] && [ "${head,,}" = "\"${name,,}\"" ]; then found=${line:${#name}+2}; fi
        ;;
    esac
  done < "$file"
  [ -n "$found" ] || return 1
  [ "${found:0:4}" = '=s:"' ] && [ "${found: -1}" = '"' ] || return 2
  text=${found:4:${#found}-5}
  i=0
  while [ $i -lt ${#text} ]; do
    c=${text:i:1}
    i=$((i + 1))
    if [ "$c" = '"' ]; then return 2; fi
    if [ "$c" != \\ ]; then
      reg_text+=$c
      continue
    fi
    c=${text:i:1}
    i=$((i + 1))
    case "$c" in
      \\ | '"') reg_text+=$c ;;
      n) reg_text+=$'\n' ;;
      r) reg_text+=$'\r' ;;
      t) reg_text+=$'\t' ;;
      x)
        hex=${text:i:2}
        i=$((i + 2))
        [[ $hex =~ ^[0-9a-fA-F]{2}$ ]] && [ "$hex" != 00 ] || return 2
        printf -v c '%b' "\\x$hex"
        reg_text+=$c
        ;;
      *) return 2 ;;
    esac
  done
}

# The server's registry the test suites write (the default without an installation).
tests_server_registry=/var/lib/mav-server-registry

# Where the server makes and opens databases, as firebird.conf's "DatabaseAccess" takes it. With
# an installation's registry: "Restrict" the storage folders of its "ServerFileRoots" and the
# server's own data folder (its user database, the reserve copies' mediator), each as the server
# names a database in it (links on its way resolved). With the tests' registry, or none: "Full".
database_access() {
  local folder folders="" registry=$server_registry/HKLM.reg status=0
  if [ "$server_registry" = "$tests_server_registry" ] || [ ! -f "$registry" ]; then
    echo Full
    return
  fi
  registry_text "$registry" 'Software\MAV\ArcProgram' ServerFileRoots || status=$?
  if [ "$status" = 2 ]; then
    echo "start-firebird: \"ServerFileRoots\" of $registry cannot be read (not a registry file of the archive system, or not a text); the server opens databases only in its own folder until it is mended" >&2
  fi
  while IFS= read -r folder; do
    folder=${folder%$'\r'}
    [ -n "$folder" ] || continue
    case "$folder" in
      /*) ;;
      *) echo "start-firebird: \"$folder\" of \"ServerFileRoots\" is no absolute folder: the server opens no database there" >&2; continue ;;
    esac
    # ";" parts the list, "#" begins a comment of the configuration.
    case "$folder" in *[\;\#\"]* | *[[:cntrl:]]*)
      echo "start-firebird: the storage folder \"$folder\" cannot be named to the server (a \";\", \"#\" or quote in it): it opens no database there" >&2
      continue ;;
    esac
    folders+="$(realpath -m -- "$folder");"
  done <<< "$reg_text"
  echo "Restrict $folders$(realpath -m -- "$(dirname "$admin_db")")"
}

# The storages (".gdb" files) the processes hold open outside the folders of a "Restrict" value,
# one a line.
databases_outside() { # access pid...
  local access=$1 pid fd file folder inside folders
  shift
  IFS=';' read -ra folders <<< "${access#Restrict }"
  for pid in "$@"; do
    for fd in "/proc/$pid/fd/"*; do
      file=$(readlink "$fd" 2>/dev/null) || continue
      case "${file,,}" in /*.gdb) ;; *) continue ;; esac
      inside=""
      for folder in "${folders[@]}"; do
        case "$file" in "$folder"/*) inside=1 ;; esac
      done
      [ -n "$inside" ] || echo "$file"
    done
  done | sort -u
}

# The server's settings this script keeps: the address it listens on, the fixed port of database
# events, the function libraries it loads and, on an installed system, the folders where it makes
# and opens databases; prints "changed" when one had to change. A storage the running server has
# open outside those folders is named: it is not opened once the server starts again.
configure_server() {
  local access file
  set_conf RemoteBindAddress "$server_address"
  set_conf RemoteAuxPort "$aux_port"
  set_conf UdfAccess "Restrict UDF"
  access=$(database_access)
  # A machine without an installation keeps the package's own setting, every folder.
  if [ "$access" != Full ] || grep -qE "^[[:space:]]*DatabaseAccess[[:space:]]*=" "$conf"; then
    set_conf DatabaseAccess "$access"
  fi
  [ "$access" != Full ] || return 0
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    echo "start-firebird: the server has the storage $file open outside the storage folders; started again, it makes and opens databases only in ${access#Restrict }: move the storage into a storage folder, or make its folder one (bash scripts/install.sh --storage-folder \"$(dirname "$file")\"), then run this again" >&2
  done <<< "$(databases_outside "$access" $(engine_pids))"
}

usage() { sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; }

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

  listen_address
  changed=$(configure_server)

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
      echo "start-firebird: another server holds $fb_address:3050; stop it and run this again" >&2
      exit 1
    fi
    prepare_folders /run/firebird3.0 /tmp/firebird /var/log/firebird
    rm -f "$pidfile"
    launch_server
  fi
  for _ in $(seq 1 150); do port_open && break; sleep 0.2; done
  port_open || { echo "start-firebird: the server does not answer on $fb_address:3050" >&2; exit 1; }

  set_passwords
  echo "Firebird is running on $server_address:3050"
}

# Sourced (by its tests), it only defines its functions.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then main "$@"; fi
