#!/usr/bin/env bash
# Installs what the project needs, starts the Firebird server, builds, and runs the system's main
# job: a writer's day through the flat access library (a storage with its alias, parameters,
# archives, periodic values, events, non-periodic values) and a read-back of what was stored.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-packages.sh"
bash "$root/scripts/start-firebird.sh"
bash "$root/scripts/build.sh" >/dev/null
bash "$root/scripts/install-udf.sh" >/dev/null
"$build/proxy/mavarc-proxy-demo" "$@"
