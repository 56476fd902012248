#!/usr/bin/env bash
# Takes docs/imagej-denoise-dialog.png: ImageJ under a virtual display with the plugin jar
# installed, the real camera frame open (unprocessed_raw -T of rawtran-doc's raw file), and the
# dialog of Lmv Bilateral Denoise over it. Needs the build (./scripts/build.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LMV_BUILD_DIR:-$root/build}
plugin=$(ls "$build"/dist/lmvnative_ij-*.jar)
driver=$build/tests/imagej/lmvnative-imagej-driver.jar
out=${1:-$root/docs/imagej-denoise-dialog.png}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ij/plugins" "$work/home"
cp "$plugin" "$work/ij/plugins/"
cp /usr/share/doc/rawtran/IMG_5952.CR2 "$work/"
(cd "$work" && unprocessed_raw -T IMG_5952.CR2 >/dev/null)
cat > "$work/open.ijm" <<MACRO
open("$work/IMG_5952.CR2.tiff");
run("Enhance Contrast", "saturated=0.35");
MACRO
mkdir -p "$(dirname "$out")"
timeout -k 10 120 xvfb-run -a -s "-screen 0 1400x1000x24" \
  java -Duser.home="$work/home" -Dplugins.dir="$work/ij" -cp /usr/share/java/ij.jar:"$driver" \
  com.quendrel.lumivane.imagej.driver.ImageJDriver screenshot "$work/open.ijm" "Lmv Bilateral Denoise" "$out"
echo "wrote $out"
