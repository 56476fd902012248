#!/usr/bin/env bash
# Configures and builds everything (module, jar, tests, benchmarks) into build/ (or $LMV_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LMV_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLMV_WARNINGS_AS_ERRORS=ON "$@"
cmake --build "$build" --parallel
