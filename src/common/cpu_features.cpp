#include "common/cpu_features.hpp"

#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define LMV_CHECKS_X86_FEATURES 1
#include <cpuid.h>
#endif

namespace lmv {
namespace {

// Everything that each tier's compile options (cmake/LmvSimd.cmake) let the compiler use beyond
// the x86-64 baseline. The compilers also list CRC32, an SSE4.2 instruction, and XSAVE, which
// "avx" covers. tests/platform checks these lists against units compiled with those options.
const char* const kAvx2Features[] = {"sse3", "ssse3", "sse4.1", "sse4.2", "popcnt", "avx", "avx2"};
const char* const kAvx512Features[] = {"sse3",    "ssse3",    "sse4.1",   "sse4.2",   "popcnt",  "avx", "avx2",
                                       "fma",     "f16c",     "avx512f",  "avx512bw", "avx512dq", "avx512vl"};

template <std::size_t N>
std::vector<std::string> names(const char* const (&list)[N])
{
    return std::vector<std::string>(std::begin(list), std::end(list));
}

uint64_t requiredState(Isa isa)
{
    switch (isa) {
    case Isa::Portable: return 0;
    case Isa::Avx2: return kAvxState;
    case Isa::Avx512: return kAvx512State;
    }
    return 0;
}

#if defined(LMV_CHECKS_X86_FEATURES)
// __builtin_cpu_supports takes only a string literal, hence one line per feature.
#define LMV_RECORD(name) \
    if (__builtin_cpu_supports(name)) facts.features.insert(name)

uint64_t readSavedState()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
    if ((ecx & bit_OSXSAVE) == 0) return 0;  // XGETBV would fault
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t{high} << 32) | low;
}

// F16C, from CPUID itself: Clang 14's __builtin_cpu_supports does not know the name.
bool hasF16c()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}

CpuFacts readRunningCpu()
{
    __builtin_cpu_init();
    CpuFacts facts;
    LMV_RECORD("sse3");
    LMV_RECORD("ssse3");
    LMV_RECORD("sse4.1");
    LMV_RECORD("sse4.2");
    LMV_RECORD("popcnt");
    LMV_RECORD("avx");
    LMV_RECORD("avx2");
    LMV_RECORD("fma");
    if (hasF16c()) facts.features.insert("f16c");
    LMV_RECORD("avx512f");
    LMV_RECORD("avx512bw");
    LMV_RECORD("avx512dq");
    LMV_RECORD("avx512vl");
    LMV_RECORD("avx512vbmi2");
    facts.savedState = readSavedState();
    return facts;
}
#undef LMV_RECORD
#else
CpuFacts readRunningCpu() { return {}; }
#endif

// The highest tier that the switch allows; the highest of all where it is unset or unknown.
Isa switchLimit(const char* isaSwitch)
{
    if (isaSwitch != nullptr) {
        for (Isa isa : kAllIsas)
            if (std::strcmp(isaSwitch, isaName(isa)) == 0) return isa;
    }
    return Isa::Avx512;
}

// Whether the automatic choice takes the AVX-512 kernels on a processor that can run them. The
// first cores with AVX-512 (Intel's Skylake-SP and -X, Cascade Lake, Cooper Lake) lower their
// clock for the whole core while 512-bit work runs, and divide 512-bit vectors at half the
// 256-bit rate, so that the kernels would run slower there than with AVX2. They are the ones
// without VBMI2, which every later core with AVX-512 has (Intel's from Ice Lake on, AMD's from
// Zen 4 on), and whose clocks stay up. See docs/vector-units.md.
bool wideVectorsPay(const CpuFacts& cpu) { return cpu.features.count("avx512vbmi2") != 0; }

bool chosenAutomatically(const CpuFacts& cpu, Isa isa)
{
    return builtWith(isa) && supports(cpu, isa) && (isa != Isa::Avx512 || wideVectorsPay(cpu));
}

}  // namespace

Isa fallbackOf(Isa isa)
{
    switch (isa) {
    case Isa::Avx512: return Isa::Avx2;
    case Isa::Avx2:
    case Isa::Portable: break;
    }
    return Isa::Portable;
}

std::vector<std::string> requiredFeatures(Isa isa)
{
#if defined(LMV_CHECKS_X86_FEATURES)
    switch (isa) {
    case Isa::Avx2: return names(kAvx2Features);
    case Isa::Avx512: return names(kAvx512Features);
    case Isa::Portable: break;
    }
#else
    (void)isa;
#endif
    return {};
}

bool supports(const CpuFacts& cpu, Isa isa)
{
    if (isa == Isa::Portable) return true;
    const std::vector<std::string> required = requiredFeatures(isa);
    if (required.empty()) return false;  // an x86 tier on another processor
    for (const std::string& feature : required)
        if (cpu.features.count(feature) == 0) return false;
    const uint64_t state = requiredState(isa);
    return (cpu.savedState & state) == state;
}

const CpuFacts& runningCpu()
{
    static const CpuFacts facts = readRunningCpu();
    return facts;
}

bool cpuSupports(Isa isa) { return supports(runningCpu(), isa); }

bool builtWith(Isa isa)
{
    switch (isa) {
    case Isa::Portable: return true;
    case Isa::Avx2:
#if defined(LMV_HAVE_AVX2)
        return true;
#else
        return false;
#endif
    case Isa::Avx512:
#if defined(LMV_HAVE_AVX512)
        return true;
#else
        return false;
#endif
    }
    return false;
}

Isa bestIsaFor(const CpuFacts& cpu, const char* isaSwitch)
{
    Isa isa = switchLimit(isaSwitch);
    while (isa != Isa::Portable && !chosenAutomatically(cpu, isa)) isa = fallbackOf(isa);
    return isa;
}

Isa bestIsaAllowedBy(const char* isaSwitch) { return bestIsaFor(runningCpu(), isaSwitch); }

Isa bestIsa()
{
    // Read once: the environment of a running process is not meant to change under it, and a
    // concurrent setenv elsewhere in the process would make a later getenv unsafe.
    static const Isa chosen = bestIsaAllowedBy(std::getenv("LMV_ISA"));
    return chosen;
}

const char* isaName(Isa isa)
{
    switch (isa) {
    case Isa::Avx2: return "avx2";
    case Isa::Avx512: return "avx512";
    case Isa::Portable: break;
    }
    return "portable";
}

}  // namespace lmv
