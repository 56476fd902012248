# Fails if an object compiled for a vector unit defines a weak (mergeable) function, such as an
# out-of-line copy of an inline function: the linker may keep that copy for the whole module,
# and the portable path would then execute AVX2 instructions on a CPU without them. Weak data
# (type information, say) holds no instructions and is allowed.
foreach(source IN LISTS ISA_SOURCES)
  get_filename_component(name ${source} NAME)
  foreach(object IN LISTS OBJECTS)
    if(object MATCHES "/${name}\\.o(bj)?$")
      if(OBJDUMP)
        # COFF (Windows) marks no such symbol weak: an out-of-line copy is a COMDAT code section.
        execute_process(COMMAND ${OBJDUMP} -h ${object} OUTPUT_VARIABLE sections)
        string(REGEX MATCHALL "[^\n]*\n[^\n]*CODE[^\n]*LINK_ONCE[^\n]*" weak "${sections}")
      else()
        execute_process(COMMAND ${NM} -C --defined-only ${object} OUTPUT_VARIABLE symbols)
        string(REGEX MATCHALL "[^\n]* [Wu] [^\n]*" weak "${symbols}")
      endif()
      if(weak)
        string(REPLACE ";" "\n  " list "${weak}")
        message(FATAL_ERROR "${name} defines mergeable symbols:\n  ${list}")
      endif()
      message(STATUS "${name}: no mergeable symbols")
    endif()
  endforeach()
endforeach()
