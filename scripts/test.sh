#!/usr/bin/env bash
# Builds everything and runs every test: C++ (GoogleTest), the module's export check, the Java
# tests through a real JVM under -Xcheck:jni, then the sanitizer builds (AddressSanitizer with
# UndefinedBehaviorSanitizer and short fuzz runs; ThreadSanitizer), then the cross builds and
# their C++ tests (Windows x86-64 under wine64, Linux arm64 under qemu-aarch64).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LMV_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --timeout 900
"$root/scripts/sanitize.sh"
"$root/scripts/cross.sh"
