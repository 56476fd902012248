#!/usr/bin/env bash
# The Gradle steps of docs/release.md, offline, with Debian's Gradle: installs the release into a
# private local Maven repository as the Maven steps do, builds and runs the application of gradle/
# (app/'s Check, which calls the four methods and compares their results) with the library from
# mavenLocal(), and asks Gradle for the library's sources and javadoc jars.
# Usage: gradle_consumer_test.sh JDK_HOME DIST_DIR VERSION WORK_DIR
set -euo pipefail
jdk=$1 dist=$2 version=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
for tool in mvn gradle; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAILED: no $tool here; scripts/setup.sh tests installs it"
    exit 1
  fi
done
export JAVA_HOME=$jdk
rm -rf "$work"
app=$work/app
mkdir -p "$app/src/main/java/com/quendrel/lumivane/check"
cp "$here/gradle/build.gradle" "$here/gradle/settings.gradle" "$here/gradle/gradle.properties" "$app/"
cp "$here/app/com/quendrel/lumivane/check/Check.java" "$app/src/main/java/com/quendrel/lumivane/check/"
repository=$work/repository

if ! mvn -B -s "$here/maven/settings.xml" -Dmaven.repo.local="$repository" \
     org.apache.maven.plugins:maven-install-plugin:3.1.0:install-file \
     -Dfile="$dist/lmvnative-$version.jar" -DpomFile="$dist/lmvnative-$version.pom" \
     -Dsources="$dist/lmvnative-$version-sources.jar" -Djavadoc="$dist/lmvnative-$version-javadoc.jar" \
     >"$work/install.log" 2>&1; then
  echo "FAILED: the release did not install"
  cat "$work/install.log"
  exit 1
fi

# Gradle's own caches in the work folder; mavenLocal() is the repository above.
cd "$app"
status=0
gradle --offline --no-daemon --quiet --gradle-user-home "$work/gradle-home" -Dmaven.repo.local="$repository" \
  -PlmvnativeVersion="$version" run lmvnativeSourcesAndJavadoc >"$work/out.txt" 2>&1 || status=$?
cat "$work/out.txt"
if [ "$status" -ne 0 ] || ! grep -q "^all four methods give the expected results$" "$work/out.txt"; then
  echo "FAILED: gradle run exited with $status"
  exit 1
fi
installed=$repository/com/quendrel/lumivane/lmvnative/$version
for kind in sources javadoc; do
  grep -q "^$kind com.quendrel.lumivane:lmvnative:$version: $installed/lmvnative-$version-$kind.jar$" "$work/out.txt" \
    || { echo "FAILED: Gradle found no $kind jar of lmvnative"; exit 1; }
done
echo "$(gradle --version 2>/dev/null | grep '^Gradle ') offline: built, ran, sources and javadoc found"
