#!/usr/bin/env bash
# What the release's jars carry besides code, and the state of the modules in them:
#   - every jar (library, sources, javadoc, tool, ImageJ plugin if built): META-INF/LICENSE, the
#     project's LICENSE byte for byte;
#   - the library and plugin jars: META-INF/NOTICE and META-INF/licenses/, NOTICE and licenses/
#     byte for byte; NOTICE names each licence text, and each text is named;
#   - the javadoc jar: its META-INF/NOTICE, and legal/ with the notices of the scripts it has;
#   - each native module of the library jar: no symbol table and no debug section;
#   - the POM, beside the jar and inside it: name, description, licence, developers.
# Usage: release_jars_test.sh JDK_HOME DIST_DIR VERSION SOURCE_DIR OBJDUMP WORK_DIR
set -euo pipefail
jdk=$1 dist=$2 version=$3 source=$4 objdump=$5 work=$6
jar=$jdk/bin/jar
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

library=lmvnative-$version.jar
jars=("$library" "lmvnative-$version-sources.jar" "lmvnative-$version-javadoc.jar" "lmv-$version.jar")
with_notice=("$library")
if [ -f "$dist/lmvnative_ij-$version.jar" ]; then
  jars+=("lmvnative_ij-$version.jar")
  with_notice+=("lmvnative_ij-$version.jar")
fi
for name in "${jars[@]}"; do
  mkdir -p "$work/$name"
  (cd "$work/$name" && "$jar" --extract --file "$dist/$name")
  cmp -s "$source/LICENSE" "$work/$name/META-INF/LICENSE" || fail "$name: META-INF/LICENSE is not LICENSE"
done

for name in "${with_notice[@]}"; do
  meta=$work/$name/META-INF
  cmp -s "$source/NOTICE" "$meta/NOTICE" || fail "$name: META-INF/NOTICE is not NOTICE"
  diff -r "$source/licenses" "$meta/licenses" >/dev/null || fail "$name: META-INF/licenses/ differs from licenses/"
done
for text in "$source"/licenses/*; do
  grep -q "licenses/$(basename "$text")" "$source/NOTICE" || fail "NOTICE does not name licenses/$(basename "$text")"
done
for named in $(grep -o 'licenses/[A-Za-z0-9.-]*\.txt' "$source/NOTICE" | sort -u); do
  [ -f "$source/$named" ] || fail "NOTICE names $named, which does not exist"
done

javadoc=$work/lmvnative-$version-javadoc.jar
cmp -s "$source/java/javadoc-NOTICE" "$javadoc/META-INF/NOTICE" || fail "the javadoc jar's META-INF/NOTICE is not java/javadoc-NOTICE"
if compgen -G "$javadoc/script-dir/jquery*" >/dev/null; then
  [ -f "$javadoc/legal/jquery.md" ] || fail "the javadoc jar has jQuery but no legal/jquery.md"
fi

modules=0
for module in "$work/$library"/native/*/*; do
  modules=$((modules + 1))
  where=${module#"$work/$library/"}
  sections=$("$objdump" -h "$module") || { fail "$objdump cannot read $where"; continue; }
  if grep -q " \.debug" <<<"$sections"; then
    fail "$where has debug sections: $(grep -o '\.debug[a-z_]*' <<<"$sections" | tr '\n' ' ')"
  fi
  "$objdump" -t "$module" 2>&1 | grep -q "no symbols" || fail "$where has a symbol table"
  echo "$where: $(wc -c <"$module") bytes, stripped"
done
[ "$modules" -gt 0 ] || fail "$library has no native module"

pom=$dist/lmvnative-$version.pom
cmp -s "$pom" "$work/$library/META-INF/maven/com.quendrel.lumivane/lmvnative/pom.xml" \
  || fail "the POM inside $library is not the one beside it"
for element in "<name>lmvnative</name>" "<description>" "<name>Apache-2.0</name>" \
               "<url>https://www.apache.org/licenses/LICENSE-2.0.txt</url>" "<developers>" \
               "<name>The lmvnative developers</name>"; do
  grep -qF "$element" "$pom" || fail "the POM has no $element"
done

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "${#jars[@]} jars carry LICENSE, ${#with_notice[@]} NOTICE and the licence texts; $modules modules stripped"
