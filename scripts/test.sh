#!/usr/bin/env bash
# Installs what the project needs, starts the Firebird server, builds and runs every test, then the
# core, link and kernel tests and the fuzz targets once more under the sanitizers (scripts/sanitize.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-packages.sh"
bash "$root/scripts/start-firebird.sh"
bash "$root/scripts/build.sh"
bash "$root/scripts/install-udf.sh"
# The sanitized build runs beside the tests at the lowest priority, on the cores they leave idle.
sanitize_log=$build/sanitize-build.log
setsid nice -n 19 bash "$root/scripts/sanitize.sh" --build-only >"$sanitize_log" 2>&1 &
sanitize_build=$!
trap 'kill -- -"$sanitize_build" 2>/dev/null || true' EXIT
export QT_QPA_PLATFORM=offscreen
# The long soak (label "soak-long") is run by hand: ctest -L soak-long.
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600 -LE soak-long
if ! wait "$sanitize_build"; then
  tail -40 "$sanitize_log" >&2
  echo "test.sh: the sanitized build failed (log: $sanitize_log)" >&2
  exit 1
fi
trap - EXIT
bash "$root/scripts/sanitize.sh" --run-only
