# lmv_link_for_old_glibc(<target>): the link options of a module that must load on old glibc
# systems, used by the module (src/jni) and by the tests' probe of the same link (tests/glibc).
#
# A Linux module that loads on glibc 2.28 and later. The C++ runtime is linked in (a system's
# libstdc++ may be older than the compiler's), with its symbols kept out of the dynamic table.
# The unwinder comes from the system's libgcc_s.so.1, which every glibc system has: the static
# one of GCC 12 looks up unwind tables with _dl_find_object, which only glibc 2.35 has. libpthread.so.0 is named so
# that threads functions bound to their old versions (src/common/glibc_compat.hpp) resolve on a
# glibc before 2.34, where they live there; on later ones it is an empty stub.
function(lmv_link_for_old_glibc target)
  if(LMV_SANITIZE)  # sanitizer runtimes are resolved by the executable that loads the module
    return()
  endif()
  target_link_options(${target} PRIVATE LINKER:--no-undefined LINKER:--exclude-libs,ALL -static-libstdc++
    LINKER:--push-state,--no-as-needed -l:libpthread.so.0 LINKER:--pop-state)
  # The static C++ runtime's references to newer glibc symbols go to src/common/glibc_compat.cpp.
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/common/glibc_compat.cpp)
  foreach(symbol pthread_create pthread_join pthread_detach pthread_once pthread_key_create pthread_key_delete
                 pthread_getspecific pthread_setspecific arc4random __libc_single_threaded)
    target_link_options(${target} PRIVATE LINKER:--wrap=${symbol})
  endforeach()
endfunction()
