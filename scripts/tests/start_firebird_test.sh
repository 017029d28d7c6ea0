#!/usr/bin/env bash
# The server set-up's own steps on folders and processes of the test's: it signals only the
# processes it recorded, looked at again, and follows no symbolic link it is given or finds; it
# reads the passwords from the registry files as the registry tool ($1) writes them, takes the
# built-in ones only where no installation ever was, and the address the server listens on only
# when it is an IPv4 address.
# Usage: start_firebird_test.sh <mavarc-registry>
set -euo pipefail
tool=$1
[ "$(id -u)" -eq 0 ] || { echo "skipped: the set-up is run as root"; exit 0; }
source "$(dirname "$0")/../start-firebird.sh"
set +e
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
check() { # text command...
  local text=$1
  shift
  if "$@"; then echo "ok: $text"; else echo "FAILED: $text"; failures=$((failures + 1)); fi
}
owner() { stat -c %U:%G "$1"; }
wait_gone() { for _ in $(seq 1 50); do alive "$1" || return 0; sleep 0.1; done; return 1; }
# Waits until each process runs its own program (not the shell or setpriv that started it).
wait_started() {
  local pid
  for pid in "$@"; do
    for _ in $(seq 1 100); do [[ $(exe_of "$pid") == /usr/bin/python3* ]] && break; sleep 0.1; done
    [[ $(exe_of "$pid") == /usr/bin/python3* ]] || return 1
  done
}

# Processes: a record names one process; another process under its number is not it.
sleep 300 & victim=$!
pids+=("$victim")
rec=$(records "$victim")
start=$(echo "${rec#*=}" | cut -d: -f1)
other_start="$((start + 1)):${rec#*=*:}"
signal_same TERM "$victim=$other_start"
check "a process that started at another time is left alone" alive "$victim"
signal_same TERM "$victim=$start:65534:/bin/sleep"
check "a process of another user is left alone" alive "$victim"
signal_same TERM "$victim=$start:0:/usr/sbin/firebird"
check "another program is left alone" alive "$victim"
signal_same TERM "$rec"
check "the recorded process is signalled" wait_gone "$victim"
check "a process that is gone is not the one recorded" test -z "$(same "$rec")"
check "an empty record names no process" test -z "$(same "$$=")"

# Where the server makes and opens databases: on an installed system the storage folders of its
# registry's "ServerFileRoots" (as the registry tool writes them) and its own data folder, in step
# with the registry; the tests' registry leaves every folder open, as the package does.
conf=$work/firebird.conf server_registry=$work/etc-server admin_db=$work/data/mavsetup.fdb
server_address=127.0.0.1 aux_port=3051 pidfile=$work/none.pid
printf '#DatabaseAccess = Full\n' > "$conf"
roots() { MAV_REGISTRY_DIR=$server_registry "$tool" set 'Software\MAV\ArcProgram' ServerFileRoots "$1"; }
access() { sed -n 's/^DatabaseAccess = //p' "$conf"; }
roots "$work/storages"
configure_server >/dev/null 2>&1
check "an installation's storage folder and the server's own are its folders" \
  test "$(access)" = "Restrict $work/storages;$work/data"
check "the same folders change nothing" test -z "$(configure_server 2>/dev/null)"
roots "$work/storages"$'\n'"$work/srv/"$'\n'"relative"$'\n'"$work/a;b"
check "a storage folder added is a change" test "$(configure_server 2>/dev/null)" = changed
check "the added folder is one of them; no relative one, none that cannot be named" \
  test "$(access)" = "Restrict $work/storages;$work/srv;$work/data"
server_registry=$tests_server_registry
check "the tests' registry opens every folder again" test "$(configure_server 2>/dev/null)" = changed -a "$(access)" = Full
mkdir -p "$work/storages/kept" "$work/old"
: > "$work/storages/kept/mavArcStorage.gdb"
: > "$work/old/mavArcStorage.gdb"
(exec 3<"$work/old/mavArcStorage.gdb" 4<"$work/storages/kept/mavArcStorage.gdb"; exec sleep 300) &
pids+=("$!")
check "a storage held open outside the folders is named" \
  test "$(databases_outside "Restrict $work/storages;$work/data" "$!")" = "$work/old/mavArcStorage.gdb"

