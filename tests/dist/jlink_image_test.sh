#!/usr/bin/env bash
# Builds a jlink image from the release jar and the small application module in app/, and runs
# it: all four methods must give their known results, and the JVM must print nothing on standard
# error (no restricted-method or other warning). The image's launcher enables native access for
# the library's module, as an application's would. Then: the loader's DEBUG records in the image,
# which has no java.logging; the error for a platform that the jar does not carry; the module in
# the image's lib/ (copied there, or by jlink from a jmod's --libs, whose --legal-notices put the
# licence and notices under legal/), which is loaded in place with nothing extracted; and an image
# that leaves the other platforms' modules out (jlink --exclude-resources).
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

fail() { echo "FAILED: $*"; exit 1; }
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

# The image holds the jar's resources: the module came from there, extracted.
resource=$(sed -n "s|^loaded from .* (extracted from jrt:/$library/\(native/.*\))\$|\1|p" "$work/out.txt")
[ -n "$resource" ] || fail "the module was not extracted from the image's resource: $(grep '^loaded' "$work/out.txt")"

# Without java.logging the JDK's console logger shows the loader's DEBUG records once its level
# says so, on standard error; the first run above, without the property, printed nothing.
"$work/image/bin/java" --list-modules | grep -q "^java.logging" && fail "the image has java.logging"
rm -rf "$work/tmp-logged" && mkdir -p "$work/tmp-logged"
"$work/image/bin/java" -Djdk.system.logger.level=DEBUG -Djava.io.tmpdir="$work/tmp-logged" -m "$app/$app.Check" load \
  >"$work/out-logged.txt" 2>"$work/err-logged.txt"
grep -q "^DEBUG: loaded $work/tmp-logged/lmvnative-.* (extracted from jrt:/$library/native/" "$work/err-logged.txt" \
  || fail "no DEBUG record of the load: $(cat "$work/err-logged.txt")"
echo "jdk.system.logger.level=DEBUG: $(grep '^DEBUG: loaded' "$work/err-logged.txt")"

# A platform that the jar does not carry: the error names it and those that the image carries.
"$work/image/bin/java" -Dos.name="Mac OS X" -Dos.arch=aarch64 -m "$app/$app.Check" load >"$work/out-mac.txt" 2>&1
carried=$("$jdk/bin/jar" --list --file "$jar" | sed -n 's|^native/\([^/]*\)/[^/][^/]*$|\1|p' | sort -u)
grep -q "^error .*: no module for macos-aarch64 in jrt:/$library nor elsewhere: the runtime image carries modules for " \
  "$work/out-mac.txt" || fail "no module for macos-aarch64: $(cat "$work/out-mac.txt")"
for platform in $carried; do
  grep -q "carries modules for .*$platform" "$work/out-mac.txt" || fail "$platform is not named: $(cat "$work/out-mac.txt")"
done
echo "without a module for the platform: $(sed 's/\. Tried .*//' "$work/out-mac.txt")"

