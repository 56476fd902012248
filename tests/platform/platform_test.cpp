// What every platform must get right before a kernel result can be trusted: the JNI types
// that the entry points receive have Java's widths and signedness, and the run-time dispatch
// offers only kernels that this build contains and this processor can execute: it checks
// every feature that the vector kernels are compiled for.
#include <jni.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "common/cpu_features.hpp"
#include "platform/compiled_features.hpp"
#include "support/test_support.hpp"

// Java's primitive types, as the machine header of the target (jni_md.h) and jni.h declare them.
static_assert(sizeof(jbyte) == 1 && std::is_signed<jbyte>::value, "jbyte is Java's byte");
static_assert(sizeof(jshort) == 2 && std::is_signed<jshort>::value, "jshort is Java's short");
static_assert(sizeof(jchar) == 2 && std::is_unsigned<jchar>::value, "jchar is Java's char");
static_assert(sizeof(jint) == 4 && std::is_signed<jint>::value, "jint is Java's int");
static_assert(sizeof(jlong) == 8 && std::is_signed<jlong>::value, "jlong is Java's long");
static_assert(sizeof(jdouble) == 8, "jdouble is Java's double");
static_assert(sizeof(jsize) == sizeof(jint), "array lengths are jint");

#if defined(LMV_HAVE_AVX2)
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
    EXPECT_EQ(runnable.size(), 1u);
#endif
}

// The CTest runs under emulated processors, and the one with the switch, name the kernels
// that the dispatch must choose there (tests/CMakeLists.txt).
TEST(Platform, DispatchIsTheOneThisRunExpects)
{
    const char* expected = std::getenv("LMV_TEST_EXPECTED_ISA");
    if (expected == nullptr) GTEST_SKIP() << "no expectation set (LMV_TEST_EXPECTED_ISA)";
    EXPECT_STREQ(isaName(bestIsa()), expected);
}

// What the build has kernels for and this processor can execute: the most that any value of
// the switch may choose.
Isa availableIsa()
{
#if defined(LMV_HAVE_AVX2)
    if (cpuSupports(Isa::Avx2)) return Isa::Avx2;
#endif
    return Isa::Portable;
}

TEST(Platform, SwitchOnlyEverLowersTheChoice)
{
    struct Case {
        const char* value;
        Isa limit;  // the most that the value allows; Avx2 where the value is ignored
    };
    const Case cases[] = {
        {nullptr, Isa::Avx2},     {"portable", Isa::Portable}, {"avx2", Isa::Avx2},
        {"", Isa::Avx2},          {"Portable", Isa::Avx2},     {"portable ", Isa::Avx2},
        {"avx512", Isa::Avx2},    {"none", Isa::Avx2},
    };
    const Isa available = availableIsa();
    for (const Case& c : cases) {
        const Isa expected = c.limit < available ? c.limit : available;
        EXPECT_EQ(bestIsaAllowedBy(c.value), expected) << (c.value ? c.value : "(not set)");
    }
}

#if defined(LMV_HAVE_AVX2)
std::set<std::string> compiledFor(const testing::CompiledFeature* rows, std::size_t count)
{
    std::set<std::string> names;
    for (std::size_t i = 0; i < count; ++i)
        if (rows[i].compiled) names.insert(rows[i].checkedAs);
    return names;
}

// An AVX2 kernel may use any extension its unit is compiled for, so the dispatch must check
// each one that the baseline (this unit's options, as those of the portable kernels) lacks;
// and it should check nothing more, or it refuses the AVX2 kernels to processors that run them.
TEST(Platform, Avx2DispatchChecksWhatItsUnitsAreCompiledFor)
{
    const testing::CompiledFeature baselineRows[] = {
#include "platform/compiled_features.inc"
    };
    const std::set<std::string> baseline = compiledFor(baselineRows, std::size(baselineRows));
    const std::set<std::string> units = compiledFor(testing::kAvx2UnitFeatures, testing::kAvx2UnitFeatureCount);
    const std::vector<std::string> required = requiredFeatures(Isa::Avx2);
    const std::set<std::string> checked(required.begin(), required.end());
    for (const std::string& feature : units) {
        if (baseline.count(feature) != 0) continue;
        EXPECT_EQ(checked.count(feature), 1u) << "AVX2 units are compiled for " << feature << ", which the dispatch does not check";
    }
    for (const std::string& feature : checked)
        EXPECT_EQ(units.count(feature), 1u) << "the dispatch checks " << feature << ", which AVX2 units are not compiled for";
}
#endif

}  // namespace
}  // namespace lmv
