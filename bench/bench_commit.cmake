# Writes OUTPUT, a header that defines LMV_BENCH_COMMIT as the commit of the tree at SOURCE_DIR
# ("+ uncommitted changes" when its tracked files differ from it), for the kernel benchmarks'
# stamp (bench_context.cpp). Run at every build, so that the stamp names the tree that was built;
# the header is rewritten only when the commit changes, so nothing recompiles otherwise.
# Usage: cmake -DSOURCE_DIR=... -DOUTPUT=... -P bench_commit.cmake
set(commit "not recorded")
find_program(LMV_GIT git)
if(LMV_GIT)
  execute_process(COMMAND ${LMV_GIT} rev-parse --short=7 HEAD WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND head)
    set(commit ${head})
    execute_process(COMMAND ${LMV_GIT} status --porcelain --untracked-files=no WORKING_DIRECTORY ${SOURCE_DIR}
      OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(changes)
      string(APPEND commit " + uncommitted changes")
    endif()
  endif()
endif()
set(text "#define LMV_BENCH_COMMIT \"${commit}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE ${OUTPUT} ${text})
endif()
