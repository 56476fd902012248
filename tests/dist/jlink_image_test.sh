#!/usr/bin/env bash
# Builds a jlink image from the release jar and the small application module in app/, and runs
# it: all four methods must give their known results, and the JVM must print nothing on standard
# error (no restricted-method or other warning). The image's launcher enables native access for
# the library's module, as an application's would.
# Usage: jlink_image_test.sh JDK_HOME LIBRARY_JAR WORK_DIR   (exit 77: no such JDK here)
set -euo pipefail
jdk=$1 jar=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$jdk/bin/jlink" ]; then
  echo "skipped: no JDK with jlink at '$jdk'"
  exit 77
fi
library=com.quendrel.lumivane.lmvnative
app=com.quendrel.lumivane.check
rm -rf "$work"
mkdir -p "$work/classes"
"$jdk/bin/javac" -Xlint:all -Werror --module-path "$jar" -d "$work/classes" \
  "$here/app/module-info.java" "$here/app/com/quendrel/lumivane/check/Check.java"
"$jdk/bin/jlink" --module-path "$jar:$work/classes" --add-modules "$app" --output "$work/image" \
  --add-options=" --enable-native-access=$library" --launcher "check=$app/$app.Check" \
  --strip-debug --no-man-pages --no-header-files

status=0
"$work/image/bin/check" >"$work/out.txt" 2>"$work/err.txt" || status=$?
cat "$work/out.txt"
if [ "$status" -ne 0 ] || [ -s "$work/err.txt" ]; then
  echo "FAILED: the image exited with $status; standard error:"
  cat "$work/err.txt"
  exit 1
fi
grep -q "^all four methods give the expected results$" "$work/out.txt"
echo "$("$jdk/bin/java" -version 2>&1 | head -1): image $(du -sh "$work/image" | cut -f1), no warning"

# Without the option, a JDK that restricts native access warns: the check above would see it.
# The image's Java release: its class file version less 44 (Java 17 reads version 61).
class_version=$("$work/image/bin/java" -XshowSettings:properties -version 2>&1 | sed -n 's/^ *java.class.version = //p')
feature=$(( ${class_version%%.*} - 44 ))
if [ "$feature" -ge 24 ]; then
  "$jdk/bin/java" --module-path "$jar:$work/classes" -m "$app/$app.Check" >/dev/null 2>"$work/err-plain.txt"
  grep -q "restricted method" "$work/err-plain.txt" \
    || { echo "FAILED: JDK $feature without --enable-native-access printed no warning"; exit 1; }
  echo "without --enable-native-access JDK $feature warns: $(head -1 "$work/err-plain.txt")"
fi
