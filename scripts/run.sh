#!/usr/bin/env bash
# Installs what the project needs, starts the Firebird server, builds, and runs the system's main
# job: a writer's day through the flat access library (a storage with its alias, parameters,
# archives, periodic values, events, non-periodic values) and a read-back of what was stored;
# then says how to look at it.
# Usage: run.sh [folder]   the storage's folder (default: a new one under /tmp)
set -euo pipefail
usage() { sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) echo "unknown switch \"$1\"" >&2; usage >&2; exit 2 ;;
esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
step() { echo "== $*"; }
step "packages"
bash "$root/scripts/install-packages.sh"
step "database server"
bash "$root/scripts/start-firebird.sh"
step "build (a first build takes a while; ninja counts its steps)"
bash "$root/scripts/build.sh"
bash "$root/scripts/install-udf.sh" >/dev/null
dir=${1:-}
if [ -z "$dir" ]; then
  dir=$(mktemp -d /tmp/mavarc-demo-XXXXXX)
  chmod 0755 "$dir"
fi
step "a writer's day into a new storage in $dir"
out=$("$build/proxy/mavarc-proxy-demo" "$dir")
echo "$out"
alias=$(sed -n 's/.*, alias \([^:]*\): .*/\1/p' <<<"$out" | head -n 1)

# Where the alias went: an installation's registry (the user's own), else the folder's private one.
if [ -d "$dir/registry" ]; then
  env="MAV_REGISTRY_DIR=$dir/registry "
  view="$build/viewer/program/HulmView"
  gate="$build/hda/program/HdaGate"
  client="$build/hda/tools/hdagate-client"
  regsvr="$build/automation/tools/mavarc-regsvr $build/com/mavarc/libmavArc.so"
else
  prefix=$("$build/core/mavarc-registry" get 'Software\MAV\ArcProgram' RootPath)
  env=""
  view="$prefix/Bin/HulmView/HulmView"
  gate="$prefix/Bin/HdaGate/HdaGate"
  client="$prefix/bin/hdagate-client"
  regsvr=""
fi
cat <<EOF

== done: storage $dir/storage/mavArcStorage.gdb under the alias "$alias"
Look at it in the viewer (a display is needed): "Настройка" > "Общие настройки", "По псевдониму"
and the alias "$alias", then "Просмотр данных" > "Новое окно просмотра данных":
EOF
[ -n "$regsvr" ] && echo "  ${env}$regsvr"
cat <<EOF
  ${env}$view
Read it through the historical-data server:
  ${env}$gate setarchname $alias &
  $client --browse E --read NOW-2D NOW 'E\\ZV-1'
EOF