# The module in the image's own folder of native code (lib/; bin\ on Windows) is loaded there,
# version-checked, and nothing is extracted: first copied there after jlink, then put there by
# jlink itself from a jmod whose --libs holds it.
module_file=${resource##*/}
mkdir -p "$work/unpacked" "$work/libs"
(cd "$work/unpacked" && "$jdk/bin/jar" --extract --file "$jar" "$resource")
cp "$work/unpacked/$resource" "$work/image/lib/"
cp "$work/unpacked/$resource" "$work/libs/"
(cd "$work/unpacked" && "$jdk/bin/jar" --extract --file "$jar" META-INF/LICENSE META-INF/NOTICE META-INF/licenses)
"$jdk/bin/jmod" create --class-path "$jar" --libs "$work/libs" --legal-notices "$work/unpacked/META-INF" "$work/lmvnative.jmod"
"$jdk/bin/jlink" --module-path "$work/lmvnative.jmod:$work/classes" --add-modules "$app" --output "$work/image-jmod" \
  --add-options=" --enable-native-access=$library" --launcher "check=$app/$app.Check" \
  --strip-debug --no-man-pages --no-header-files
[ -f "$work/image-jmod/lib/$module_file" ] || fail "jlink did not put the jmod's library into lib/"
for notice in LICENSE NOTICE; do
  cmp -s "$work/unpacked/META-INF/$notice" "$work/image-jmod/legal/$library/$notice" \
    || fail "the image has no legal/$library/$notice from the jmod's --legal-notices"
done
[ -d "$work/image-jmod/legal/$library/licenses" ] || fail "the image has no legal/$library/licenses/"
echo "image-jmod: legal/$library/ holds $(ls "$work/image-jmod/legal/$library" | tr '\n' ' ')"
for image in image image-jmod; do
  rm -rf "$work/tmp-$image" && mkdir -p "$work/tmp-$image"
  "$work/$image/bin/java" -Djava.io.tmpdir="$work/tmp-$image" -m "$app/$app.Check" \
    >"$work/out-$image-lib.txt" 2>"$work/err-$image-lib.txt" || fail "$image with lib/$module_file: $(cat "$work/err-$image-lib.txt")"
  [ ! -s "$work/err-$image-lib.txt" ] || fail "$image with lib/$module_file printed: $(cat "$work/err-$image-lib.txt")"
  grep -q "^all four methods give the expected results$" "$work/out-$image-lib.txt" || fail "$image: $(cat "$work/out-$image-lib.txt")"
  expected="loaded from $(cd "$work/$image/lib" && pwd -P)/$module_file"
  grep -qx "$expected" "$work/out-$image-lib.txt" || fail "$image: not $expected: $(grep '^loaded' "$work/out-$image-lib.txt")"
  [ -z "$(ls -A "$work/tmp-$image")" ] || fail "$image extracted into $work/tmp-$image: $(ls -A "$work/tmp-$image")"
  echo "$image: $expected, nothing extracted"
done

# An image that keeps only this platform's module: --exclude-resources with a pattern that matches
# every other platform's folder. A fake module of one more platform in a copy of the jar makes sure
# there is something to leave out even where the release carries one platform only.
platform=${resource#native/}
platform=${platform%%/*}
mkdir -p "$work/extra/native/macos-aarch64"
echo "not a module" >"$work/extra/native/macos-aarch64/liblmvnative.dylib"
cp "$jar" "$work/several.jar"
"$jdk/bin/jar" --update --file "$work/several.jar" -C "$work/extra" native
"$jdk/bin/jlink" --module-path "$work/several.jar:$work/classes" --add-modules "$app" --output "$work/image-trim" \
  --add-options=" --enable-native-access=$library" --launcher "check=$app/$app.Check" \
  --exclude-resources="regex:/com\.quendrel\.lumivane\.lmvnative/native/(?!$platform/).*" \
  --strip-debug --no-man-pages --no-header-files
kept=$("$jdk/bin/jimage" list "$work/image-trim/lib/modules" | sed -n 's|^ *\(native/[^/]*\)/.*|\1|p' | sort -u | tr '\n' ' ')
[ "$kept" = "native/$platform " ] || fail "the trimmed image keeps '$kept', not native/$platform alone"
rm -rf "$work/tmp-trim" && mkdir -p "$work/tmp-trim"
"$work/image-trim/bin/java" -Djava.io.tmpdir="$work/tmp-trim" -m "$app/$app.Check" >"$work/out-trim.txt" 2>"$work/err-trim.txt" \
  || fail "the trimmed image: $(cat "$work/err-trim.txt")"
[ ! -s "$work/err-trim.txt" ] || fail "the trimmed image printed: $(cat "$work/err-trim.txt")"
grep -q "^all four methods give the expected results$" "$work/out-trim.txt" || fail "the trimmed image: $(cat "$work/out-trim.txt")"
echo "image-trim: keeps $kept; $(du -sh "$work/image-trim" | cut -f1) beside $(du -sh "$work/image" | cut -f1)"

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
