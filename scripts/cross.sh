#!/usr/bin/env bash
# Cross builds of the module and the C++ tests, run through an emulator:
#   windows-x86_64  MinGW-w64 (posix threads), tests under wine64
#   linux-aarch64   g++-aarch64-linux-gnu, tests under qemu-aarch64
# Usage: scripts/cross.sh [TARGET...]  (default: both). Build folders: build-<target>/, or
# under $LMV_CROSS_BUILD_ROOT. Each target's ctest runs the C++ test programs (kernels against
# their scalar references, worked examples, the JNI layer through the fake JNIEnv) and checks
# the module's export and import tables.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=${LMV_CROSS_BUILD_ROOT:-$root}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=(windows-x86_64 linux-aarch64); fi

"$root/scripts/setup.sh" build cross emulators
jobs=$(nproc 2>/dev/null || echo 2)

for target in "${targets[@]}"; do
  case "$target" in
    windows-x86_64) toolchain=x86_64-w64-mingw32-posix ;;
    linux-aarch64) toolchain=aarch64-linux-gnu ;;
    *) echo "unknown target $target (windows-x86_64, linux-aarch64)" >&2; exit 2 ;;
  esac
  build="$builds/build-$target"
  echo "== $target: $build"
  mkdir -p "$build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLMV_WARNINGS_AS_ERRORS=ON -DLMV_BUILD_TESTS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$toolchain.cmake" >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }
  cmake --build "$build" --parallel "$jobs"

  if [ "$target" = windows-x86_64 ]; then
    # A prefix of this build's own, created before the tests start.
    export WINEPREFIX="$build/wine"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$root/cmake/toolchains/wine-run.sh" wineboot --init >"$build/wineboot.log" 2>&1 \
        || { cat "$build/wineboot.log"; exit 1; }
    fi
    # One wineserver and one set of wine's background services for all the tests, started
    # here with their output elsewhere. Otherwise the first test program would start them,
    # they would hold its output open, and CTest would wait for them to end.
    "$root/cmake/toolchains/wine-run.sh" --server -k >/dev/null 2>&1 || true  # e.g. wineboot's
    "$root/cmake/toolchains/wine-run.sh" --server -w
    "$root/cmake/toolchains/wine-run.sh" --server -p </dev/null >/dev/null 2>&1
    "$root/cmake/toolchains/wine-run.sh" cmd /c exit </dev/null >/dev/null 2>&1
  fi

  # Each test program divides its work among all processors already: one program at a time.
  status=0
  ctest --test-dir "$build" --output-on-failure --timeout 1800 || status=$?
  grep -h "kernels dispatched to" "$build/Testing/Temporary/LastTest.log" | sed "s/^/$target: /" || true
  if [ "$target" = windows-x86_64 ]; then
    "$root/cmake/toolchains/wine-run.sh" --server -k || true
    unset WINEPREFIX
  fi
  [ "$status" -eq 0 ] || { echo "== $target: tests failed" >&2; exit "$status"; }
done
