# Java toolchain, JNI headers and the junit5 jars.
#
# find_package(JNI) in CMake 3.25 asks for AWT unless told otherwise; the library needs only
# the JVM headers. JAVA_HOME is derived from javac when unset, so that Java and JNI agree.
if(NOT DEFINED ENV{JAVA_HOME} AND NOT JAVA_HOME)
  find_program(LMV_JAVAC javac)
  if(LMV_JAVAC)
    get_filename_component(_javac_real "${LMV_JAVAC}" REALPATH)
    get_filename_component(_java_bin "${_javac_real}" DIRECTORY)
    get_filename_component(JAVA_HOME "${_java_bin}" DIRECTORY)
    set(ENV{JAVA_HOME} "${JAVA_HOME}")
  endif()
endif()

find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
include(UseJava)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(JNI REQUIRED COMPONENTS JVM)
else()
  # A cross build compiles against jni.h of the build machine's JDK (it is the same on every
  # platform) and the machine header of the target: the JDK's own for Linux, ours for Windows,
  # whose JDK is not at hand here.
  get_filename_component(_lmv_jdk "${Java_JAVAC_EXECUTABLE}" REALPATH)
  get_filename_component(_lmv_jdk "${_lmv_jdk}" DIRECTORY)
  get_filename_component(_lmv_jdk "${_lmv_jdk}" DIRECTORY)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(_lmv_jni_md_dir ${CMAKE_CURRENT_LIST_DIR}/jni/windows)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(_lmv_jni_md_dir ${_lmv_jdk}/include/linux)
  else()
    message(FATAL_ERROR "no JNI machine header for a cross build to ${CMAKE_SYSTEM_NAME}")
  endif()
  if(NOT EXISTS ${_lmv_jdk}/include/jni.h OR NOT EXISTS ${_lmv_jni_md_dir}/jni_md.h)
    message(FATAL_ERROR "jni.h or jni_md.h missing under ${_lmv_jdk}/include and ${_lmv_jni_md_dir}")
  endif()
  add_library(JNI::JNI INTERFACE IMPORTED)
  set_target_properties(JNI::JNI PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_lmv_jdk}/include;${_lmv_jni_md_dir}")
  message(STATUS "JNI headers for ${CMAKE_SYSTEM_NAME}: ${_lmv_jdk}/include, ${_lmv_jni_md_dir}")
endif()
