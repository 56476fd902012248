#!/usr/bin/env bash
# Configures and builds everything (module, jars, tests, benchmarks) into build/ (or
# $LMV_BUILD_DIR), after installing what that needs. Further arguments go to CMake.
#   scripts/build.sh --minimal   only what the library, its jars and the tool need: a compiler,
#                                CMake and a JDK; a new build folder is configured without the
#                                tests, an existing one keeps its settings
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LMV_BUILD_DIR:-$root/build}
if [ "${1:-}" = --minimal ]; then
  shift
  "$root/scripts/setup.sh" build
  if [ ! -f "$build/CMakeCache.txt" ]; then set -- -DLMV_BUILD_TESTS=OFF "$@"; fi
else
  "$root/scripts/setup.sh" build tests
  set -- -DLMV_BUILD_TESTS=ON "$@"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLMV_WARNINGS_AS_ERRORS=ON "$@"
cmake --build "$build" --parallel
