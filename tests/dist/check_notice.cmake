# Fails unless NOTICE names, for each platform of the release jar, exactly the third-party
# archives and objects that the linker put into that platform's module, as its map records them:
# the archive members it took ("Archive member included ...", grouped here by archive) and the
# objects it loaded whole (crti.o, crtbeginS.o, dllcrt2.o, ...). The project's own objects and
# archives (relative paths, or paths under the source or build folders) are left out, and so are
# shared libraries, which the module needs at run time but does not contain.
#   -DNOTICE=...       the NOTICE file; its lines "  in <platform>: a.a, b.o" name what it covers
#   -DMAPS=...         the link maps (a list), one for each platform built
#   -DSOURCE_DIR=...   the project's source folder
#   -DLIBRARY_JAR=...  the release's library jar, whose native/<platform>/ folders say which
#                      platforms must be covered
#   -DJAR_TOOL=...     the JDK's jar tool
cmake_minimum_required(VERSION 3.20)
foreach(variable NOTICE MAPS SOURCE_DIR LIBRARY_JAR JAR_TOOL)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_notice.cmake needs -D${variable}=...")
  endif()
endforeach()

# What NOTICE covers, by platform.
file(STRINGS ${NOTICE} notice_lines REGEX "^ +in [a-z0-9_]+-[a-z0-9_]+: ")
set(notice_platforms "")
foreach(line IN LISTS notice_lines)
  string(REGEX MATCH "^ +in ([a-z0-9_]+-[a-z0-9_]+): +(.*)$" matched "${line}")
  set(platform ${CMAKE_MATCH_1})
  string(REGEX REPLACE "[ ,]+" ";" names "${CMAKE_MATCH_2}")
  list(REMOVE_ITEM names "")
  list(APPEND notice_${platform} ${names})
  list(APPEND notice_platforms ${platform})
endforeach()
if(NOT notice_platforms)
  message(FATAL_ERROR "${NOTICE} has no line \"  in <platform>: ...\"")
endif()

# The platforms of the release jar.
execute_process(COMMAND ${JAR_TOOL} --list --file ${LIBRARY_JAR} OUTPUT_VARIABLE entries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${LIBRARY_JAR}")
endif()
string(REGEX MATCHALL "native/[^/\n]+/[^/\n]+\n" modules "${entries}")
set(jar_platforms "")
foreach(module IN LISTS modules)
  string(REGEX REPLACE "^native/([^/]+)/.*" "\\1" platform "${module}")
  list(APPEND jar_platforms ${platform})
endforeach()
list(REMOVE_DUPLICATES jar_platforms)
if(NOT jar_platforms)
  message(FATAL_ERROR "${LIBRARY_JAR} has no native/<platform>/ module")
endif()

# The linker names its output format in the map, and the format the platform.
set(platform_of_elf64-x86-64 linux-x86_64)
set(platform_of_elf64-littleaarch64 linux-aarch64)
set(platform_of_pei-x86-64 windows-x86_64)

# A path that is the project's own: relative to the build folder, or under one of `roots`.
function(own path roots result)
  set(${result} OFF PARENT_SCOPE)
  if(NOT IS_ABSOLUTE "${path}")
    set(${result} ON PARENT_SCOPE)
    return()
  endif()
  foreach(root IN LISTS roots)
    string(FIND "${path}" "${root}/" at)
    if(at EQUAL 0)
      set(${result} ON PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Records in `contained` (file names) and members_<name>, path_<name> that the module takes
# `member` from the file at `path` (an archive, or an object loaded whole), unless the file is the
# project's own.
macro(take path member)
  own("${path}" "${roots}" is_own)
  if(NOT is_own)
    get_filename_component(name "${path}" NAME)
    string(MAKE_C_IDENTIFIER "${name}" key)
    if(NOT name IN_LIST contained)
      list(APPEND contained ${name})
      set(members_${key} "")
      set(path_${key} "${path}")
    endif()
    list(APPEND members_${key} "${member}")
  endif()
endmacro()

set(problems "")
set(checked "")
foreach(map IN LISTS MAPS)
  if(NOT EXISTS ${map})
    continue()  # a platform not built: the jar check below names it if the release has it
  endif()
  file(READ ${map} text)
  string(REGEX MATCH "\nOUTPUT\\([^\n]* ([^ \n]+)\\)" matched "${text}")
  set(format "${CMAKE_MATCH_1}")
  if(NOT DEFINED platform_of_${format})
    message(FATAL_ERROR "${map}: no platform known for the output format '${format}'")
  endif()
  set(platform ${platform_of_${format}})
  get_filename_component(build_dir ${map} DIRECTORY)
  get_filename_component(build_dir ${build_dir} DIRECTORY)
  set(roots ${SOURCE_DIR} ${build_dir})

  # Archive members, grouped by the archive's file name.
  set(contained "")
  string(REGEX MATCHALL "\n[^ \n(]+\\.a\\([^)\n]+\\)" members "${text}")
  foreach(entry IN LISTS members)
    string(REGEX MATCH "^\n([^ \n(]+\\.a)\\(([^)\n]+)\\)" matched "${entry}")
    take("${CMAKE_MATCH_1}" "${CMAKE_MATCH_2}")
  endforeach()
  # Objects loaded whole.
  file(STRINGS ${map} loads REGEX "^LOAD .+\\.(o|obj)$")
  foreach(entry IN LISTS loads)
    string(REGEX REPLACE "^LOAD " "" object "${entry}")
    take("${object}" "(loaded whole)")
  endforeach()

  set(named ${notice_${platform}})
  foreach(name IN LISTS contained)
    if(NOT name IN_LIST named)
      string(MAKE_C_IDENTIFIER "${name}" key)
      string(REPLACE ";" " " list "${members_${key}}")
      string(APPEND problems "\n  ${platform}: the module contains ${path_${key}}: ${list}\n"
                             "    which NOTICE does not name for ${platform}")
    endif()
  endforeach()
  foreach(name IN LISTS named)
    if(NOT name IN_LIST contained)
      string(APPEND problems "\n  ${platform}: NOTICE names ${name}, but the link takes nothing from it")
    endif()
  endforeach()

  string(REPLACE ";" ", " summary "${contained}")
  message(STATUS "${platform} (${map}): ${summary}")
  list(APPEND checked ${platform})
endforeach()

foreach(platform IN LISTS jar_platforms)
  if(NOT platform IN_LIST checked)
    string(APPEND problems "\n  ${platform}: the release jar has its module, but no link map of it was given")
  endif()
  if(NOT platform IN_LIST notice_platforms)
    string(APPEND problems "\n  ${platform}: NOTICE has no line for it")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "NOTICE does not match what the modules contain:${problems}")
endif()
string(REPLACE ";" ", " checked "${checked}")
message(STATUS "NOTICE names exactly the third-party archives and objects of: ${checked}")
