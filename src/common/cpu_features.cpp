#include "common/cpu_features.hpp"

namespace lmv {

bool cpuSupports(Isa isa)
{
    switch (isa) {
    case Isa::Portable:
        return true;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    case Isa::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    case Isa::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
#endif
    default:
        return false;
    }
}

Isa bestIsa()
{
#if defined(LMV_HAVE_AVX512)
    if (cpuSupports(Isa::Avx512)) return Isa::Avx512;
#endif
#if defined(LMV_HAVE_AVX2)
    if (cpuSupports(Isa::Avx2)) return Isa::Avx2;
#endif
    return Isa::Portable;
}

const char* isaName(Isa isa)
{
    switch (isa) {
    case Isa::Avx2: return "avx2";
    case Isa::Avx512: return "avx512";
    default: return "portable";
    }
}

}  // namespace lmv
