#!/usr/bin/env bash
# The box blur's kernel in two trees of the library side by side, in one run: the kernel time of
# boxBlur() (scratch allocation included) for 5 x 5 windows with 1 and 4 iterations at 3000 x 2000
# and 6000 x 4000, on one thread and on every processor, each case alternately on the one and the
# other tree, `rounds` times, so that a change of load on the machine hits both alike. Each
# figure is the lowest over the rounds of each run's median of `runs` calls: on a shared machine
# the run that other work disturbed least. Each kernel starts
# `gap` microseconds after its call, as in a call from Java, where HotSpot first copies the
# arrays (see box_blur_timing.cpp); a gap of 0 times calls that follow one another directly.
#
# The older tree is built here (its kernels library only, in OLD_TREE/build-side-by-side), and
# bench/box_blur_timing.cpp of this tree is compiled against it, so any tree whose box blur has
# boxBlur(params, input, output, options) works, those of the OpenMP era too.
# Usage: bench/box_blur_side_by_side.sh OLD_TREE [NEW_BUILD_DIR] [rounds] [runs] [gap]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
old_tree=$(cd "$1" && pwd)
new_build=${2:-${LMV_BUILD_DIR:-$here/build}}
rounds=${3:-5}
runs=${4:-15}
gap=${5:-2000}
. "$here/bench/stamp.sh"

new_timing=$new_build/bench/lmv_box_blur_timing
cmake --build "$new_build" --target lmv_box_blur_timing >/dev/null
old_build=$old_tree/build-side-by-side
if [ ! -f "$old_build/liblmv_kernels.a" ]; then
  cmake -S "$old_tree" -B "$old_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLMV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$old_build" --target lmv_kernels >/dev/null
fi
old_timing=$old_build/lmv_box_blur_timing
# -fopenmp for the trees whose kernels used OpenMP; it changes nothing for the others. A tree
# whose pool has an Anticipation wakes its workers before the kernel, as its entry points do.
anticipates=0
if grep -qs 'class Anticipation' "$old_tree/src/common/parallel.hpp"; then anticipates=1; fi
g++ -O2 -std=c++17 -DLMV_TIMING_ANTICIPATES=$anticipates -I"$old_tree/src" -I"$old_tree/include" \
  "$here/bench/box_blur_timing.cpp" "$old_build/liblmv_kernels.a" -fopenmp -lpthread -o "$old_timing"

threads=$(nproc)
old_label="old ($(git -C "$old_tree" rev-parse --short HEAD 2>/dev/null || basename "$old_tree"))"
new_label="new ($(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo build))"
declare -A figures
cases=()
for size in 3000x2000 6000x4000; do
  for team in 1 "$threads"; do
    for iterations in 1 4; do cases+=("$size $iterations $team"); done
  done
done
lmv_stamp  # after the builds, so that its load average is that of the rounds
for round in $(seq "$rounds"); do
  for c in "${cases[@]}"; do
    read -r size iterations team <<<"$c"
    for which in old new; do
      program=$old_timing
      [ "$which" = new ] && program=$new_timing
      median=$("$program" "$size" 5 "$iterations" "$team" "$runs" "$gap" | cut -d' ' -f1)
      figures["$c $which"]+="$median "
    done
  done
done
echo "kernels starting $gap us after their calls"
echo
lowest_of() { tr ' ' '\n' <<<"$1" | grep . | sort -g | head -1; }
echo "| frame | iterations | threads | $old_label | $new_label | new / old |"
echo "|---|---:|---:|---:|---:|---:|"
for c in "${cases[@]}"; do
  read -r size iterations team <<<"$c"
  o=$(lowest_of "${figures["$c old"]}")
  n=$(lowest_of "${figures["$c new"]}")
  printf '| %s | %s | %s | %.2f ms | %.2f ms | %.2f |\n' "${size/x/ × }" "$iterations" "$team" "$o" "$n" \
    "$(awk -v a="$n" -v b="$o" 'BEGIN { print a / b }')"
done
