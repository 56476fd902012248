#!/usr/bin/env bash
# Two builds of the library in one run: each case of the diffusion benchmarks alternately on the
# one and the other, `rounds` times, so that a change of load on the machine hits both alike.
# The kernel benchmark (fastest of its repetitions) on every processor and on one thread, and the
# Java whole call (median) on every processor and pinned to one processor.
# Usage: bench/side_by_side.sh old-build-dir new-build-dir [rounds]
set -euo pipefail
old=$1
new=$2
rounds=${3:-2}
. "$(dirname "$0")/stamp.sh"

kernel() {  # build, benchmark name filter: prints the fastest real time in ms
  "$1/bench/lmv_bench" --benchmark_filter="$2" --benchmark_format=csv 2>/dev/null |
    awk -F, '/_min"?,/ { print $3 }' | head -1
}

whole() {  # build, pinned (0 or 1): prints the median times of the Java harness, one per line
  local pin=()
  if [ "$2" = 1 ]; then pin=(taskset -c "$(awk '/Cpus_allowed_list/ { split($2, a, "[-,]"); print a[1] }' /proc/self/status)"); fi
  "${pin[@]}" env LMV_BENCH_STAMP=off java -Djava.library.path="$1/native" -cp "$1/java/lmvnative.jar:$1/bench/lmvnative-bench.jar" \
    com.quendrel.lumivane.bench.BenchMain Diffusion | awk '{ print $(NF-1) }' | tr '\n' ' '
}

lmv_stamp
for round in $(seq "$rounds"); do
  for case in "iterations:5/threads:0/" "iterations:20/threads:0/" "iterations:5/threads:1/" \
              "iterations:20/threads:1/"; do
    for build in "$old" "$new"; do
      printf 'round %s kernel %-26s %-28s %10s ms\n' "$round" "$case" "$build" \
        "$(kernel "$build" "BM_DiffusionKernel/${case}portable:0")"
    done
  done
  for pin in 0 1; do
    for build in "$old" "$new"; do
      printf 'round %s java pinned=%s %-28s floor, iterations 0, 1, 5, 20: %s\n' "$round" "$pin" "$build" \
        "$(whole "$build" "$pin")"
    done
  done
done
