#!/usr/bin/env bash
# Installs what the project needs, starts the Firebird server, builds, and runs the system's main
# job: opens the server and prints what the archive core computes for now (or for --time).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-packages.sh"
bash "$root/scripts/start-firebird.sh"
bash "$root/scripts/build.sh" >/dev/null
"$build/core/mavarc-info" "$@"
