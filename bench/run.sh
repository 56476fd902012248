#!/usr/bin/env bash
# Runs the kernel benchmarks and the Java whole-call harness in one go, from a built tree.
# Usage: bench/run.sh [build-dir] [benchmark filter regex]
set -euo pipefail
build=${1:-build}
filter=${2:-.}
. "$(dirname "$0")/stamp.sh"
lmv_stamp
"$build/bench/lmv_bench" --benchmark_filter="$filter" --benchmark_counters_tabular=true
java -Djava.library.path="$build/native" -cp "$build/java/lmvnative.jar:$build/bench/lmvnative-bench.jar" \
  com.quendrel.lumivane.bench.BenchMain "$filter"
