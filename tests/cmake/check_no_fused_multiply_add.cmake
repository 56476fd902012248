# Fails if an object of the library contains a fused multiply-add instruction. Every result is
# defined with each multiplication and addition rounded on its own; a compiler that contracts
# a*b+c into one instruction (GCC does by default on arm64, where FMA is part of the base
# instruction set) changes results in the last bit.
cmake_minimum_required(VERSION 3.20)
foreach(variable OBJDUMP OBJECTS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_no_fused_multiply_add.cmake needs -D${variable}=...")
  endif()
endforeach()

# arm64: scalar fmadd/fmsub/fnmadd/fnmsub, vector fmla/fmls; x86: the FMA3 and FMA4 forms.
set(fused "[ \t](fn?m(add|sub)|fml[as]|vfn?m(add|sub)[0-9a-z]*)[ \t]")
set(found "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${object}
    OUTPUT_VARIABLE code RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -d failed on ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]*${fused}[^\n]*" hits "${code}")
  if(hits)
    list(GET hits 0 first)
    list(LENGTH hits count)
    get_filename_component(name ${object} NAME)
    list(APPEND found "${name}: ${count}, e.g. ${first}")
  endif()
endforeach()
if(found)
  string(REPLACE ";" "\n  " list "${found}")
  message(FATAL_ERROR "fused multiply-add instructions in:\n  ${list}")
endif()
list(LENGTH OBJECTS count)
message(STATUS "no fused multiply-add in ${count} objects")
