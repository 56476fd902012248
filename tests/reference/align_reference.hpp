// The alignment search exactly as defined, in the plainest scalar code: the yardstick for the
// fast kernels in tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

namespace lmv::reference {

struct AlignmentResult {
    std::vector<uint64_t> costs;  // (r + 1)^2 entries, empty when r < 0
    int32_t dx;
    int32_t dy;
};

std::vector<uint64_t> alignmentCosts(const uint16_t* reference, const uint16_t* target, int32_t windowWidth,
                                     int32_t windowHeight, int32_t searchRadius);

AlignmentResult computeAlignment(const uint16_t* reference, const uint16_t* target, int32_t windowWidth,
                                 int32_t windowHeight, int32_t searchRadius);

}  // namespace lmv::reference
