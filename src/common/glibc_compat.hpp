// Binds the glibc functions that the module calls to their oldest symbol versions, so that a
// module built against a new glibc loads on every glibc from 2.28 on.
//
// A call is bound to the version that is the default in the glibc the module is linked against.
// glibc 2.29 gave exp a new default version (the same function without the old error-handling
// wrapper), and glibc 2.34 gave the threads functions new default versions when libpthread moved
// into libc (the old versions are the same code). Older glibc have only the old versions, so a
// reference to a new one stops the module from loading there. The pins below bind the old ones,
// which every glibc still provides:
//   exp                        the same results: the old wrapper calls the same exp and only
//                              adds errno and matherr handling on overflow and underflow, where
//                              it returns the same value;
//   pthread_create, pthread_join, pthread_detach, pthread_attr_setstacksize, pthread_setname_np
//                              for the worker threads.
// On glibc before 2.34 the threads functions live in libpthread.so.0, which the module therefore
// names among its needed libraries (see src/jni/CMakeLists.txt).
//
//   pthread_once, pthread_key_create, pthread_key_delete, pthread_getspecific, pthread_setspecific
//                              for glibc_compat.cpp, which the static C++ runtime's calls reach.
//
// Include this header in every source file that calls one of these functions. A pin binds only
// the calls of the object file it is compiled into, and costs nothing in a file that makes no
// such call. Calls made inside the static C++ runtime (std::thread, std::condition_variable)
// reach glibc_compat.cpp instead, through the linker's --wrap. The test
// lmvnative_loads_on_glibc_2.28 reads the module's dynamic symbol table and names any reference
// that is still too new.
#pragma once

#include <cstddef>  // defines __GLIBC__ on glibc

// Sanitizer builds are not shipped, and their runtimes intercept the unversioned names.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LMV_SANITIZED_BUILD
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LMV_SANITIZED_BUILD
#endif
#endif

#if defined(__GLIBC__) && defined(__ELF__) && !defined(LMV_SANITIZED_BUILD)
// The oldest version of each symbol: x86-64's go back to glibc 2.2.5 (pthread_setname_np to
// 2.12), arm64's all to 2.17, the first glibc for arm64.
#if defined(__x86_64__)
#define LMV_GLIBC_PIN(name, x86_64_version) __asm__(".symver " #name "," #name "@GLIBC_" x86_64_version)
#elif defined(__aarch64__)
#define LMV_GLIBC_PIN(name, x86_64_version) __asm__(".symver " #name "," #name "@GLIBC_2.17")
#endif
#endif

#ifdef LMV_GLIBC_PIN
LMV_GLIBC_PIN(exp, "2.2.5");
LMV_GLIBC_PIN(pthread_create, "2.2.5");
LMV_GLIBC_PIN(pthread_join, "2.2.5");
LMV_GLIBC_PIN(pthread_detach, "2.2.5");
LMV_GLIBC_PIN(pthread_attr_setstacksize, "2.2.5");
LMV_GLIBC_PIN(pthread_setname_np, "2.12");
LMV_GLIBC_PIN(pthread_once, "2.2.5");
LMV_GLIBC_PIN(pthread_key_create, "2.2.5");
LMV_GLIBC_PIN(pthread_key_delete, "2.2.5");
LMV_GLIBC_PIN(pthread_getspecific, "2.2.5");
LMV_GLIBC_PIN(pthread_setspecific, "2.2.5");
#undef LMV_GLIBC_PIN
#endif
