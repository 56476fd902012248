// What every platform must get right before a kernel result can be trusted: the JNI types
// that the entry points receive have Java's widths and signedness, and the run-time dispatch
// offers only kernels that this build contains and this processor can execute.
#include <jni.h>

#include <climits>
#include <cstdio>
#include <type_traits>

#include <gtest/gtest.h>

#include "common/cpu_features.hpp"
#include "support/test_support.hpp"

// Java's primitive types, as the machine header of the target (jni_md.h) and jni.h declare them.
static_assert(sizeof(jbyte) == 1 && std::is_signed<jbyte>::value, "jbyte is Java's byte");
static_assert(sizeof(jshort) == 2 && std::is_signed<jshort>::value, "jshort is Java's short");
static_assert(sizeof(jchar) == 2 && std::is_unsigned<jchar>::value, "jchar is Java's char");
static_assert(sizeof(jint) == 4 && std::is_signed<jint>::value, "jint is Java's int");
static_assert(sizeof(jlong) == 8 && std::is_signed<jlong>::value, "jlong is Java's long");
static_assert(sizeof(jdouble) == 8, "jdouble is Java's double");
static_assert(sizeof(jsize) == sizeof(jint), "array lengths are jint");

#if defined(LMV_HAVE_AVX2) || defined(LMV_HAVE_AVX512)
#if !defined(__x86_64__) && !defined(_M_X64)
#error "x86 vector kernels compiled into a build for another processor"
#endif
#endif

namespace lmv {
namespace {

bool contains(const std::vector<Isa>& isas, Isa isa)
{
    for (Isa i : isas)
        if (i == isa) return true;
    return false;
}

TEST(Platform, JniIntegersHoldJavasRanges)
{
    // Through the JNI types themselves, so a header that picked a wider C type (a 64-bit long
    // for jint, say) or an unsigned one fails here and not inside a kernel.
    const jint intMin = static_cast<jint>(INT32_MIN);
    const jint intMax = static_cast<jint>(INT32_MAX);
    EXPECT_LT(intMin, 0);
    EXPECT_EQ(static_cast<jlong>(intMax) + 1, jlong{1} << 31);
    EXPECT_EQ(static_cast<jint>(static_cast<unsigned long long>(intMax) + 1), intMin);  // wraps as Java's int
    const jshort sample = static_cast<jshort>(static_cast<uint16_t>(65535));
    EXPECT_EQ(sample, -1);  // unsigned 16-bit samples arrive in jshort as Java stores them
    EXPECT_EQ(static_cast<uint16_t>(sample), 65535u);
}

TEST(Platform, DispatchPicksAKernelThisProcessorRuns)
{
    const Isa best = bestIsa();
    std::printf("kernels dispatched to: %s\n", isaName(best));
    EXPECT_TRUE(cpuSupports(best)) << isaName(best);
    const std::vector<Isa> runnable = testing::runnableIsas();
    EXPECT_TRUE(contains(runnable, Isa::Portable));
    EXPECT_TRUE(contains(runnable, best)) << isaName(best);
    for (Isa isa : runnable) EXPECT_TRUE(cpuSupports(isa)) << isaName(isa);
#if !defined(__x86_64__) && !defined(_M_X64) && !defined(__i386__)
    // Not an x86 processor: no x86 feature may be reported, and only the portable kernels run.
    EXPECT_EQ(best, Isa::Portable);
    EXPECT_FALSE(cpuSupports(Isa::Avx2));
    EXPECT_FALSE(cpuSupports(Isa::Avx512));
    EXPECT_EQ(runnable.size(), 1u);
#endif
}

}  // namespace
}  // namespace lmv
