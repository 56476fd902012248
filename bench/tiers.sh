#!/usr/bin/env bash
# Whole Java calls of the four methods on each kernel tier, beside the library before a change,
# in one run: for each frame size and processor set (all, or one), the JVMs of every
# configuration take turns, `rounds` times, so that a change of load hits them alike. A
# configuration is a build and a value of LMV_ISA (empty: the dispatch's own choice). Prints, per
# case, the median compute time (call minus its JNI floor) of each configuration and its ratio to
# the first.
# Usage: bench/tiers.sh old-build new-build [rounds] [sizes]   e.g. sizes "3000x2000 6000x4000"
set -euo pipefail
old=$1
new=$2
rounds=${3:-3}
sizes=${4:-"3000x2000 6000x4000"}
configs=("$old:" "$new:portable" "$new:avx2" "$new:")
first_cpu=$(awk '/Cpus_allowed_list/ { split($2, a, "[-,]"); print a[1] }' /proc/self/status)
. "$(dirname "$0")/stamp.sh"
lmv_stamp
results=$(mktemp)
trap 'rm -f "$results"; lmv_stamp_after' EXIT

run() {  # build tier size pin
  local build=$1 tier=$2 size=$3 pin=$4 runs=5 prefix=()
  [ "$pin" = one ] && prefix=(taskset -c "$first_cpu") && runs=3
  env -u LMV_ISA ${tier:+LMV_ISA=$tier} LMV_BENCH_STAMP=off "${prefix[@]}" java -Xmx4g -Djava.library.path="$build/native" \
    -cp "$build/java/lmvnative.jar:$new/bench/lmvnative-bench.jar" com.quendrel.lumivane.bench.TierBench \
    "${size%x*}" "${size#*x}" "$runs"
}

for round in $(seq "$rounds"); do
  for size in $sizes; do
    for pin in all one; do
      for config in "${configs[@]}"; do
        build=${config%%:*}
        tier=${config#*:}
        [ "$pin" = one ] && [ "$tier" = portable ] && [ "$size" != "${sizes%% *}" ] && continue  # too slow to matter
        run "$build" "$tier" "$size" "$pin" | awk -v c="$config" -v s="$size" -v p="$pin" \
          '$1 == "tier-bench" { print s, p, $2, c, $3 - $4, $3 }' >> "$results"
      done
    done
  done
done
# Medians per size, processors, case and configuration of column $1 of the results (5: compute
# time, 6: the whole call), as "key median" lines.
medians() {
  sort -k1,1 -k2,2 -k3,3 -k4,4 -k"$1,$1"g "$results" | awk -v c="$1" '
    { key = $1 " " $2 " " $3 " " $4; n[key]++; v[key, n[key]] = $c; if (!(key in seen)) { seen[key] = 1; keys[++k] = key } }
    END { for (i = 1; i <= k; i++) print keys[i], v[keys[i], int((n[keys[i]] + 1) / 2)] }'
}
# The compute time's ratio is to the first configuration of the same case.
join <(medians 5 | awk '{ print $1 "|" $2 "|" $3 "|" $4, $5 }' | sort) \
     <(medians 6 | awk '{ print $1 "|" $2 "|" $3 "|" $4, $5 }' | sort) | tr '|' ' ' |
  sort -k1,1 -k2,2 -k3,3 -k4,4 | awk -v first="${configs[0]}" '
  { key = $1 " " $2 " " $3 " " $4; compute[key] = $5; call[key] = $6; keys[++k] = key }
  END {
    printf "%-10s %-4s %-16s %-34s %10s %10s %8s\n", "size", "cpus", "case", "build:tier", "call ms", "compute ms", "speed-up"
    for (i = 1; i <= k; i++) {
      key = keys[i]; split(key, f, " "); base = f[1] " " f[2] " " f[3] " " first
      printf "%-10s %-4s %-16s %-34s %10.2f %10.2f %8.2f\n", f[1], f[2], f[3], f[4], call[key], compute[key], compute[base] / compute[key]
    }
  }'