# Folders: a link in a folder's place is replaced, links inside are not followed.
mkdir -p "$work/target" "$work/log"
echo keep > "$work/target/file"
ln -s "$work/target" "$work/run"
ln -s "$work/target/file" "$work/log/link"
echo line > "$work/log/own"
touch "$work/tmpfile"
prepare_folders "$work/run" "$work/log" "$work/tmpfile"
check "the link's target keeps its owner" test "$(owner "$work/target")" = root:root
check "a file the link names keeps its owner" test "$(owner "$work/target/file")" = root:root
check "the link became the server's folder" test -d "$work/run" -a ! -L "$work/run" -a "$(owner "$work/run")" = firebird:firebird
check "a file in a folder's place became the folder" test -d "$work/tmpfile" -a "$(owner "$work/tmpfile")" = firebird:firebird
check "a link inside is the server's itself" test "$(stat -c %U "$work/log/link")" = firebird
check "a file inside is the server's" test "$(owner "$work/log/own")" = firebird:firebird

# The registry folder: an existing one keeps its mode and group; a new one is root's and the
# server's group's, 0750; a link is refused.
mkdir -m 0750 "$work/etc"
chgrp nogroup "$work/etc"
prepare_registry "$work/etc"
check "an existing folder keeps its mode and group" test "$(stat -c %a:%G "$work/etc")" = "750:nogroup"
prepare_registry "$work/new"
check "a new folder is made for the server to read" test "$(stat -c %a:%U:%G "$work/new")" = "750:root:$(id -gn firebird)"
ln -s "$work/target" "$work/linked"
prepare_registry "$work/linked" 2>/dev/null
check "a link is refused" test $? -ne 0 -a "$(owner "$work/target")" = root:root

# Registry values as the registry tool writes them read back alike, read by the programs' reader.
key='Software\MAV\ArcProgram'
reg_tool=$tool
mkdir "$work/reg"
for password in plain 'with "quote" and \back\slash\' "it's 100%s \x41" 'Кириллица ф' ' spaced out '; do
  printf '%s' "$password" | MAV_REGISTRY_DIR=$work/reg "$tool" set "$key" SysmavPassword --stdin
  registry_value "$work/reg/HKLM.reg" "$key" SysmavPassword
  check "the tool's value [$password] reads back alike" test "$reg_value" = "$password"
done
# Files as a hand or an older writer may leave them: status and value, as the programs read them
# (a file they refuse gives nothing; a value they take none of, 1; one no program sends, 2).
while IFS='|' read -r expected value text; do
  printf "$text" > "$work/reg/HKLM.reg"
  registry_value "$work/reg/HKLM.reg" '\Software\MAV\ArcProgram' SysmavPassword 2>/dev/null
  status=$?
  check "[$text] gives status $expected, value [$value]" test "$status:$reg_value" = "$expected:$value"
