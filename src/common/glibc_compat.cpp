// Linked into each Linux module (lmv_link_for_old_glibc in src/jni/CMakeLists.txt), with
// --wrap for each function below: the static C++ runtime's own objects (std::thread,
// std::condition_variable, function-local statics, exceptions of the standard library) refer to
// glibc functions in versions newer than 2.28, and a pin in a header cannot reach them. --wrap
// sends those references here, and these definitions call the oldest versions
// (common/glibc_compat.hpp), or stand in where glibc 2.28 has no such symbol at all.
#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "common/glibc_compat.hpp"

extern "C" {

// Declared here: these are what the linker substitutes, and nothing calls them by name.
int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument);
int __wrap_pthread_join(pthread_t thread, void** result);
int __wrap_pthread_detach(pthread_t thread);
int __wrap_pthread_once(pthread_once_t* once, void (*initialise)());
int __wrap_pthread_key_create(pthread_key_t* key, void (*destroy)(void*));
int __wrap_pthread_key_delete(pthread_key_t key);
void* __wrap_pthread_getspecific(pthread_key_t key);
int __wrap_pthread_setspecific(pthread_key_t key, const void* value);
std::uint32_t __wrap_arc4random();
extern char __wrap___libc_single_threaded;

int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    return pthread_create(thread, attributes, start, argument);
}

int __wrap_pthread_join(pthread_t thread, void** result) { return pthread_join(thread, result); }

int __wrap_pthread_detach(pthread_t thread) { return pthread_detach(thread); }

int __wrap_pthread_once(pthread_once_t* once, void (*initialise)()) { return pthread_once(once, initialise); }

int __wrap_pthread_key_create(pthread_key_t* key, void (*destroy)(void*)) { return pthread_key_create(key, destroy); }

int __wrap_pthread_key_delete(pthread_key_t key) { return pthread_key_delete(key); }

void* __wrap_pthread_getspecific(pthread_key_t key) { return pthread_getspecific(key); }

int __wrap_pthread_setspecific(pthread_key_t key, const void* value) { return pthread_setspecific(key, value); }

// glibc 2.36's arc4random, which std::random_device may use (the library does not): the same
// kernel source through getrandom (glibc 2.25), and like arc4random it ends the process if the
// kernel gives no randomness.
std::uint32_t __wrap_arc4random() {
    std::uint32_t value = 0;
    for (;;) {
        const ssize_t got = getrandom(&value, sizeof value, 0);
        if (got == static_cast<ssize_t>(sizeof value)) {
            return value;
        }
        if (got >= 0 || errno != EINTR) {
            std::abort();
        }
    }
}

// glibc 2.32's flag that lets the C++ runtime skip atomic operations while the process has one
// thread. 0 means "maybe several threads": reference counts stay atomic, always correct.
char __wrap___libc_single_threaded = 0;

}  // extern "C"
