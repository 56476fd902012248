# Cross builds (a toolchain file from cmake/toolchains/): the per-platform jar, and the C++ test
# programs run through the target's emulator.
#
# The module goes into a jar beside the Java classes under native/<os>-<arch>/. The C and C++
# runtimes (and on Windows the threads library) are linked into the module and the test
# programs statically, so that the module needs nothing beyond the system's own libraries.

if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The imports that lmvnative.dll may have: Windows itself.
  set(LMV_ALLOWED_MODULE_IMPORTS KERNEL32.dll msvcrt.dll)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(LMV_ALLOWED_MODULE_IMPORTS libc.so.6 libm.so.6 libgcc_s.so.1 libpthread.so.0)
endif()

# Links a program or module of the target with the C and C++ runtimes (and on Windows the
# threads library of libstdc++) inside it, so that it needs the same DLLs as the module.
function(lmv_link_runtimes_statically target)
  if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()

# One CTest per test program, run through the emulator of the toolchain file. Each start of
# wine costs a noticeable fraction of a second, so the program runs all its cases at once and
# reports each failing one itself.
function(lmv_add_cross_test target)
  lmv_link_runtimes_statically(${target})
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES LABELS "cpp;cross" TIMEOUT 1800)
  if(WIN32)
    # wine looks up DLLs on WINEPATH: the folder that ships with the module.
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "WINEPATH=$<TARGET_FILE_DIR:lmvnative>")
  else()
    # The tests that qemu-user cannot run (a fork of a process with threads) skip themselves.
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "LMV_TEST_EMULATOR=qemu-user")
  endif()
endfunction()

# Packs lmvnative.jar as a native build does (java/assemble_jar.cmake): the library classes, and
# at native/<platform>/ the module, which needs no library beside it; and lmv.jar, the tool,
# beside it. The module is linked with its map, and stripped, as the native build's is
# (lmv_ship_module): the release reads the map from link/lmvnative.map of this build.
function(lmv_package_module)
  lmv_ship_module(lmvnative)
  get_target_property(classes_jar lmvnative_java JAR_FILE)
  set(jar ${PROJECT_BINARY_DIR}/java/lmvnative.jar)
  add_custom_command(OUTPUT ${jar}
    COMMAND ${CMAKE_COMMAND}
            -DJAR_TOOL=${Java_JAR_EXECUTABLE}
            -DOUTPUT=${jar}
            -DSTAGE=${PROJECT_BINARY_DIR}/java/jar-stage
            -DJARS=${classes_jar}
            "-DMODULE=$<TARGET_FILE:lmvnative>"
            -DRESOURCE_DIR=native/${LMV_PLATFORM}
            -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/java/assemble_jar.cmake
    DEPENDS lmvnative lmvnative_java ${classes_jar} ${PROJECT_SOURCE_DIR}/java/assemble_jar.cmake
    COMMENT "lmvnative.jar with native/${LMV_PLATFORM}/"
    VERBATIM)
  add_custom_target(lmvnative_jar ALL DEPENDS ${jar})
  set_target_properties(lmvnative_jar PROPERTIES JAR_FILE ${jar})
  lmv_add_tool_jar()
endfunction()
