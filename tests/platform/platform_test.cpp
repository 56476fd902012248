// What every platform must get right before a kernel result can be trusted: the JNI types
// that the entry points receive have Java's widths and signedness, and the run-time dispatch
// offers only kernels that this build contains and this processor can execute: it checks
// every feature that the vector kernels are compiled for.
#include <jni.h>

#include <algorithm>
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

// What the build has kernels for and this processor can execute, AVX-512 only where it has
// VBMI2 as well: the most that any value of the switch may choose.
Isa availableIsa()
{
    const bool wideVectorsPay = runningCpu().features.count("avx512vbmi2") != 0;
    Isa isa = Isa::Avx512;
    while (isa != Isa::Portable && !(builtWith(isa) && cpuSupports(isa) && (isa != Isa::Avx512 || wideVectorsPay)))
        isa = fallbackOf(isa);
    return isa;
}

TEST(Platform, SwitchOnlyEverLowersTheChoice)
{
    struct Case {
        const char* value;
        Isa limit;  // the most that the value allows; the highest tier where the value is ignored
    };
    const Case cases[] = {
        {nullptr, Isa::Avx512},  {"portable", Isa::Portable}, {"avx2", Isa::Avx2},     {"avx512", Isa::Avx512},
        {"", Isa::Avx512},       {"Portable", Isa::Avx512},   {"portable ", Isa::Avx512}, {"AVX2", Isa::Avx512},
        {"avx512f", Isa::Avx512}, {"none", Isa::Avx512},
    };
    const Isa available = availableIsa();
    for (const Case& c : cases) {
        const Isa expected = c.limit < available ? c.limit : available;
        EXPECT_EQ(bestIsaAllowedBy(c.value), expected) << (c.value ? c.value : "(not set)");
    }
}

#if defined(LMV_HAVE_AVX2)
CpuFacts factsWith(const std::vector<std::string>& features, uint64_t savedState)
{
    CpuFacts facts;
    facts.features.insert(features.begin(), features.end());
    facts.savedState = savedState;
    return facts;
}

// The choice from what a processor reports, for processors this machine is not: a tier needs
// every feature its units are compiled for and the operating system's saving of its registers.
TEST(Platform, DispatchFollowsTheFeaturesAndTheSavedState)
{
    const std::vector<std::string> avx2 = requiredFeatures(Isa::Avx2);
    const std::vector<std::string> firstAvx512 = requiredFeatures(Isa::Avx512);  // Skylake-SP to Cooper Lake
    std::vector<std::string> avx512 = firstAvx512;
    avx512.push_back("avx512vbmi2");
    std::vector<std::string> avx512WithoutVl = avx512;
    avx512WithoutVl.erase(std::find(avx512WithoutVl.begin(), avx512WithoutVl.end(), "avx512vl"));
    const Isa top = builtWith(Isa::Avx512) ? Isa::Avx512 : Isa::Avx2;
    struct Case {
        const char* name;
        CpuFacts cpu;
        const char* isaSwitch;
        Isa expected;
    };
    const Case cases[] = {
        {"nothing beyond the baseline", factsWith({}, 0x3), nullptr, Isa::Portable},
        {"AVX2, state saved", factsWith(avx2, kAvxState | 1), nullptr, Isa::Avx2},
        {"AVX2 reported, YMM state not saved", factsWith(avx2, 0x3), nullptr, Isa::Portable},
        {"AVX-512, all state saved", factsWith(avx512, kAvx512State | 1), nullptr, top},
        {"AVX-512F reported, ZMM state not saved", factsWith(avx512, kAvxState | 1), nullptr, Isa::Avx2},
        {"AVX-512 reported, opmask state not saved", factsWith(avx512, (kAvx512State & ~uint64_t{0x20}) | 1), nullptr,
         Isa::Avx2},
        {"AVX-512 without VL", factsWith(avx512WithoutVl, kAvx512State | 1), nullptr, Isa::Avx2},
        {"AVX-512 of the first cores, whose clocks drop (no VBMI2)", factsWith(firstAvx512, kAvx512State | 1), nullptr,
         Isa::Avx2},
        {"AVX-512 of the first cores, switch avx512", factsWith(firstAvx512, kAvx512State | 1), "avx512", Isa::Avx2},
        {"AVX-512, capped at avx2", factsWith(avx512, kAvx512State | 1), "avx2", Isa::Avx2},
        {"AVX-512, capped at portable", factsWith(avx512, kAvx512State | 1), "portable", Isa::Portable},
        {"AVX-512, switch avx512", factsWith(avx512, kAvx512State | 1), "avx512", top},
        {"AVX2 only, switch avx512", factsWith(avx2, kAvx512State | 1), "avx512", Isa::Avx2},
        {"AVX2 only, unknown switch", factsWith(avx2, kAvxState | 1), "fastest", Isa::Avx2},
    };
    for (const Case& c : cases) EXPECT_EQ(isaName(bestIsaFor(c.cpu, c.isaSwitch)), std::string(isaName(c.expected))) << c.name;
}

std::set<std::string> compiledFor(const testing::CompiledFeature* rows, std::size_t count)
{
    std::set<std::string> names;
    for (std::size_t i = 0; i < count; ++i)
        if (rows[i].compiled) names.insert(rows[i].checkedAs);
    return names;
}

// A tier's kernel may use any extension its units are compiled for, so the dispatch must check
// each one that the baseline (this unit's options, as those of the portable kernels) lacks;
// and it should check nothing more, or it refuses the kernels to processors that run them.
void expectChecksMatchUnits(Isa isa, const testing::CompiledFeature* unitRows, std::size_t unitCount)
{
    const testing::CompiledFeature baselineRows[] = {
#include "platform/compiled_features.inc"
    };
    const std::set<std::string> baseline = compiledFor(baselineRows, std::size(baselineRows));
    const std::set<std::string> units = compiledFor(unitRows, unitCount);
    const std::vector<std::string> required = requiredFeatures(isa);
    const std::set<std::string> checked(required.begin(), required.end());
    for (const std::string& feature : units) {
        if (baseline.count(feature) != 0) continue;
        EXPECT_EQ(checked.count(feature), 1u)
            << isaName(isa) << " units are compiled for " << feature << ", which the dispatch does not check";
    }
    for (const std::string& feature : checked)
        EXPECT_EQ(units.count(feature), 1u)
            << "the dispatch checks " << feature << ", which " << isaName(isa) << " units are not compiled for";
}

TEST(Platform, Avx2DispatchChecksWhatItsUnitsAreCompiledFor)
{
    expectChecksMatchUnits(Isa::Avx2, testing::kAvx2UnitFeatures, testing::kAvx2UnitFeatureCount);
}

TEST(Platform, Avx512DispatchChecksWhatItsUnitsAreCompiledFor)
{
    expectChecksMatchUnits(Isa::Avx512, testing::kAvx512UnitFeatures, testing::kAvx512UnitFeatureCount);
}
#endif

}  // namespace
}  // namespace lmv
