#!/usr/bin/env bash
# The release's tool jar, lmv-VERSION.jar, as a user copies it: alone, it says in one line of
# standard error that lmvnative-VERSION.jar must lie beside it (no stack trace) and exits with 1;
# beside the library jar, `--version` names both versions and where the library came from, and a
# command computes.
# Usage: tool_jar_test.sh JDK_HOME DIST_DIR VERSION WORK_DIR
set -euo pipefail
jdk=$1 dist=$2 version=$3 work=$4
java=$jdk/bin/java
tool=lmv-$version.jar
library=lmvnative-$version.jar
rm -rf "$work"
mkdir -p "$work/alone" "$work/beside"
cp "$dist/$tool" "$work/alone/"
cp "$dist/$tool" "$dist/$library" "$work/beside/"
# A 4 x 2 frame of 16-bit samples, most significant byte first.
printf 'P5\n4 2\n65535\n\0\1\0\2\0\3\0\4\0\5\0\6\0\7\0\10' >"$work/frame.pgm"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# run FOLDER EXPECTED_STATUS ARGS...: runs the tool from FOLDER, leaves out.txt and err.txt.
run() {
  local folder=$1 expected=$2
  shift 2
  local status=0
  (cd "$work/$folder" && "$java" -jar "$tool" "$@") >"$work/out.txt" 2>"$work/err.txt" || status=$?
  if [ "$status" -ne "$expected" ]; then
    fail "lmv $* in $folder/ exited with $status, expected $expected; standard error: $(cat "$work/err.txt")"
  fi
}

missing="lmv: $library must lie beside $tool (in $work/alone); it is not there"
for args in "blur $work/frame.pgm $work/out.pgm" "align $work/frame.pgm $work/frame.pgm" "--version"; do
  # shellcheck disable=SC2086  # each case is a list of arguments
  run alone 1 $args
  if [ "$(cat "$work/err.txt")" != "$missing" ]; then
    fail "lmv $args alone: standard error is not the one line '$missing':"
    cat "$work/err.txt"
  fi
done
[ "$(cat "$work/out.txt")" = "lmv $version" ] || fail "lmv --version alone printed '$(cat "$work/out.txt")'"
[ ! -e "$work/out.pgm" ] || fail "lmv blur alone wrote its output"
run alone 0 --help
grep -q "^usage: lmv COMMAND" "$work/out.txt" || fail "lmv --help alone printed no usage"

platform=linux-$(uname -m)
run beside 0 --version
expected="lmv $version
lmvnative $version ($work/beside/$library), module for $platform: native/$platform/liblmvnative.so"
[ "$(cat "$work/out.txt")" = "$expected" ] || fail "lmv --version printed:
$(cat "$work/out.txt")
expected:
$expected"
[ ! -s "$work/err.txt" ] || fail "lmv --version wrote to standard error: $(cat "$work/err.txt")"
versions=$(tr '\n' ' ' <"$work/out.txt")
run beside 0 blur "$work/frame.pgm" "$work/out.pgm" --kernel 1x1
cmp -s "$work/frame.pgm" "$work/out.pgm" || fail "lmv blur --kernel 1x1 beside the library did not copy the frame"

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "the tool alone names the jar it needs; beside it: $versions"
