#!/usr/bin/env bash
# Configures and builds the project in build/ (or $BUILD_DIR).
# Usage: build.sh [-j N] [target...]
#   -j N     at most N jobs at once (default: as many as the machine has cores)
#   target   build only these targets (e.g. core_tests); none: everything
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=()
targets=()
usage() { sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    -j) [ $# -ge 2 ] || { echo "build.sh: -j needs a number" >&2; exit 2; }; jobs=(--parallel "$2"); shift 2 ;;
    -j*) jobs=(--parallel "${1#-j}"); shift ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "unknown switch \"$1\"" >&2; usage >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#jobs[@]} -gt 0 ] || jobs=(--parallel)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" "${jobs[@]}" --target "${targets[@]}"
else
  cmake --build "$build" "${jobs[@]}"
fi
