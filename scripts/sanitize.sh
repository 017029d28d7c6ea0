#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer (MAV_SANITIZE=ON) and runs tests under
# them. A report of any process, also of a program a test starts, fails the run.
# Usage: sanitize.sh [--all | --set NAME] [--build-only | --run-only]
#   --set standard  the fuzz targets and the core, link and kernel tests (the default; on 2 cores
#                   it builds and runs in about 8 minutes)
#   --set small     the fuzz targets and the kernel tests (under a minute), for a slow machine
#   --all           every program and every test (--set all)
#   --build-only    only configure and build; --run-only  only run what was built
# The build is build-sanitize/ (or $SANITIZE_BUILD_DIR); the reports are kept in its
# sanitizer-reports/. scripts/lsan.supp names the leaks of the libraries we link.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${SANITIZE_BUILD_DIR:-$root/build-sanitize}
set=""
build_step=1
run_step=1
usage() { sed -n '4,11p' "$0" | sed 's/^# \{0,1\}//'; }
while [ $# -gt 0 ]; do
  case "$1" in
    --all) set=all; shift ;;
    --set)
      [ $# -ge 2 ] || { echo "sanitize.sh: --set needs a name" >&2; usage >&2; exit 2; }
      set=$2; shift 2 ;;
    --build-only) run_step=0; shift ;;
    --run-only) build_step=0; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown switch \"$1\"" >&2; usage >&2; exit 2 ;;
  esac
done
[ -n "$set" ] || set=${MAV_SANITIZE_SET:-standard}

# The soak is built so that its tests are known, and left out: it runs alone for minutes in the
# plain run.
case "$set" in
  all) targets=(); selection=() ;;
  standard)
    targets=(--target core_tests core_soak_tests link_tests kernel_tests fuzz_targets)
    selection=(-L '^(core|link|kernel|fuzz)$' -LE '^soak$') ;;
  small)
    targets=(--target kernel_tests fuzz_targets)
    selection=(-L '^(kernel|fuzz)$' -LE '^soak$') ;;
  *) echo "sanitize.sh: unknown set $set (all, standard, small)" >&2; exit 2 ;;
esac
echo "sanitize.sh: the $set set"
if [ "$build_step" = 1 ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DMAV_SANITIZE=ON
  cmake --build "$build" --parallel "${targets[@]}"
fi
[ "$run_step" = 1 ] || exit 0

# AddressSanitizer and LeakSanitizer write a file per process; UndefinedBehaviorSanitizer writes to
# standard error, which ends in the tests' log.
# intercept_tls_get_addr=0: the runtime of GCC 13 and older takes a thread-local block of a loaded
# library that happens to start 16 bytes into a page for one with an old glibc's header, reads a
# made-up range from before it, and LeakSanitizer's tracer dies on it at exit ("Tracer caught
# signal 11", "DTLS <n> at 0x2e8-..." with verbosity=1); which process it hits depends on where the
# block lands. Without the interception LeakSanitizer still reaches those blocks through the dynamic
# linker's memory (use_ld_allocations); and it only gives up roots, so it can add a report, never
# hide one.
reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/report:detect_leaks=1:check_initialization_order=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900 "${selection[@]}" || status=$?
shopt -s nullglob
found=("$reports"/report.*)
for file in "${found[@]}"; do
  echo "==== $file"
  cat "$file"
done
undefined=$(grep -h -A12 'runtime error:' "$build"/Testing/Temporary/LastTest*.log 2>/dev/null || true)
if [ -n "$undefined" ]; then
  echo "==== undefined behaviour"
  echo "$undefined"
fi
if [ ${#found[@]} -gt 0 ] || [ -n "$undefined" ]; then
  echo "sanitize.sh: the sanitizers reported faults (above)" >&2
  status=1
fi
exit "$status"
