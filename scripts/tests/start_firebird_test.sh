#!/usr/bin/env bash
# The server set-up's own steps on folders and processes of the test's: it signals only the
# processes it recorded, looked at again, and follows no symbolic link it is given or finds.
set -euo pipefail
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

[ "$failures" -eq 0 ]
