#!/usr/bin/env bash
# The Maven steps of docs/release.md on Debian, offline, with Debian's Maven and plugins: installs
# the release (jar, POM, sources and javadoc jars) into a private local repository, builds the small
# application of maven/ (app/'s Check, which calls the four methods and compares their results)
# against com.quendrel.lumivane:lmvnative, runs it on the class path that Maven resolves, and asks
# Maven for the sources and javadoc jars as an IDE does; Maven may print no warning.
# Usage: maven_consumer_test.sh JDK_HOME DIST_DIR VERSION WORK_DIR
set -euo pipefail
jdk=$1 dist=$2 version=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v mvn >/dev/null; then
  echo "FAILED: no mvn here; scripts/setup.sh tests installs Maven and the plugins the steps use"
  exit 1
fi
export JAVA_HOME=$jdk
rm -rf "$work"
app=$work/app
mkdir -p "$app/src/main/java/com/quendrel/lumivane/check"
cp "$here/maven/pom.xml" "$app/"
cp "$here/app/com/quendrel/lumivane/check/Check.java" "$app/src/main/java/com/quendrel/lumivane/check/"

# The commands of docs/release.md, with its settings file and a repository of this test's own in
# place of ~/.m2/. Maven's log goes to a file, shown when a step fails.
step=0
maven() {
  step=$((step + 1))
  local log=$work/mvn-$step.log
  if ! mvn -B -s "$here/maven/settings.xml" -Dmaven.repo.local="$work/repository" "$@" >"$log" 2>&1; then
    echo "FAILED: mvn $*"
    cat "$log"
    exit 1
  fi
}

maven org.apache.maven.plugins:maven-install-plugin:3.1.0:install-file \
  -Dfile="$dist/lmvnative-$version.jar" -DpomFile="$dist/lmvnative-$version.pom" \
  -Dsources="$dist/lmvnative-$version-sources.jar" -Djavadoc="$dist/lmvnative-$version-javadoc.jar"
cd "$app"
maven -Dlmvnative.version="$version" package
dependency=org.apache.maven.plugins:maven-dependency-plugin:3.5.0
maven -Dlmvnative.version="$version" $dependency:build-classpath -Dmdep.outputFile="$work/classpath.txt"
maven -Dlmvnative.version="$version" $dependency:sources -DoutputFile="$work/sources.txt"
maven -Dlmvnative.version="$version" $dependency:resolve -Dclassifier=javadoc -DoutputFile="$work/javadoc.txt"
# The plugins named in full, Maven looks for no default plugin that Debian does not package.
if grep -l "^\[WARNING\]" "$work"/mvn-*.log; then
  echo "FAILED: Maven warned:"
  grep -h "^\[WARNING\]" "$work"/mvn-*.log
  exit 1
fi

installed=$work/repository/com/quendrel/lumivane/lmvnative/$version
grep -qx "$installed/lmvnative-$version.jar" <(tr ':' '\n' <"$work/classpath.txt") \
  || { echo "FAILED: the class path is not the installed jar: $(cat "$work/classpath.txt")"; exit 1; }
status=0
"$jdk/bin/java" -cp "target/lmvnative-check-1.0.jar:$(cat "$work/classpath.txt")" com.quendrel.lumivane.check.Check \
  >"$work/out.txt" 2>&1 || status=$?
cat "$work/out.txt"
if [ "$status" -ne 0 ] || ! grep -q "^all four methods give the expected results$" "$work/out.txt"; then
  echo "FAILED: the application exited with $status"
  exit 1
fi

# The listing names each artifact resolved; an artifact whose jar is missing is listed as not
# resolved, and the goal still succeeds.
for kind in sources javadoc; do
  if ! grep -q "com.quendrel.lumivane:lmvnative:jar:$kind:$version" "$work/$kind.txt"; then
    echo "FAILED: Maven resolved no $kind jar of lmvnative:"
    cat "$work/$kind.txt"
    exit 1
  fi
done
"$jdk/bin/jar" --list --file "$installed/lmvnative-$version-sources.jar" | grep -qx "com/quendrel/lumivane/LmvNativeMethods.java" \
  || { echo "FAILED: the sources jar has no LmvNativeMethods.java"; exit 1; }
"$jdk/bin/jar" --list --file "$installed/lmvnative-$version-javadoc.jar" | grep -qx "index.html" \
  || { echo "FAILED: the javadoc jar has no index.html"; exit 1; }
echo "$(mvn -B -v 2>/dev/null | grep -o "Apache Maven [0-9.]*") offline: installed, built, ran, sources and javadoc resolved"
