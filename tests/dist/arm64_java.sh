#!/usr/bin/env bash
# Runs the arm64 java that scripts/arm64-jre.sh prepared in ROOT (under qemu-aarch64), or
# reports the test skipped (exit 77) where there is none.
# Usage: arm64_java.sh ROOT JAVA_ARGUMENTS...
set -euo pipefail
root=$1
shift
if [ ! -x "$root/java" ]; then
  echo "skipped: no arm64 JRE at $root (scripts/arm64-jre.sh prepares one)"
  exit 77
fi
exec "$root/java" "$@"
