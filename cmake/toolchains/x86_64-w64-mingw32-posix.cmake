# Windows x86-64 with Debian's MinGW-w64 toolchain, posix threads variant (the one whose C++
# runtime has threads, on winpthreads): g++-mingw-w64-x86-64-posix. Tests run under wine64 (see wine-run.sh).
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32-posix.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LMV_TARGET_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LMV_TARGET_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LMV_TARGET_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LMV_TARGET_TRIPLE}-windres)
set(CMAKE_AR ${LMV_TARGET_TRIPLE}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${LMV_TARGET_TRIPLE}-ranlib CACHE FILEPATH "ranlib")
set(CMAKE_NM ${LMV_TARGET_TRIPLE}-nm CACHE FILEPATH "nm")
set(CMAKE_OBJDUMP ${LMV_TARGET_TRIPLE}-objdump CACHE FILEPATH "objdump")

# Libraries and headers of the target only; programs (javac, the emulator) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LMV_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