done <<'CASES'
0|p1|MAVREG 1\r\n[SOFTWARE\\mav\\arcprogram]\r\n"sysmavPASSWORD"=s:"p1"\r\n
0|last|MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"first"\n[Software\\MAV]\n"SysmavPassword"=s:"other"\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"last"\n
0|a"b\c%d|MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"a\\"b\\\\c\\x25d"\n
1||MAVREG 1\n[Software\\MAV\\ArcProgram\\Aliases]\n"SysmavPassword"=s:"sub"\n[Software\\MAV\\ArcProgram]\n"SysmavPasswordOld"=s:"x"\n
1||MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:""\n
2||MAVREG 2\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"p"\n
1||MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=i:5\n
2||MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"open\n
2||MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"ends\\"\n
2||MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"a\\nb"\n
2||MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"a\\x01b"\n
2||MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"a"b"\n
0|esc|MAVREG 1\n[Software\\MAV\\ArcProgram]\n"Sysmav\\x50assword"=s:"esc"\n
2||MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"a\0b"\n
2||MAVREG 1\n[Software\\MAV\\ArcProgram] \n"SysmavPassword"=s:"blank"\n
2||MAVREG 1\n[Software\\MAV\\ArcProgram]\nstray\n"SysmavPassword"=s:"stray"\n
2||MAVREG 1\n[Software\\MAV\\ArcProgram]\n  "SysmavPassword"=s:"indented"\n
2||MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"\317\340\360"\n
0|Кириллица ф|MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"Кириллица ф"\n
CASES
long=$(printf 'p%.0s' $(seq 256))
printf 'MAVREG 1\n[Software\\MAV\\ArcProgram]\n"SysmavPassword"=s:"%s"\n' "$long" > "$work/reg/HKLM.reg"
registry_value "$work/reg/HKLM.reg" "$key" SysmavPassword 2>/dev/null
check "a value of 256 bytes gives status 2" test $? = 2
registry_value "$work/none/HKLM.reg" "$key" SysmavPassword
check "a missing file gives status 1" test $? = 1
mkdir "$work/fifo"
mkfifo "$work/fifo/HKLM.reg"
registry_value "$work/fifo/HKLM.reg" "$key" SysmavPassword
check "a file that is no regular file gives status 2" test $? = 2
# Without the programs' reader the settings are not read at all.
got=$(reg_tool="" registry_dir=$work/none BUILD_DIR=$work/none; registry_value "$work/reg/HKLM.reg" "$key" SysmavPassword 2>&1)
check "without a reader the script stops" test "$?:${got%%(*}" = "1:start-firebird: no reader of the settings in $work/none "
got=$(reg_tool="" registry_dir=$work/none BUILD_DIR=$(dirname "$(dirname "$tool")"); settings_reader && echo "$reg_tool")
check "without a kept reader the build's reads" test "$got" = "$(dirname "$(dirname "$tool")")/core/mavarc-registry"

# The passwords the programs can send: UTF-8, at most 255 bytes, no control character.
while IFS='|' read -r bytes text fault; do
  password=$(printf "$text")
  if [ "$bytes" -gt 0 ]; then
    while [ "$(LC_ALL=C; echo ${#password})" -lt "$bytes" ]; do password+=ж; done
    [ "$(LC_ALL=C; echo ${#password})" -le "$bytes" ] || password=${password%ж}#
  fi
  check "[$text] of $bytes bytes: [$fault]" test "$(password_fault "$password")" = "$fault"
done <<'CASES'
0|пароль Ж'"\\ ё=#;$`|
255| ключ|
256| ключ|it is 256 bytes long, and the programs send at most 255
0||it is empty
0|a\tb|it holds a control character
0|cp1251 \317\340\360|it is not UTF-8 text
0|cut \320|it is not UTF-8 text
CASES

# The package's password file: the package's scripts read it with "." under "set -e" and get
# exactly the password written, whatever it holds, and nothing in it runs; the script reads it back
# alike, and the package's own line too. The file keeps its other lines.
pwfile=$work/SYSDBA.password
printf '# Password for firebird SYSDBA user\n\nISC_USER=sysdba\nISC_PASSWORD="pkgGen01"\n' > "$pwfile"
chmod 0600 "$pwfile"
check "the package's own line reads back" test "$(package_password)" = pkgGen01
mkdir "$work/sourced"
for password in 'Sec$(touch ran)ret' 'a"b' "it's" 'back\slash\' '`touch ran`' '$HOME ${x:-y} $1 $' \
  'Кириллица ф' ' spaced  out ' "'\\''" 'a"b'"'"'c$d\e`f' plain42; do
  keep_sysdba_password "$password"
  for shell in sh bash; do
    got=$(cd "$work/sourced" && env -i PATH=/usr/bin:/bin "$shell" -c 'set -e; . "$1"; printf "%s." "$ISC_PASSWORD"' \
      "$shell" "$pwfile" 2>&1)
    check "[$password] sourced by $shell reads back" test "$got" = "$password."
  done
  check "[$password] is read back by the script" test "$(package_password)" = "$password"
done
check "nothing in a password ran" test -z "$(ls -A "$work/sourced")"
check "the file keeps its other lines and its mode" \
  test "$(grep -c -e '^# Password for' -e '^ISC_USER=sysdba$' "$pwfile"):$(stat -c %a "$pwfile")" = 2:600
