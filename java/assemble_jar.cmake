# Builds one jar from parts, in STAGE, and replaces OUTPUT only once the new jar is complete:
#   JARS          jars unpacked whole (their META-INF left out)
#   NATIVE_JARS   jars of which only native/<platform>/ is taken; no platform may come twice
#   MODULE        files put under RESOURCE_DIR
#   FILES         SOURCE=DESTINATION pairs, DESTINATION relative to the jar's root
#   META_INF      files and folders copied into META-INF/ (the licence and the notices)
#   MAIN_CLASS    the entry point, if any
#   VERSION       Implementation-Version of the manifest, and the module's version if the jar
#                 holds a module-info.class
#   CLASS_PATH    the manifest's Class-Path, if any
#   NATIVE_ACCESS ON: Enable-Native-Access: ALL-UNNAMED, which newer JDKs want in the manifest
#                 of a jar that `java -jar` runs and that loads native code
foreach(variable JAR_TOOL OUTPUT STAGE)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "assemble_jar.cmake needs -D${variable}=...")
  endif()
endforeach()

set(content ${STAGE}/content)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${content})

function(unpack jar into)
  execute_process(COMMAND ${JAR_TOOL} --extract --file ${jar} ${ARGN}
    WORKING_DIRECTORY ${into} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${jar}")
  endif()
endfunction()

foreach(jar IN LISTS JARS)
  unpack(${jar} ${content})
endforeach()
file(REMOVE_RECURSE ${content}/META-INF)

foreach(jar IN LISTS NATIVE_JARS)
  if(NOT EXISTS ${jar})
    message(FATAL_ERROR "no jar at ${jar}: build it first")
  endif()
  set(one ${STAGE}/native-jar)
  file(REMOVE_RECURSE ${one})
  file(MAKE_DIRECTORY ${one})
  unpack(${jar} ${one} native/)
  file(GLOB platforms LIST_DIRECTORIES true RELATIVE ${one}/native ${one}/native/*)
  if(NOT platforms)
    message(FATAL_ERROR "${jar} has no native/<platform>/ folder")
  endif()
  foreach(platform IN LISTS platforms)
    if(EXISTS ${content}/native/${platform})
      message(FATAL_ERROR "native/${platform}/ comes twice (again from ${jar})")
    endif()
    file(COPY ${one}/native/${platform} DESTINATION ${content}/native)
  endforeach()
endforeach()

if(DEFINED MODULE)
  file(MAKE_DIRECTORY ${content}/${RESOURCE_DIR})
  file(COPY ${MODULE} DESTINATION ${content}/${RESOURCE_DIR})
endif()

foreach(pair IN LISTS FILES)
  string(FIND "${pair}" "=" at)
  string(SUBSTRING "${pair}" 0 ${at} source)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${pair}" ${at} -1 destination)
  get_filename_component(folder ${content}/${destination} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  configure_file(${source} ${content}/${destination} COPYONLY)
endforeach()

foreach(item IN LISTS META_INF)
  if(NOT EXISTS ${item})
    message(FATAL_ERROR "no ${item} for META-INF/")
  endif()
  file(COPY ${item} DESTINATION ${content}/META-INF)
endforeach()

set(manifest "")
if(DEFINED VERSION)
  string(APPEND manifest "Implementation-Title: lmvnative\nImplementation-Version: ${VERSION}\n")
endif()
if(CLASS_PATH)
  string(APPEND manifest "Class-Path: ${CLASS_PATH}\n")
endif()
if(NATIVE_ACCESS)
  string(APPEND manifest "Enable-Native-Access: ALL-UNNAMED\n")
endif()
file(WRITE ${STAGE}/manifest.txt "${manifest}")

set(options --manifest ${STAGE}/manifest.txt)
if(MAIN_CLASS)
  list(APPEND options --main-class ${MAIN_CLASS})
endif()
if(DEFINED VERSION AND EXISTS ${content}/module-info.class)
  list(APPEND options --module-version ${VERSION})
endif()
execute_process(COMMAND ${JAR_TOOL} --create --file ${STAGE}/new.jar ${options} -C ${content} .
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot pack ${OUTPUT}")
endif()
file(RENAME ${STAGE}/new.jar ${OUTPUT})
