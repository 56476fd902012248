// Small helpers shared by the C++ tests: deterministic random frames and the kernel variants
// that this build and this CPU can run.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "common/cpu_features.hpp"

namespace lmv::testing {

// Every instruction set that this build has kernels for and the running CPU supports.
inline std::vector<Isa> runnableIsas()
{
    std::vector<Isa> isas{Isa::Portable};
#if defined(LMV_HAVE_AVX2)
    if (cpuSupports(Isa::Avx2)) isas.push_back(Isa::Avx2);
#endif
    return isas;
}

inline std::vector<uint16_t> randomSamples(std::size_t count, std::mt19937& rng, uint32_t maxValue = 65535)
{
    std::uniform_int_distribution<uint32_t> sample(0, maxValue);
    std::vector<uint16_t> values(count);
    for (auto& v : values) v = static_cast<uint16_t>(sample(rng));
    return values;
}

}  // namespace lmv::testing
