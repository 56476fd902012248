# Compiler options shared by every target of the project, as an interface library.
add_library(lmv_compiler_options INTERFACE)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(lmv_compiler_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wmissing-declarations -Wnon-virtual-dtor
    -ffp-contract=off -fno-fast-math)
  if(LMV_WARNINGS_AS_ERRORS)
    target_compile_options(lmv_compiler_options INTERFACE -Werror)
  endif()
  if(MINGW)
    # MinGW's own printf family, which knows the C99 formats (%zu, %lld) that msvcrt.dll lacks.
    target_compile_definitions(lmv_compiler_options INTERFACE __USE_MINGW_ANSI_STDIO=1)
  endif()
elseif(MSVC)
  target_compile_options(lmv_compiler_options INTERFACE /W4 /fp:precise /fp:contract-)
  if(LMV_WARNINGS_AS_ERRORS)
    target_compile_options(lmv_compiler_options INTERFACE /WX)
  endif()
endif()

# Plain scalar code, kept scalar: the reference implementations that tests and benchmarks
# compare against must not be auto-vectorised, or the comparison proves nothing.
function(lmv_disable_autovectorisation target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-tree-vectorize -fno-tree-slp-vectorize)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -fno-vectorize -fno-slp-vectorize)
  endif()
endfunction()

# Sanitizer builds (see CMakePresets.json): every target of the tree is instrumented, so that
# the kernels themselves are checked, not only the tests around them.
set(LMV_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")
if(LMV_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "LMV_SANITIZE needs GCC or Clang")
  endif()
  add_compile_options(-fsanitize=${LMV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all -g)
  add_link_options(-fsanitize=${LMV_SANITIZE})
endif()

# The module as it ships. The linker writes its map to link/<target>.map: every archive member
# and object that went into the module, against which the release's NOTICE is checked
# (tests/dist/). A Release or MinSizeRel build leaves out the symbol table and the debug
# sections (which the static runtime libraries bring on Windows); the dynamic symbols and the
# export table that the JVM binds stay.
function(lmv_ship_module target)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" OR APPLE)
    return()
  endif()
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/link)
  target_link_options(${target} PRIVATE LINKER:-Map=${PROJECT_BINARY_DIR}/link/${target}.map)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$" AND NOT LMV_SANITIZE)
    target_link_options(${target} PRIVATE LINKER:--strip-all)
  endif()
endfunction()
