// Cost block, portable C++: every platform has it, and it is the fallback on x86-64 CPUs
// without AVX2.
#include "align/cost_block.hpp"

namespace lmv::align::detail {

void costBlockPortable(const Problem& p, int64_t i, int64_t j0, int count, int64_t y0, int64_t y1, uint64_t* sums)
{
    const int64_t r = p.searchRadius;
    const int64_t frameWidth = int64_t{p.windowWidth} + 2 * r;
    for (int64_t y = y0; y < y1; ++y) {
        const uint16_t* ref = p.reference + (r + y) * frameWidth + r;
        const uint16_t* tgt = p.target + (2 * i + y) * frameWidth + 2 * j0;
        for (int c = 0; c < count; ++c) {
            const uint16_t* shifted = tgt + 2 * c;
            uint64_t sum = 0;
            for (int64_t x = 0; x < p.windowWidth; ++x) {
                const int32_t d = int32_t{ref[x]} - int32_t{shifted[x]};
                sum += static_cast<uint32_t>(d < 0 ? -d : d);
            }
            sums[c] += sum;
        }
    }
}

}  // namespace lmv::align::detail
