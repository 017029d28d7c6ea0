#!/usr/bin/env bash
# Runs every benchmark of this folder RUNS times (3 unless set) with sizes that take 5 to 30 s each
# and prints one table: benchmark and ratio, runs, median ratio, goal. A benchmark that prints
# several ratios gives a line for each one that has a goal.
#   bench/run-all.sh [build dir]        RUNS=5 bench/run-all.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-${BUILD_DIR:-$here/../build}}/bench
runs=${RUNS:-3}
export TZ=UTC QT_QPA_PLATFORM=offscreen
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# name and arguments; the sizes are the benchmarks' own arguments.
benches=(
  "hda_read_bench 200000 366 3"
  "gateway_reply_bench 365 500 3"
  "report_bench 100000 3"
  "view_read_objects_bench 200000 100 5 3 20"
  "periodic_read_bench 10 100 3"
  "view_refresh_bench 20 12 3"
  "archive_read_bench 300000 100 5 3"
  "archive_write_bench 50000 50 50 3"
  "collect_bench 300 1440 60"
  "convert_bench 25000 100"
  "db_insert_bench 100000"
  "par_tree_bench 300000 3000 5"
  "periodic_save_bench 2000 5"
)

for entry in "${benches[@]}"; do
  read -r name args <<<"$entry"
  for ((run = 1; run <= runs; ++run)); do
    out="$logs/$name.$run"
    start=$(date +%s.%N)
    # shellcheck disable=SC2086
    if ! "$bin/$name" $args >"$out" 2>&1; then
      echo "$name failed in run $run:" >&2
      tail -5 "$out" >&2
    fi
    printf '%s run %d: %.1f s\n' "$name" "$run" "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')" >&2
  done
done

printf '%-62s %4s %8s  %s\n' "benchmark: ratio" runs median goal
for entry in "${benches[@]}"; do
  read -r name _ <<<"$entry"
  # Every run's ratio lines with a goal, numbered in order of output, so that a label that repeats
  # stays apart.
  for f in "$logs/$name".*; do
    awk -v name="$name" '
      /ratio[^:]*: *[-0-9.]+ *\(goal/ {
        line = $0
        sub(/^ *ratio */, "", line)
        label = line; sub(/:.*/, "", label)
        value = line; sub(/^[^:]*: */, "", value); sub(/ .*/, "", value)
        goal = ""
        if (match(line, /\(goal:? *[^)]*\)/)) { goal = substr(line, RSTART, RLENGTH); sub(/^\(goal:? */, "", goal); sub(/\)$/, "", goal) }
        seen[label]++
        key = name ": " label (seen[label] > 1 ? " #" seen[label] : "")
        printf "%d\t%s\t%s\t%s\n", ++n, key, value, goal
      }' "$f"
  done | sort -t$'\t' -k1,1n -s | awk -F'\t' '
      { if (!($2 in count)) order[++keys] = $2; values[$2, ++count[$2]] = $3; goal[$2] = $4 }
      END {
        for (k = 1; k <= keys; ++k) {
          key = order[k]; n = count[key]
          for (i = 1; i <= n; ++i) v[i] = values[key, i] + 0
          for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
          printf "%-62s %4d %8.3f  %s\n", key, n, v[int((n + 1) / 2)], goal[key]
        }
      }'
done
