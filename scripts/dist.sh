#!/usr/bin/env bash
# The release: builds the module for every platform this machine builds (Linux x86-64 here,
# Windows x86-64 and Linux arm64 with the cross compilers) and writes into dist/ of the build
# folder (build/dist/, or $LMV_BUILD_DIR/dist/):
#   lmvnative-VERSION.jar           the library module with native/<platform>/ of each platform
#   lmvnative-VERSION.pom           its POM (also inside the jar, under META-INF/maven/)
#   lmvnative-VERSION-sources.jar, lmvnative-VERSION-javadoc.jar
#   lmv-VERSION.jar                 the tool; it finds the library jar beside it
# and whatever else the build adds to its target lmv_dist. The cross builds are those of
# scripts/cross.sh (build-<target>/, or under $LMV_CROSS_BUILD_ROOT): an existing one is reused
# as it is, a new one is configured without its tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LMV_BUILD_DIR:-$root/build}
builds=${LMV_CROSS_BUILD_ROOT:-$root}
"$root/scripts/setup.sh" build cross

platform_jars=()
for target in windows-x86_64 linux-aarch64; do
  case "$target" in
    windows-x86_64) toolchain=x86_64-w64-mingw32-posix ;;
    linux-aarch64) toolchain=aarch64-linux-gnu ;;
  esac
  cross="$builds/build-$target"
  if [ ! -f "$cross/CMakeCache.txt" ]; then
    mkdir -p "$cross"
    cmake -S "$root" -B "$cross" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLMV_WARNINGS_AS_ERRORS=ON \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$toolchain.cmake" -DLMV_BUILD_TESTS=OFF \
      >"$cross/configure.log" 2>&1 || { cat "$cross/configure.log"; exit 1; }
  fi
  cmake --build "$cross" --target lmvnative_jar lmv_jar >/dev/null
  platform_jars+=("$cross/java/lmvnative.jar")
done

configure=(-DLMV_DIST_PLATFORM_JARS="$(IFS=';'; echo "${platform_jars[*]}")")
if [ ! -f "$build/CMakeCache.txt" ]; then
  configure+=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DLMV_WARNINGS_AS_ERRORS=ON -DLMV_BUILD_TESTS=OFF)
fi
cmake -S "$root" -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" --target lmv_dist
echo "dist: $build/dist"
ls -l "$build/dist"
