#!/usr/bin/env bash
# The preview-size figures of docs/performance.md in one go: what the machine gives on 1 to n
# threads to loops of vector divisions, multiplications and exp, to the kernels' own rows from the
# cache and to the calls on the library's pool (lmv_machine_scaling), the
# parallel efficiency of whole calls at 3000 x 2000 (EfficiencyBench: one processor against two,
# half and all of them, each call beside its floor), and the box blur's kernel beside the former
# fused schedule (box_blur_side_by_side.sh).
# Usage: bench/preview_schedules.sh FUSED_TREE [BEFORE_BUILD] [NEW_BUILD]
#   FUSED_TREE    a tree of the former fused box blur (for example a git worktree of 535ed7e)
#   BEFORE_BUILD  a build folder of another version to put beside this one in the efficiency
#                 tables (optional)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fused=$1
before=${2:-}
build=${3:-${LMV_BUILD_DIR:-$here/build}}
modules=()
if [ -n "$before" ]; then modules=("before=$before"); fi
modules+=("after=$build")
n=$(nproc)
. "$here/bench/stamp.sh"
lmv_stamp
echo "## The machine's own loops, the kernels' rows and the calls"
echo
"$build/bench/lmv_machine_scaling" 1 2 $((n / 2)) "$n"
echo
echo "## Parallel efficiency of whole calls"
echo
java -cp "$build/java/lmvnative.jar:$build/bench/lmvnative-bench.jar" \
  com.quendrel.lumivane.bench.EfficiencyBench --size 3000x2000 --runs 15 --rounds 3 "${modules[@]}"
echo
echo "## Box blur kernel beside the former fused schedule"
echo
"$here/bench/box_blur_side_by_side.sh" "$fused" "$build"
