# Per-instruction-set translation units for run-time dispatch.
#
# A kernel keeps one portable translation unit that every platform compiles, plus optional
# translation units for x86-64 vector units, each compiled with its own -m flags. Which one
# runs is decided at run time from the CPU (src/common/cpu_features.hpp), so one binary runs
# on any x86-64 and uses the best unit present.
#
# Rule for the ISA translation units: everything they define has internal linkage (an
# anonymous namespace) apart from the one entry function, and they use no inline function of
# a shared header or the C++ library that the linker could merge with the portable copy.
# tests/CMakeLists.txt checks the object files for such weak symbols.

set(LMV_X86_64 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64)$")
  set(LMV_X86_64 ON)
endif()

# The x86 vector units are compiled with GCC and Clang, whose -m flags and target builtins
# they rely on; other compilers build the portable kernels only.
set(LMV_BUILDS_X86_VECTOR_UNITS OFF)
if(LMV_X86_64 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(LMV_BUILDS_X86_VECTOR_UNITS ON)
endif()

# AVX2 and what it implies (SSE3 to SSE4.2, POPCNT, AVX), nothing more: the dispatch checks
# each of these before it runs an AVX2 kernel (src/common/cpu_features.cpp), and
# tests/platform compares that list with what a unit compiled with these flags is built for.
set(LMV_ISA_FLAGS_AVX2 -mavx2)

# AVX-512 F, BW, DQ and VL with AVX2 and what it implies. Clang's -mavx512f also implies FMA
# and F16C, GCC's does not; both are named here so that the units of either compiler are built
# for the same list, which every CPU with AVX-512F has. -ffp-contract=off keeps FMA instructions
# out of them all the same (tests/cmake/check_no_fused_multiply_add.cmake).
set(LMV_ISA_FLAGS_AVX512 -mavx512f -mavx512bw -mavx512dq -mavx512vl -mfma -mf16c)

# Windows x86-64 aligns the stack to 16 bytes only, and GCC does not realign it for 32-byte
# (or 64-byte) vector spills: a GCC build that spills them with aligned moves faults whenever the
# slot happens to be misaligned. The assembler can turn every aligned vector move into an
# unaligned one (no slower on CPUs with AVX2); where it knows how, it does so for these units.
if(WIN32 AND LMV_X86_64 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-Wa,-muse-unaligned-vector-move LMV_AS_UNALIGNED_VECTOR_MOVES)
  if(LMV_AS_UNALIGNED_VECTOR_MOVES)
    list(APPEND LMV_ISA_FLAGS_AVX2 -Wa,-muse-unaligned-vector-move)
    list(APPEND LMV_ISA_FLAGS_AVX512 -Wa,-muse-unaligned-vector-move)
  endif()
endif()

# lmv_add_isa_sources(<target> <ISA> <source>...)
# ISA is PORTABLE, AVX2 or AVX512. x86 sources are skipped on other processors; the
# compile definition LMV_HAVE_<ISA> tells the dispatcher which variants exist.
function(lmv_add_isa_sources target isa)
  if(isa STREQUAL "PORTABLE")
    target_sources(${target} PRIVATE ${ARGN})
    return()
  endif()
  if(NOT LMV_BUILDS_X86_VECTOR_UNITS)
    return()
  endif()
  target_sources(${target} PRIVATE ${ARGN})
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS "${LMV_ISA_FLAGS_${isa}}")
  target_compile_definitions(${target} PUBLIC LMV_HAVE_${isa}=1)
  set_property(GLOBAL APPEND PROPERTY LMV_ISA_OBJECT_SOURCES ${ARGN})
endfunction()
