# Builds one jar from several: unpacks JARS into STAGE, adds MODULE under RESOURCE_DIR, and packs
# everything into OUTPUT with MAIN_CLASS as its entry point. OUTPUT is replaced only once the
# new jar is complete.
foreach(variable JAR_TOOL OUTPUT STAGE JARS MODULE RESOURCE_DIR MAIN_CLASS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "assemble_jar.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/content/${RESOURCE_DIR})
foreach(jar IN LISTS JARS)
  execute_process(COMMAND ${JAR_TOOL} --extract --file ${jar}
    WORKING_DIRECTORY ${STAGE}/content RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot unpack ${jar}")
  endif()
endforeach()
file(REMOVE_RECURSE ${STAGE}/content/META-INF)
file(COPY ${MODULE} DESTINATION ${STAGE}/content/${RESOURCE_DIR})

# Newer JDKs warn about native access from the class path unless the jar allows it.
file(WRITE ${STAGE}/manifest.txt "Enable-Native-Access: ALL-UNNAMED\n")
execute_process(COMMAND ${JAR_TOOL} --create --file ${STAGE}/new.jar --main-class ${MAIN_CLASS}
    --manifest ${STAGE}/manifest.txt -C ${STAGE}/content .
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot pack ${OUTPUT}")
endif()
file(RENAME ${STAGE}/new.jar ${OUTPUT})