check "a password that needs no quoting keeps the package's form" grep -qx 'ISC_PASSWORD="plain42"' "$pwfile"

# The passwords the server gets: a registry folder that ever held an installation gives its own or
# stops the script; only one that never did gives the built-in ones.
machine() { printf 'MAVREG 1\n[Software\\MAV\\ArcProgram]\n%b' "$1" > "$registry_dir/HKLM.reg"; }
secrets() { printf 'MAVREG 1\n[Software\\MAV\\ArcProgram]\n%b' "$1" > "$registry_dir/Secrets.reg"; }
builtin_mav=$(builtin_password kSysmavBuiltinPassword)
builtin_dba=$(builtin_password kSysdbaDefaultPassword)
while IFS='|' read -r name expected files env_mav; do
  registry_dir=$work/wanted-$name
  mkdir "$registry_dir"
  for file in $files; do
    case "$file" in
      list) : > "$registry_dir/installations" ;;
      mav) machine '"SysmavPassword"=s:"ownMav"\n' ;;
      mav-builtin) machine "\"SysmavPassword\"=s:\"$builtin_mav\"\n" ;;
      mav-dba) machine '"SysmavPassword"=s:"ownMav"\n"SysdbaPassword"=s:"oldDba"\n' ;;
      dba) secrets '"SysdbaPassword"=s:"ownDba"\n' ;;
      secrets-empty) secrets '' ;;
    esac
  done
  got=$(unset MAV_SYSMAV_PASSWORD MAV_SYSDBA_PASSWORD; [ -z "$env_mav" ] || export MAV_SYSMAV_PASSWORD=$env_mav
    wanted_passwords 2>/dev/null && echo "$sysmav_pw $sysdba_pw")
  check "$name: settings [$files], MAV_SYSMAV_PASSWORD [$env_mav] give [$expected]" test "$got" = "$expected"
done <<CASES
never|$builtin_mav $builtin_dba|
list|| list
secrets|| secrets-empty
mavonly|| mav
both|ownMav ownDba|mav dba
older|ownMav oldDba|mav-dba
kept-builtin||mav-builtin dba
env-builtin||mav dba|$builtin_mav
env-own|fromEnv ownDba|mav dba|fromEnv
CASES

# The address the server listens on: loopback, or every address once an IPv4 address is named
# for other computers (0.0.0.0 names every address itself); the script reaches it on loopback.
registry_dir=$work/address
mkdir "$registry_dir"
while IFS='|' read -r file env expected named; do
  rm -f "$registry_dir/server-address"
  [ -z "$file" ] || printf '%s\n' "$file" > "$registry_dir/server-address"
  got=$(MAV_SERVER_ADDRESS=$env; listen_address 2>/dev/null && echo "$server_address [$network_address] $fb_address")
  check "address file [$file], variable [$env] give [$expected], named [$named]" \
    test "$got" = "${expected:+$expected [$named] 127.0.0.1}"
done <<'CASES'
||127.0.0.1|
127.0.0.1||127.0.0.1|
10.1.2.3||0.0.0.0|10.1.2.3
0.0.0.0||0.0.0.0|
10.1.2.3|10.9.9.9|0.0.0.0|10.9.9.9
10.1.2.256|||
1.2.3|||
1.2.3.4 -e s/x/y/|||
localhost|||
|1.2.3.4/8||
CASES
check "an address of this computer is taken" test "$(network_address=127.0.0.1; address_here && echo taken)" = taken
got=$(network_address=192.0.2.77 address_from=X; address_here 2>&1)
check "an address of no interface here is refused" test "$?:$got" = \
  "1:start-firebird: 192.0.2.77 (of X) is no address of this computer; name one of its own (ip -4 addr) or 0.0.0.0, then run this again"

