#!/usr/bin/env bash
# Takes the screenshots of docs/imagej.md: ImageJ under a virtual display with the plugin jar
# installed, the real camera frame open (unprocessed_raw -T of rawtran-doc's raw file), and the
# dialog of each Lmv command over it (Lmv Align Stack over a stack of two copies of the frame).
# Needs the build (./scripts/build.sh).
#   scripts/imagej-screenshot.sh [FOLDER]   writes FOLDER/imagej-*-dialog.png (FOLDER: docs/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LMV_BUILD_DIR:-$root/build}
plugin=$(ls "$build"/dist/lmvnative_ij-*.jar)
driver=$build/tests/imagej/lmvnative-imagej-driver.jar
out=${1:-$root/docs}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ij/plugins" "$work/home" "$out"
cp "$plugin" "$work/ij/plugins/"
cp /usr/share/doc/rawtran/IMG_5952.CR2 "$work/"
(cd "$work" && unprocessed_raw -T IMG_5952.CR2 >/dev/null)
cat > "$work/frame.ijm" <<MACRO
open("$work/IMG_5952.CR2.tiff");
run("Enhance Contrast", "saturated=0.35");
MACRO
cat > "$work/stack.ijm" <<MACRO
open("$work/IMG_5952.CR2.tiff");
run("Duplicate...", "title=second");
run("Images to Stack", "name=burst title=[] use");
run("Enhance Contrast", "saturated=0.35");
MACRO

# One ImageJ for each dialog: command, macro that opens its image, file name.
shoot() {
  timeout -k 10 120 xvfb-run -a -s "-screen 0 1400x1000x24" \
    java -Duser.home="$work/home" -Dplugins.dir="$work/ij" -cp /usr/share/java/ij.jar:"$driver" \
    com.quendrel.lumivane.imagej.driver.ImageJDriver screenshot "$work/$2.ijm" "$1" "$out/$3"
  echo "wrote $out/$3"
}
shoot "Lmv Box Blur..." frame imagej-blur-dialog.png
shoot "Lmv Bilateral Denoise..." frame imagej-denoise-dialog.png
shoot "Lmv Anisotropic Diffusion..." frame imagej-diffusion-dialog.png
shoot "Lmv Align Stack..." stack imagej-align-dialog.png
