#!/usr/bin/env bash
# Builds everything and runs every test: the cross builds and their C++ tests (Windows x86-64
# under wine64, Linux arm64 under qemu-aarch64), the release (scripts/dist.sh), then C++
# (GoogleTest), the module's export check, the Java tests through a real JVM under -Xcheck:jni
# (also on Debian's arm64 JRE under qemu-aarch64, from the release jar), the jlink image of the
# release jar, and the sanitizer builds (AddressSanitizer with UndefinedBehaviorSanitizer and
# short fuzz runs; ThreadSanitizer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LMV_BUILD_DIR:-$root/build}
builds=${LMV_CROSS_BUILD_ROOT:-$root}
"$root/scripts/setup.sh" build tests cross emulators
"$root/scripts/build.sh"
"$root/scripts/cross.sh"
"$root/scripts/dist.sh"
"$root/scripts/arm64-jre.sh" "$build/arm64-jre"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900
"$root/scripts/sanitize.sh"
