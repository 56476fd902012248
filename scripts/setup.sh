#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing. Idempotent:
# a machine that has everything installs nothing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libomp-dev libclang-rt-14-dev
  libgtest-dev libbenchmark-dev
  openjdk-17-jdk-headless junit5
  binutils
  libraw-bin rawtran-doc
  # cross builds (scripts/cross.sh): Windows x86-64 under wine64, Linux arm64 under qemu
  g++-mingw-w64-x86-64-posix wine64
  g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user
  googletest
)
# The tests of the ImageJ plugin: ImageJ (its ij.jar also compiles the plugin) under a virtual display.
test_packages=(
  imagej xvfb xauth
)
packages+=("${test_packages[@]}")

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
