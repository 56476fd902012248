# The release, in dist/ of the build folder (scripts/dist.sh makes it with every platform):
#   lmvnative-VERSION.jar          the library module com.quendrel.lumivane.lmvnative with the
#                                  native module of this build and of each jar listed in
#                                  LMV_DIST_PLATFORM_JARS, under native/<platform>/, and its POM
#                                  under META-INF/maven/
#   lmvnative-VERSION.pom          that POM
#   lmvnative-VERSION-sources.jar  the library's sources
#   lmvnative-VERSION-javadoc.jar  its API documentation (no doclint warning allowed)
#   lmv-VERSION.jar                the tool, which finds the library jar beside it
#
# Every jar carries the licence, LICENSE, as META-INF/LICENSE. The library jar also carries
# NOTICE, which names the third-party code linked into its native modules, and the texts of
# those licences (licenses/) under META-INF/; the javadoc jar carries java/javadoc-NOTICE, about
# the scripts that javadoc puts into it.
#
# Other parts of the build add their own release files to the target lmv_dist: they write them
# into LMV_DIST_DIR, name them with PROJECT_VERSION, and call add_dependencies(lmv_dist TARGET).
# A part that needs the library jar depends on lmv_dist_library and reads LMV_DIST_LIBRARY_JAR.

set(LMV_DIST_PLATFORM_JARS "" CACHE STRING
  "Jars of other builds (cross builds) whose native/<platform>/ folders the release jar takes too")
set(LMV_DIST_GROUP com.quendrel.lumivane)
set(LMV_DIST_ARTIFACT lmvnative)
set(LMV_DIST_DIR ${PROJECT_BINARY_DIR}/dist)
set(LMV_DIST_STAGE ${PROJECT_BINARY_DIR}/dist-stage)
set(LMV_DIST_NAME ${LMV_DIST_ARTIFACT}-${PROJECT_VERSION})
set(LMV_DIST_LIBRARY_JAR ${LMV_DIST_DIR}/${LMV_DIST_NAME}.jar)
set(LMV_DIST_POM ${LMV_DIST_DIR}/${LMV_DIST_NAME}.pom)
set(LMV_DIST_SOURCES_JAR ${LMV_DIST_DIR}/${LMV_DIST_NAME}-sources.jar)
set(LMV_DIST_JAVADOC_JAR ${LMV_DIST_DIR}/${LMV_DIST_NAME}-javadoc.jar)
set(LMV_DIST_TOOL_JAR ${LMV_DIST_DIR}/lmv-${PROJECT_VERSION}.jar)
file(MAKE_DIRECTORY ${LMV_DIST_DIR})

# The module of this build as it ships: linked with its map, stripped in a release build.
lmv_ship_module(lmvnative)
# The linker's map of each module in the release jar: this build's, and that of the build of
# each platform jar (<build>/java/lmvnative.jar, its map at <build>/link/lmvnative.map).
set(LMV_DIST_LINK_MAPS ${PROJECT_BINARY_DIR}/link/lmvnative.map)
foreach(_lmv_jar IN LISTS LMV_DIST_PLATFORM_JARS)
  get_filename_component(_lmv_build "${_lmv_jar}" DIRECTORY)
  get_filename_component(_lmv_build "${_lmv_build}" DIRECTORY)
  list(APPEND LMV_DIST_LINK_MAPS ${_lmv_build}/link/lmvnative.map)
endforeach()

