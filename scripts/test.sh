#!/usr/bin/env bash
# Installs what the project needs, starts the Firebird server, builds and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-packages.sh"
bash "$root/scripts/start-firebird.sh"
bash "$root/scripts/build.sh"
bash "$root/scripts/install-udf.sh"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
