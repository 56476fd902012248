#!/usr/bin/env bash
# The native memory of one call of each method at 6000 x 4000 and 9504 x 6336: the rise of the
# process's peak resident memory during the call beside the rise during the same call's array
# access alone, each in a fresh JVM with a pre-touched heap (MemoryBench). Prints a markdown table.
# Usage: bench/memory.sh [build-dir]
set -euo pipefail
build=${1:-build}
classpath="$build/java/lmvnative.jar:$build/bench/lmvnative-bench.jar"
. "$(dirname "$0")/stamp.sh"
lmv_stamp

rise() {  # method width height mode: the rise in KiB
  LMV_BENCH_STAMP=off java -Xms2g -Xmx2g -XX:+AlwaysPreTouch -Djava.library.path="$build/native" -cp "$classpath" \
    com.quendrel.lumivane.bench.MemoryBench "$@" | awk -F'\t' '/^row/ { print $5 }'
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "| method | frame | rise, array access alone | rise, whole call | the library's own |"
echo "|---|---|---:|---:|---:|"
for size in "6000 4000" "9504 6336"; do
  for method in boxBlur bilateral diffusion5 diffusion20 alignment; do
    read -r width height <<< "$size"
    access=$(rise "$method" "$width" "$height" access)
    call=$(rise "$method" "$width" "$height" call)
    echo "| $method | $width x $height | $(mib "$access") MiB | $(mib "$call") MiB | $(mib $((call - access))) MiB |"
  done
done