# The licence and the notices, under META-INF/ of the jars.
set(LMV_DIST_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(LMV_DIST_NOTICE ${PROJECT_SOURCE_DIR}/NOTICE)
set(LMV_DIST_JAVADOC_NOTICE ${PROJECT_SOURCE_DIR}/java/javadoc-NOTICE)
file(GLOB _lmv_license_texts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/licenses/*.txt)
set(_lmv_legal ${LMV_DIST_LICENSE} ${LMV_DIST_NOTICE} ${_lmv_license_texts})
string(REPLACE ";" "$<SEMICOLON>" _lmv_library_meta_inf
  "${LMV_DIST_LICENSE};${LMV_DIST_NOTICE};${PROJECT_SOURCE_DIR}/licenses")

configure_file(${CMAKE_CURRENT_LIST_DIR}/../java/lmvnative.pom.in ${LMV_DIST_POM} @ONLY)
file(CONFIGURE OUTPUT ${LMV_DIST_STAGE}/pom.properties
  CONTENT "groupId=${LMV_DIST_GROUP}\nartifactId=${LMV_DIST_ARTIFACT}\nversion=${PROJECT_VERSION}\n")

get_target_property(_lmv_classes_jar lmvnative_java JAR_FILE)
get_target_property(_lmv_tool_classes lmv_tool_classes JAR_FILE)
get_target_property(_lmv_build_jar lmvnative_jar JAR_FILE)
set(_lmv_assemble ${PROJECT_SOURCE_DIR}/java/assemble_jar.cmake)
set(_lmv_maven META-INF/maven/${LMV_DIST_GROUP}/${LMV_DIST_ARTIFACT})
set(_lmv_native_jars ${_lmv_build_jar} ${LMV_DIST_PLATFORM_JARS})
string(REPLACE ";" "$<SEMICOLON>" _lmv_native_jars "${_lmv_native_jars}")

add_custom_command(OUTPUT ${LMV_DIST_LIBRARY_JAR}
  COMMAND ${CMAKE_COMMAND}
          -DJAR_TOOL=${Java_JAR_EXECUTABLE}
          -DOUTPUT=${LMV_DIST_LIBRARY_JAR}
          -DSTAGE=${LMV_DIST_STAGE}/library
          -DJARS=${_lmv_classes_jar}
          "-DNATIVE_JARS=${_lmv_native_jars}"
          "-DFILES=${LMV_DIST_POM}=${_lmv_maven}/pom.xml$<SEMICOLON>${LMV_DIST_STAGE}/pom.properties=${_lmv_maven}/pom.properties"
          "-DMETA_INF=${_lmv_library_meta_inf}"
          -DVERSION=${PROJECT_VERSION}
          -P ${_lmv_assemble}
  DEPENDS lmvnative_java lmvnative_jar ${_lmv_classes_jar} ${_lmv_build_jar} ${LMV_DIST_PLATFORM_JARS}
          ${LMV_DIST_POM} ${LMV_DIST_STAGE}/pom.properties ${_lmv_assemble} ${_lmv_legal}
  COMMENT "${LMV_DIST_NAME}.jar"
  VERBATIM)

add_custom_command(OUTPUT ${LMV_DIST_TOOL_JAR}
  COMMAND ${CMAKE_COMMAND}
          -DJAR_TOOL=${Java_JAR_EXECUTABLE}
          -DOUTPUT=${LMV_DIST_TOOL_JAR}
          -DSTAGE=${LMV_DIST_STAGE}/tool
          -DJARS=${_lmv_tool_classes}
          -DMAIN_CLASS=com.quendrel.lumivane.lmv.Lmv
          -DCLASS_PATH=${LMV_DIST_NAME}.jar
          -DNATIVE_ACCESS=ON
          -DMETA_INF=${LMV_DIST_LICENSE}
          -DVERSION=${PROJECT_VERSION}
          -P ${_lmv_assemble}
  DEPENDS lmv_tool_classes ${_lmv_tool_classes} ${_lmv_assemble} ${LMV_DIST_LICENSE}
  COMMENT "lmv-${PROJECT_VERSION}.jar"
  VERBATIM)

# Sources and API documentation of the library classes (not of the tool).
# BuildVersion.java is generated into the build folder (java/CMakeLists.txt).
set(LMV_JAVA_GENERATED_DIR ${PROJECT_BINARY_DIR}/java/generated)
file(GLOB_RECURSE _lmv_java_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/java/src/*.java)
list(APPEND _lmv_java_sources ${LMV_JAVA_GENERATED_DIR}/com/quendrel/lumivane/BuildVersion.java)
set(_lmv_sources_legal ${LMV_DIST_STAGE}/sources-legal)
add_custom_command(OUTPUT ${LMV_DIST_SOURCES_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_lmv_sources_legal}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_lmv_sources_legal}/META-INF
  COMMAND ${CMAKE_COMMAND} -E copy ${LMV_DIST_LICENSE} ${_lmv_sources_legal}/META-INF/LICENSE
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${LMV_DIST_SOURCES_JAR} -C ${PROJECT_SOURCE_DIR}/java/src .
          -C ${LMV_JAVA_GENERATED_DIR} . -C ${_lmv_sources_legal} .
  DEPENDS ${_lmv_java_sources} ${LMV_DIST_LICENSE}
  COMMENT "${LMV_DIST_NAME}-sources.jar"
  VERBATIM)

if(NOT Java_JAVADOC_EXECUTABLE)
  message(FATAL_ERROR "javadoc not found beside ${Java_JAVAC_EXECUTABLE}")
endif()
set(_lmv_javadoc ${LMV_DIST_STAGE}/javadoc)
add_custom_command(OUTPUT ${LMV_DIST_JAVADOC_JAR}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_lmv_javadoc}
  COMMAND ${Java_JAVADOC_EXECUTABLE} -quiet -Xdoclint:all -Werror --release 11 -encoding UTF-8
          -doctitle "lmvnative ${PROJECT_VERSION}" -windowtitle "lmvnative ${PROJECT_VERSION}"
          -d ${_lmv_javadoc} ${_lmv_java_sources}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_lmv_javadoc}/META-INF
  COMMAND ${CMAKE_COMMAND} -E copy ${LMV_DIST_LICENSE} ${_lmv_javadoc}/META-INF/LICENSE
  COMMAND ${CMAKE_COMMAND} -E copy ${LMV_DIST_JAVADOC_NOTICE} ${_lmv_javadoc}/META-INF/NOTICE
  COMMAND ${Java_JAR_EXECUTABLE} --create --file ${LMV_DIST_JAVADOC_JAR} -C ${_lmv_javadoc} .
  DEPENDS ${_lmv_java_sources} ${LMV_DIST_LICENSE} ${LMV_DIST_JAVADOC_NOTICE}
  COMMENT "${LMV_DIST_NAME}-javadoc.jar"
  VERBATIM)

add_custom_target(lmv_dist_library DEPENDS ${LMV_DIST_LIBRARY_JAR})
add_custom_target(lmv_dist ALL DEPENDS ${LMV_DIST_SOURCES_JAR} ${LMV_DIST_JAVADOC_JAR} ${LMV_DIST_TOOL_JAR})
add_dependencies(lmv_dist lmv_dist_library)

# cmake --install: the release jars and the POM into share/java (the module: see the top level).
install(FILES ${LMV_DIST_LIBRARY_JAR} ${LMV_DIST_POM} ${LMV_DIST_SOURCES_JAR} ${LMV_DIST_JAVADOC_JAR}
              ${LMV_DIST_TOOL_JAR}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/java)
