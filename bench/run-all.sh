#!/usr/bin/env bash
# Runs every benchmark of this folder RUNS times (once unless set) with sizes that take 5 to 30 s
# each and prints one table: benchmark and ratio, runs, median ratio, the spread of the rounds'
# ratios, rounds, the shortest measured side in seconds, goal, met. Each benchmark times our side
# and its anchor in turn, round after round, until each side has run MAV_BENCH_SIDE_SECONDS (1 s)
# in all; its ratio is the median of the rounds'. A benchmark that prints several ratios gives a
# line for each one that has a goal. LOGS=<folder> keeps every run's output there.
#   bench/run-all.sh [build dir]        RUNS=3 bench/run-all.sh
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-${BUILD_DIR:-$here/../build}}/bench
runs=${RUNS:-1}
export TZ=UTC QT_QPA_PLATFORM=offscreen
if [ -n "${LOGS:-}" ]; then
  logs=$LOGS
  mkdir -p "$logs"
else
  logs=$(mktemp -d)
  trap 'rm -rf "$logs"' EXIT
fi

# name and arguments; the sizes are the benchmarks' own arguments.
benches=(
  "hda_read_bench 200000 366 5"
  "read_scale_bench 3 100 1000 3"
  "gateway_reply_bench 365 500 3"
  "hda_gate_bench 2 2 3 8"
  "report_bench 100000 3"
  "view_read_objects_bench 200000 100 5 3 20"
  "periodic_read_bench 10 100 3"
  "view_refresh_bench 20 12 3"
  "archive_read_bench 300000 100 5 3"
  "archive_write_bench 100000 50 50 8 2000"
  "collect_bench 1000 1440 20 5"
  "convert_bench 25000 100"
  "db_insert_bench 100000"
  "joined_round_trip_bench 50000 100000 5"
  "par_tree_bench 300000 3000 5"
  "extern_dicts_bench 10000 3"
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

# One line a ratio: the median over runs of each run's median round ratio, the least and greatest
# round ratio of all runs, the rounds of a run, the shortest side of any run in seconds (flagged
# "short" under 1 s), the goal, and whether the median meets an "at least" goal.
printf '%-58s %4s %7s %13s %6s %7s  %-22s %s\n' "benchmark: ratio" runs median "spread" rounds "side s" goal met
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
        lo = value; hi = value; rounds = 1; side = -1
        if (match(line, /spread [-0-9.]+-[-0-9.]+/)) { s = substr(line, RSTART + 7, RLENGTH - 7); lo = s; sub(/-[^-]*$/, "", lo); hi = s; sub(/^.*-/, "", hi) }
        if (match(line, /[0-9]+ rounds/)) { rounds = substr(line, RSTART, RLENGTH) + 0 }
        if (match(line, /sides [0-9.]+ s and [0-9.]+ s/)) { split(substr(line, RSTART, RLENGTH), w, " "); side = (w[2] + 0 < w[5] + 0) ? w[2] : w[5] }
        seen[label]++
        key = name ": " label (seen[label] > 1 ? " #" seen[label] : "")
        printf "%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", ++n, key, value, goal, lo, hi, rounds, side
      }' "$f"
  done | sort -t$'\t' -k1,1n -s | awk -F'\t' '
      {
        if (!($2 in count)) { order[++keys] = $2; lo[$2] = $5 + 0; hi[$2] = $6 + 0; side[$2] = $8 + 0; rounds[$2] = $7 + 0 }
        values[$2, ++count[$2]] = $3; goal[$2] = $4
        if ($5 + 0 < lo[$2]) lo[$2] = $5 + 0
        if ($6 + 0 > hi[$2]) hi[$2] = $6 + 0
        if ($8 + 0 < side[$2]) side[$2] = $8 + 0
        if ($7 + 0 < rounds[$2]) rounds[$2] = $7 + 0
      }
      END {
        for (k = 1; k <= keys; ++k) {
          key = order[k]; n = count[key]
          for (i = 1; i <= n; ++i) v[i] = values[key, i] + 0
          for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
          median = v[int((n + 1) / 2)]
          met = ""
          if (match(goal[key], /at least [0-9.]+/)) met = (median >= substr(goal[key], RSTART + 9, RLENGTH - 9) + 0) ? "yes" : "NO"
          sides = side[key] < 0 ? "?" : sprintf("%.2f%s", side[key], side[key] < 1 ? " short" : "")
          printf "%-58s %4d %7.3f %6.3f-%-6.3f %6d %7s  %-22s %s\n", key, n, median, lo[key], hi[key], rounds[key], sides, goal[key], met
        }
      }'
done
