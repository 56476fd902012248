#!/usr/bin/env bash
# Prepares Debian's arm64 JRE in a private folder, to run the Java tests under qemu-aarch64:
#   scripts/arm64-jre.sh ROOT
# Downloads the JRE's packages for arm64 and unpacks them into ROOT without installing anything system-wide. The packages'
# absolute symlinks are made relative, so that they resolve inside ROOT, and the JRE's two
# executables, java and jspawnhelper, become scripts that run them with `qemu-aarch64 -L ROOT`:
# without binfmt_misc the JVM could not start a child JVM otherwise. ROOT/java is then the
# arm64 java. Adds the arm64 architecture to dpkg for the download (package lists only).
set -euo pipefail
root_dir=$1
[ -x "$root_dir/java" ] && exit 0

packages=(openjdk-17-jre-headless zlib1g libc6 libgcc-s1 libstdc++6 gcc-12-base)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
  $sudo apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -qq "${packages[@]/%/:arm64}" 2>/dev/null) || {
  $sudo apt-get update -qq
  (cd "$work" && apt-get download -qq "${packages[@]/%/:arm64}")
}
rm -rf "$root_dir.partial"
mkdir -p "$root_dir.partial"
for deb in "$work"/*.deb; do
  dpkg-deb -x "$deb" "$root_dir.partial"
done
root=$(cd "$root_dir.partial" && pwd)

# Absolute links point into ROOT instead, as relative links.
find "$root" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
done

# The qemu-aarch64 wrappers refer to the final ROOT.
final=$(mkdir -p "$(dirname "$root_dir")" && cd "$(dirname "$root_dir")" && pwd)/$(basename "$root_dir")
jre=$(dirname "$(dirname "$(find "$root/usr/lib/jvm" -path '*/bin/java' -type f | head -1)")")
for program in "$jre/bin/java" "$jre/lib/jspawnhelper"; do
  mv "$program" "$program.aarch64"
  real=${program#"$root"}
  printf '#!/bin/sh\nexec qemu-aarch64 -L %s %s.aarch64 "$@"\n' "$final" "$final$real" >"$program"
  chmod +x "$program"
done
ln -s "${jre#"$root"/}/bin/java" "$root/java"
rm -rf "$root_dir"
mv "$root" "$final"
