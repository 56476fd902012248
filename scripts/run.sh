#!/usr/bin/env bash
# The main job: builds everything, then aligns two frames through the Java API and prints the
# shift and the time of the call.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LMV_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" >/dev/null
java -Djava.library.path="$build/native" -cp "$build/java/lmvnative.jar:$build/java/lmvnative-app.jar" \
  com.quendrel.lumivane.AlignDemo "$@"
