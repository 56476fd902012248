#include "common/cpu_features.hpp"

#include <cstdlib>
#include <cstring>

namespace lmv {
namespace {

constexpr Isa kAllIsas[] = {Isa::Portable, Isa::Avx2};

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define LMV_CHECKS_X86_FEATURES 1

struct Feature {
    const char* name;
    bool (*present)();
};

// __builtin_cpu_supports takes only a string literal, hence one small function per feature.
#define LMV_FEATURE(name) Feature{name, [] { return __builtin_cpu_supports(name) != 0; }}

// Everything that -mavx2 (cmake/LmvSimd.cmake) lets the compiler use beyond the x86-64 baseline:
// AVX2 and the extensions it implies. The compilers also list CRC32, an SSE4.2 instruction, and
// XSAVE, which "avx" covers: it holds only where the operating system saves the vector state,
// which it does with XSAVE. tests/platform checks this list against the compiled units.
constexpr Feature kAvx2Features[] = {
    LMV_FEATURE("sse3"),   LMV_FEATURE("ssse3"), LMV_FEATURE("sse4.1"), LMV_FEATURE("sse4.2"),
    LMV_FEATURE("popcnt"), LMV_FEATURE("avx"),   LMV_FEATURE("avx2"),
};

#undef LMV_FEATURE
#endif

// The kernels that the build has and the CPU can execute, before the switch.
Isa bestAvailable()
{
#if defined(LMV_HAVE_AVX2)
    if (cpuSupports(Isa::Avx2)) return Isa::Avx2;
#endif
    return Isa::Portable;
}

// The highest instruction set that the switch allows.
Isa switchLimit(const char* isaSwitch)
{
    if (isaSwitch != nullptr) {
        for (Isa isa : kAllIsas)
            if (std::strcmp(isaSwitch, isaName(isa)) == 0) return isa;
    }
    return Isa::Avx2;
}

}  // namespace

bool cpuSupports(Isa isa)
{
    switch (isa) {
    case Isa::Portable:
        return true;
    case Isa::Avx2:
#if defined(LMV_CHECKS_X86_FEATURES)
        for (const Feature& feature : kAvx2Features)
            if (!feature.present()) return false;
        return true;
#else
        return false;
#endif
    }
    return false;
}

std::vector<std::string> requiredFeatures(Isa isa)
{
    std::vector<std::string> names;
#if defined(LMV_CHECKS_X86_FEATURES)
    if (isa == Isa::Avx2)
        for (const Feature& feature : kAvx2Features) names.emplace_back(feature.name);
#else
    (void)isa;
#endif
    return names;
}

Isa bestIsaAllowedBy(const char* isaSwitch)
{
    const Isa available = bestAvailable();
    const Isa limit = switchLimit(isaSwitch);
    return limit < available ? limit : available;
}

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
    case Isa::Portable: break;
    }
    return "portable";
}

}  // namespace lmv
