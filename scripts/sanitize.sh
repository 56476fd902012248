#!/usr/bin/env bash
# Sanitizer builds and their tests (both with Clang):
#   asan: AddressSanitizer + UndefinedBehaviorSanitizer over every C++ test, plus a short run
#         of each libFuzzer target from its committed seed corpus;
#   tsan: ThreadSanitizer over the C++ tests.
# Usage: scripts/sanitize.sh [asan] [tsan]   (default: both)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh" build tests
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(asan tsan)
jobs=$(nproc 2>/dev/null || echo 2)
for preset in "${presets[@]}"; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --parallel "$jobs"
  ctest --preset "$preset" --parallel "$jobs" --timeout 900
done
