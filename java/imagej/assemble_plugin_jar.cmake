# Packs the ImageJ plugin jar: the classes of JARS, plugins.config at the root, and each folder of
# NATIVE_TREES under native/ (OWN_MODULE, if given, first staged into the first tree as
# <OWN_PLATFORM>/). OUTPUT is replaced only once the new jar is complete.
foreach(variable JAR_TOOL OUTPUT STAGE JARS NATIVE_TREES PLUGINS_CONFIG VERSION)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "assemble_plugin_jar.cmake needs -D${variable}=...")
  endif()
endforeach()

if(DEFINED OWN_MODULE)
  list(GET NATIVE_TREES 0 tree)
  file(REMOVE_RECURSE ${tree})
  file(COPY ${OWN_MODULE} DESTINATION ${tree}/${OWN_PLATFORM})
endif()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/content/native)
foreach(jar IN LISTS JARS)
  execute_process(COMMAND ${JAR_TOOL} --extract --file ${jar}
    WORKING_DIRECTORY ${STAGE}/content RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${jar}")
  endif()
endforeach()
file(REMOVE_RECURSE ${STAGE}/content/META-INF)
foreach(tree IN LISTS NATIVE_TREES)
  file(GLOB platforms LIST_DIRECTORIES true ${tree}/*)
  if(NOT platforms)
    message(FATAL_ERROR "no <os>-<arch>/ folder in ${tree}")
  endif()
  file(COPY ${platforms} DESTINATION ${STAGE}/content/native)
endforeach()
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
