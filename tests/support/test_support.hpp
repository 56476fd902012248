// Small helpers shared by the C++ tests: deterministic random frames and the kernel variants
// that this build and this CPU can run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "common/cpu_features.hpp"

namespace lmv::testing {

// Every tier that this build has kernels for and the running CPU supports. A tier that the
// build has but the CPU lacks is said, once per test program, to be skipped.
inline std::vector<Isa> runnableIsas()
{
    static const std::vector<Isa> runnable = [] {
        std::vector<Isa> isas;
        for (Isa isa : kAllIsas) {
            if (!builtWith(isa)) continue;
            if (cpuSupports(isa)) isas.push_back(isa);
            else std::printf("%s kernels skipped: this processor cannot run them\n", isaName(isa));
        }
        return isas;
    }();
    return runnable;
}

inline std::vector<uint16_t> randomSamples(std::size_t count, std::mt19937& rng, uint32_t maxValue = 65535)
{
    std::uniform_int_distribution<uint32_t> sample(0, maxValue);
    std::vector<uint16_t> values(count);
    for (auto& v : values) v = static_cast<uint16_t>(sample(rng));
    return values;
}

}  // namespace lmv::testing
