// A module linked like lmvnative (lmv_link_for_old_glibc) that does what the library's own code
// avoids but its runtime must still get right: it throws and catches C++ exceptions across
// frames of its own (through the unwinder of the system's libgcc_s and the static C++ runtime),
// and starts threads and calls exp through the functions that common/glibc_compat.hpp pins to
// their old versions. Its dynamic symbol table is checked like the module's.
#include <pthread.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <new>

#include "common/glibc_compat.hpp"
#include "glibc/probe_module.hpp"

namespace {

// Thrown at the bottom. Not a std::runtime_error: its string would pull the parts of the static
// C++ runtime that need glibc 2.32 (__libc_single_threaded) and 2.36 (arc4random), which the
// library does not use and the table check would refuse.
struct Bottom {
    int depth;
};

// Counts the destructors that run on the way up.
struct Frame {
    int* unwound;
    ~Frame() { ++*unwound; }
};

[[gnu::noinline]] int descend(int depth, int* unwound) {
    if (depth == 0) {
        throw Bottom{depth};
    }
    Frame frame{unwound};
    return descend(depth - 1, unwound) + 1;
}

char* volatile keep = nullptr;

void* expOfArgument(void* argument) {
    pthread_setname_np(pthread_self(), "lmv-probe");
    double* value = static_cast<double*>(argument);
    *value = std::exp(*value);
    return nullptr;
}

}  // namespace

// Throws at the bottom of depth frames and catches at the top: returns the number of frames
// whose destructor ran, which is depth if the unwinding passed through every one.
int lmv_probe_throw_across_frames(int depth) {
    int unwound = 0;
    try {
        return -descend(depth, &unwound);
    } catch (const Bottom& bottom) {
        return bottom.depth == 0 ? unwound : -1;
    }
}

// An allocation that cannot succeed: 1 if std::bad_alloc was caught.
int lmv_probe_catch_bad_alloc(std::size_t bytes) {
    try {
        char* block = new char[bytes];
        keep = block;  // so that the compiler cannot drop the allocation
        delete[] block;
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

// exp(x) computed on a thread of its own, joined; a detached thread is started too. NaN if a
// threads call failed.
double lmv_probe_exp_on_a_thread(double x) {
    const double failed = std::numeric_limits<double>::quiet_NaN();
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return failed;
    }
    double value = x;
    pthread_t thread;
    bool ok = pthread_attr_setstacksize(&attributes, 1 << 20) == 0
              && pthread_create(&thread, &attributes, expOfArgument, &value) == 0
              && pthread_join(thread, nullptr) == 0;
    double ignored = 0.0;
    pthread_t detached;
    ok = ok && pthread_create(&detached, nullptr, [](void*) -> void* { return nullptr; }, &ignored) == 0
         && pthread_detach(detached) == 0;
    pthread_attr_destroy(&attributes);
    return ok ? value : failed;
}
