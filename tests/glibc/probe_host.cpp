// Loads the probe module by its path, as a JVM loads lmvnative, and runs what it probes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

#include "glibc/probe_module.hpp"

namespace {

void* probe() {
    // Opened once, on the first call; a null from a failed load is kept too. RTLD_NOW binds every
    // function at load, so an unresolved one fails here and not in the middle of a test.
    static void* handle = dlopen(LMV_PROBE_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename Function>
Function entry(const char* name) {
    void* handle = probe();
    if (handle == nullptr) {
        ADD_FAILURE() << dlerror();
        return nullptr;
    }
    return reinterpret_cast<Function>(dlsym(handle, name));
}

TEST(OldGlibcModule, ExceptionsUnwindAcrossItsFramesAndAreCaught) {
    auto throwAcross = entry<decltype(&lmv_probe_throw_across_frames)>("lmv_probe_throw_across_frames");
    auto catchBadAlloc = entry<decltype(&lmv_probe_catch_bad_alloc)>("lmv_probe_catch_bad_alloc");
    ASSERT_NE(throwAcross, nullptr);
    ASSERT_NE(catchBadAlloc, nullptr);
    // Depth 0 throws before any Frame exists, so 0 destructors run; depth 40 must run 40.
    for (int depth : {0, 1, 40}) {
        EXPECT_EQ(throwAcross(depth), depth);
    }
    EXPECT_EQ(catchBadAlloc(std::numeric_limits<std::size_t>::max() / 2), 1);
}

TEST(OldGlibcModule, PinnedThreadsFunctionsAndExpWork) {
    auto expOnAThread = entry<decltype(&lmv_probe_exp_on_a_thread)>("lmv_probe_exp_on_a_thread");
    ASSERT_NE(expOnAThread, nullptr);
    // exp(-745.5) underflows to 0, 709 still gives a finite double and 710 overflows to infinity.
    // The NaN of a failed thread call equals nothing, so it fails the comparison too.
    for (double x : {-745.5, -1.25, 0.0, 0.5, 709.0, 710.0}) {
        EXPECT_EQ(expOnAThread(x), std::exp(x)) << x;  // the same bits as the current exp
    }
}

}  // namespace
