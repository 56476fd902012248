#!/usr/bin/env bash
# Installs the Debian packages that a kind of work needs, if any is missing. Idempotent: a
# machine that has everything installs nothing.
# Usage: scripts/setup.sh [GROUP...]   (default: build)
#   build     the library and its jars: a compiler, CMake with ninja, a JDK
#   tests     the native tests, sanitizer builds and benchmarks (GoogleTest, JUnit 5, Clang, spin, ...),
#             and Maven with its plugins and Gradle for the release's build-tool tests,
#             and ImageJ, the JDK's AWT and a virtual display for the ImageJ plugin's tests, and
#             qemu-user, under which the native tests run once more on emulated processors
#   cross     the cross compilers for the other platforms of the release
#   emulators what the cross builds' tests and the arm64 JVM run under (wine64, qemu-user)
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build)

packages=()
for group in "${groups[@]}"; do
  case "$group" in
    build) packages+=(cmake ninja-build g++ openjdk-17-jdk-headless) ;;
    tests) packages+=(clang libclang-rt-14-dev libgtest-dev libbenchmark-dev junit5 binutils spin
                      libraw-bin rawtran-doc imagej openjdk-17-jre xvfb xauth
                      maven libmaven-install-plugin-java libmaven-resources-plugin-java
                      libmaven-compiler-plugin-java libsurefire-java libmaven-jar-plugin-java
                      libmaven-dependency-plugin-java gradle qemu-user) ;;
    cross) packages+=(g++-mingw-w64-x86-64-posix g++-aarch64-linux-gnu libc6-dev-arm64-cross) ;;
    emulators) packages+=(wine64 qemu-user googletest) ;;
    *) echo "setup.sh: unknown group $group (build, tests, cross, emulators)" >&2; exit 2 ;;
  esac
done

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
