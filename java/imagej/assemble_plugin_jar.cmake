# Packs the ImageJ plugin jar: the contents of JARS (the library jar brings its native/ folders),
# without their module descriptors, and plugins.config at the root. OUTPUT is replaced only once
# the new jar is complete.
foreach(variable JAR_TOOL OUTPUT STAGE JARS PLUGINS_CONFIG VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "assemble_plugin_jar.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/content)
foreach(jar IN LISTS JARS)
  execute_process(COMMAND ${JAR_TOOL} --extract --file ${jar}
    WORKING_DIRECTORY ${STAGE}/content RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${jar}")
  endif()
endforeach()
# ImageJ puts plugins on its class path, where a module descriptor means nothing. The library
# jar's licence and notices (META-INF/LICENSE, NOTICE, licenses/) stay: the native modules
# they cover come along.
file(GLOB meta_inf LIST_DIRECTORIES true ${STAGE}/content/META-INF/*)
list(FILTER meta_inf EXCLUDE REGEX "/META-INF/(LICENSE|NOTICE|licenses)$")
file(REMOVE_RECURSE ${meta_inf} ${STAGE}/content/module-info.class)
if(NOT IS_DIRECTORY ${STAGE}/content/native)
  message(FATAL_ERROR "no native/ folder in ${JARS}")
endif()
file(COPY ${PLUGINS_CONFIG} DESTINATION ${STAGE}/content)

file(WRITE ${STAGE}/manifest.txt "Implementation-Title: lmvnative ImageJ plugin\nImplementation-Version: ${VERSION}\n"
  "Enable-Native-Access: ALL-UNNAMED\n")
execute_process(COMMAND ${JAR_TOOL} --create --file ${STAGE}/new.jar --manifest ${STAGE}/manifest.txt
    -C ${STAGE}/content .
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot pack ${OUTPUT}")
endif()
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(RENAME ${STAGE}/new.jar ${OUTPUT})
