#!/usr/bin/env bash
# The main job: installs a compiler, CMake and a JDK if missing, builds the library and the tool
# (a new build folder without the tests), then runs `lmv demo` on its built-in scene: the four methods
# of the library, each result with previews in build/demo/, and a table of each call's time.
# Arguments go to `lmv demo` (a PGM frame to use instead of the scene, --out DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LMV_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" --minimal >/dev/null
case " $* " in
  *" --out "* | *" --out="*) ;;
  *) set -- "$@" --out "$build/demo" ;;
esac
LMV_BUILD_DIR=$build exec "$root/lmv" demo "$@"
