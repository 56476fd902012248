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
find_package(JNI REQUIRED COMPONENTS JVM)
