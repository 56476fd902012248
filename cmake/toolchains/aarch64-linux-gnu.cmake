# Linux arm64 with Debian's cross compiler g++-aarch64-linux-gnu and the libc6-dev-arm64-cross
# sysroot. Tests run under qemu-aarch64 with that sysroot.
#
#   cmake -S . -B build-arm64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(LMV_TARGET_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${LMV_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LMV_TARGET_TRIPLE}-g++)
set(CMAKE_AR ${LMV_TARGET_TRIPLE}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${LMV_TARGET_TRIPLE}-ranlib CACHE FILEPATH "ranlib")
set(CMAKE_NM ${LMV_TARGET_TRIPLE}-nm CACHE FILEPATH "nm")
set(CMAKE_OBJDUMP ${LMV_TARGET_TRIPLE}-objdump CACHE FILEPATH "objdump")

set(LMV_SYSROOT /usr/${LMV_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${LMV_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${LMV_SYSROOT})
