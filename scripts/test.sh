#!/usr/bin/env bash
# The test command: installs what the project needs, starts the Firebird server, builds and runs
# every test, then the sanitized stage (scripts/sanitize.sh; MAV_SANITIZE_SET chooses its set).
# Each stage ends with a line of its wall and processor time.
# Usage: test.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
usage() { sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  "") ;;
  -h|--help) usage; exit 0 ;;
  *) echo "unknown switch \"$1\"" >&2; usage >&2; exit 2 ;;
esac

# stage <name> <command...>: runs the command and prints its times (its waited-for processes').
stage() {
  local name=$1 status=0
  shift
  local TIMEFORMAT="test.sh: stage $name: %0R s wall, %0U s user, %0S s system"
  time "$@" || status=$?
  return "$status"
}

stage packages bash "$root/scripts/install-packages.sh"
# The tests write a server registry of their own; an installation's is given back at the end, set
# up from the installation's settings alone (not the passwords exported for the tests).
export MAV_SERVER_REGISTRY_DIR=${MAV_SERVER_REGISTRY_DIR:-/var/lib/mav-server-registry}
give_back_server() {
  if [ -f /etc/mav-server/HKLM.reg ] && [ "$MAV_SERVER_REGISTRY_DIR" != /etc/mav-server ]; then
    env -u CI -u MAV_SYSDBA_PASSWORD -u MAV_SYSMAV_PASSWORD MAV_SERVER_REGISTRY_DIR=/etc/mav-server \
      bash "$root/scripts/start-firebird.sh" >/dev/null ||
      echo "test.sh: the database server still reads the tests' registry; run scripts/start-firebird.sh" >&2
  fi
}
trap give_back_server EXIT
# On a machine with an installation the server keeps the installation's passwords, and the tests
# log in with them.
if [ "$(id -u)" -eq 0 ]; then
  # shellcheck source=start-firebird.sh
  source "$root/scripts/start-firebird.sh"
  wanted_passwords
  export MAV_SYSMAV_PASSWORD=$sysmav_pw MAV_SYSDBA_PASSWORD=$sysdba_pw
fi
stage firebird bash "$root/scripts/start-firebird.sh"
# The compiler cache's hits and misses of this run's builds (cmake/MavCompilerCache.cmake).
if [ "$(id -u)" -eq 0 ]; then cache=${MAV_CCACHE_DIR:-/var/cache/mav-ccache}; else cache=${MAV_CCACHE_DIR:-$HOME/.cache/mav-ccache}; fi
cache_stats() {
  command -v ccache >/dev/null && [ -d "$cache" ] || return 0
  CCACHE_DIR=$cache ccache --print-stats 2>/dev/null |
    awk -F'\t' -v what="$1" '$1=="direct_cache_hit"||$1=="preprocessed_cache_hit"{h+=$2} $1=="cache_miss"{m+=$2}
      END{printf "test.sh: compiler cache after %s: %d hits, %d misses\n", what, h, m}'
}
[ -d "$cache" ] && command -v ccache >/dev/null && CCACHE_DIR=$cache ccache --zero-stats >/dev/null
stage build bash "$root/scripts/build.sh"
cache_stats "the build"
stage udf bash "$root/scripts/install-udf.sh"
# The sanitized build runs beside the tests at the lowest priority, on the cores they leave idle.
sanitize_log=$build/sanitize-build.log
setsid nice -n 19 bash -c "$(declare -f stage); stage sanitized-build bash '$root/scripts/sanitize.sh' --build-only" \
  >"$sanitize_log" 2>&1 &
sanitize_build=$!
trap 'kill -- -"$sanitize_build" 2>/dev/null || true; give_back_server' EXIT
export QT_QPA_PLATFORM=offscreen
# The long soak (label "soak-long") is run by hand: ctest -L soak-long.
stage tests ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600 -LE soak-long
if ! wait "$sanitize_build"; then
  tail -40 "$sanitize_log" >&2
  echo "test.sh: the sanitized build failed (log: $sanitize_log)" >&2
  exit 1
fi
trap give_back_server EXIT
grep -h '^test.sh: stage' "$sanitize_log" || true
cache_stats "both builds"
stage sanitized-tests bash "$root/scripts/sanitize.sh" --run-only