# An earlier version's relay (python3 as the server's user with its mark) is ended and its pid
# file removed; another user's process with the mark, and the server's user's python3 without
# it, are left.
relay_pidfile=$work/relay.pid
echo 1 > "$relay_pidfile"
idle='import time; time.sleep(300)'
setpriv --reuid=firebird --regid=firebird --clear-groups /usr/bin/python3 -c "$idle" mav-server-relay 10.1.2.3 3050 3051 &
relay=$!
setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c "$idle" mav-server-relay &
marked=$!
setpriv --reuid=firebird --regid=firebird --clear-groups /usr/bin/python3 -c "$idle" relay &
unmarked=$!
pids+=("$relay" "$marked" "$unmarked")
check "the relay and the other processes run" wait_started "$relay" "$marked" "$unmarked"
end_relay 2>/dev/null
check "the relay is ended and its pid file removed" test -z "$(same "$(records "$relay")")" -a ! -e "$relay_pidfile"
check "another user's process with the mark is left" alive "$marked"
check "the server's user's python3 without the mark is left" alive "$unmarked"

# Ports the server takes (its own and that of events) that another process holds where the server
# listens: every address conflicts with any, loopback with loopback and every address; the
# server's own processes are none.
conf=$work/ports.conf
service=$((40000 + $$ % 10000)) events=$((30000 + $$ % 10000))
printf 'RemoteServicePort = %s\nRemoteAuxPort = %s\n' "$service" "$events" > "$conf"
while IFS='|' read -r address port bind own expected; do
  setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(); s.bind((sys.argv[1], int(sys.argv[2]))); s.listen(); time.sleep(300)' "$address" "${!port}" &
holder=$!
pids+=("$holder")
for _ in $(seq 1 50); do [ -n "$(ss -Hltn "sport = :${!port}")" ] && break; sleep 0.1; done
exclude=""
[ "$own" != own ] || exclude=$holder
got=$(ports_taken "$bind" $exclude)
check "$address:$port held, the server on $bind${own:+, the holder its own}: [$expected]" \
  test "$got" = "${expected:+${!port} $address $holder}"
kill "$holder"
wait "$holder" 2>/dev/null
done <<'CASES'
127.0.0.1|service|127.0.0.1||taken
0.0.0.0|service|127.0.0.1||taken
127.0.0.2|service|127.0.0.1||
127.0.0.2|service|0.0.0.0||taken
127.0.0.2|events|0.0.0.0||taken
127.0.0.1|events|127.0.0.1||taken
0.0.0.0|service|0.0.0.0|own|
CASES
got=$(port_holders 0.0.0.0 2>&1)
check "free ports are told of nothing" test "$?:$got" = "0:"

# The storages the users' aliases name on this computer (the programs' reader reads them): each
# one outside the storage folders, the server's own names for it ("localhost:", this computer's
# name) too; none of another computer, none whose database is not there, none inside.
registry_dir=$work/aliases
for storage in outside/a outside/b outside/c outside/d storages/in; do
  mkdir -p "$work/$storage"
  : > "$work/$storage/mavArcStorage.gdb"
done
mkdir -p "$work/outside/none"
alias() { # name path computer
  MAV_REGISTRY_DIR=$registry_dir "$tool" --user set "Software\\MAV\\ArcProgram\\Aliases\\$1" DatabaseNamePath "$2"
  MAV_REGISTRY_DIR=$registry_dir "$tool" --user set "Software\\MAV\\ArcProgram\\Aliases\\$1" ComputerName "$3"
}
alias plain "$work/outside/a" ""
alias again "$work/outside/a/" ""
alias named "localhost/3050:$work/outside/b" ""
alias host "$work/outside/c" "$(hostname)"
alias remote "$work/outside/d" "other-computer"
alias remote2 "other-computer:$work/outside/d" ""
alias gone "$work/outside/none" ""
alias inside "$work/storages/in" ""
alias relative "outside/a" ""
got=$(MAV_REGISTRY_DIR=$registry_dir storages_outside "Restrict $work/storages;$work/data")
check "the aliases' storages outside the storage folders are named once each" \
  test "$(cut -f1 <<< "$got" | sort)" = "$work/outside/a"$'\n'"$work/outside/b"$'\n'"$work/outside/c"
check "an alias is named with its registry file" \
  grep -qxF "$work/outside/b"$'\t'"alias \"named\" of $registry_dir/HKCU.reg" <<< "$got"
check "a dry run says what would change and changes nothing" \
  test "$(dry=1 configure_server "Restrict $work/storages" | sort -u):$(grep -c DatabaseAccess "$conf")" = "changed:0"

[ "$failures" -eq 0 ]
