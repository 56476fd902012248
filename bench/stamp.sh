# shellcheck shell=bash
# The stamp that every benchmark script prints, so that a table pasted from its output says when and
# where it was measured: the date, the commit of the tree, the machine's processor model, the
# processors this process may use, and the load average before the run and, as it exits, after.
# The Java harnesses (BenchStamp) and the kernel benchmarks (bench_context.cpp) print the same.
# Source it, then call lmv_stamp: bench/foo.sh does `. "$(dirname "$0")/stamp.sh"; lmv_stamp`.

lmv_stamp_commit() {  # the tree's commit, "+ uncommitted changes" when its tracked files differ
  local tree commit
  tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if ! commit=$(git -C "$tree" rev-parse --short=7 HEAD 2>/dev/null); then
    echo "not recorded"
    return
  fi
  if [ -n "$(git -C "$tree" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    commit="$commit + uncommitted changes"
  fi
  echo "$commit"
}

lmv_stamp_machine() {  # the processor model, and whether it runs under a hypervisor
  local model
  model=$(awk -F': *' '/^(model name|Model|Hardware)[[:space:]]*:/ { print $2; exit }' /proc/cpuinfo 2>/dev/null)
  model=${model:-$(uname -m)}
  if grep -qs '^flags.* hypervisor' /proc/cpuinfo; then model="$model, virtual machine"; fi
  echo "$model"
}

lmv_stamp_load() {
  cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo "not recorded"
}

# Prints the stamp and, when the script exits, the load average after. Both lines begin with
# "stamp:" so that they stand out above and below the figures.
lmv_stamp() {
  LMV_BENCH_COMMIT=${LMV_BENCH_COMMIT:-$(lmv_stamp_commit)}
  export LMV_BENCH_COMMIT
  echo "stamp: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $LMV_BENCH_COMMIT; $(lmv_stamp_machine);" \
    "$(nproc) of $(nproc --all) processors available; load average before $(lmv_stamp_load)"
  trap 'lmv_stamp_after' EXIT
}

lmv_stamp_after() {
  local status=$?
  echo "stamp: load average after $(lmv_stamp_load)"
  return $status
}
