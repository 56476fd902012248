// Cost block, AVX2: 16 samples per step, one accumulator register per candidate, so that each
// load of the reference row serves every candidate of the block.
//
// |a - b| of two unsigned 16-bit samples is max - min. Flipping its top bit turns it into the
// signed value d - 32768, which vpmaddwd can add in pairs into 32-bit lanes; the bias of
// -65536 per pair is added back when the lanes are flushed into the 64-bit sums. A lane gains
// at most 65536 in magnitude per step, so flushing every 32767 steps keeps it inside int32.
#include <immintrin.h>

#include "align/cost_block.hpp"

namespace lmv::align::detail {
namespace {

constexpr int64_t kLanesPerStep = 16;
constexpr int64_t kStepsPerFlush = 32767;
constexpr int64_t kBiasPerStep = 8 * 65536;  // 8 lanes, one pair of biased samples each

int64_t sumLanes(__m256i lanes)
{
    const __m256i wide = _mm256_add_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(lanes)),
                                          _mm256_cvtepi32_epi64(_mm256_extracti128_si256(lanes, 1)));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    return _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
}

template <int Count>
void costBlock(const Problem& p, int64_t i, int64_t j0, int64_t y0, int64_t y1, uint64_t* sums)
{
    const int64_t r = p.searchRadius;
    const int64_t frameWidth = int64_t{p.windowWidth} + 2 * r;
    const int64_t vectorEnd = p.windowWidth - p.windowWidth % kLanesPerStep;
    const __m256i topBit = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i ones = _mm256_set1_epi16(1);

    __m256i acc[Count];
    for (int c = 0; c < Count; ++c) acc[c] = _mm256_setzero_si256();
    int64_t pendingSteps = 0;
    auto flush = [&] {
        for (int c = 0; c < Count; ++c) {
            sums[c] += static_cast<uint64_t>(sumLanes(acc[c]) + pendingSteps * kBiasPerStep);
            acc[c] = _mm256_setzero_si256();
        }
        pendingSteps = 0;
    };

    for (int64_t y = y0; y < y1; ++y) {
        const uint16_t* ref = p.reference + (r + y) * frameWidth + r;
        const uint16_t* tgt = p.target + (2 * i + y) * frameWidth + 2 * j0;
        int64_t x = 0;
        while (x < vectorEnd) {
            const int64_t steps = (vectorEnd - x) / kLanesPerStep < kStepsPerFlush - pendingSteps
                                      ? (vectorEnd - x) / kLanesPerStep
                                      : kStepsPerFlush - pendingSteps;
            const int64_t segmentEnd = x + steps * kLanesPerStep;
            for (; x < segmentEnd; x += kLanesPerStep) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + x));
                for (int c = 0; c < Count; ++c) {
                    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tgt + 2 * c + x));
                    const __m256i diff = _mm256_sub_epi16(_mm256_max_epu16(a, b), _mm256_min_epu16(a, b));
                    acc[c] = _mm256_add_epi32(acc[c], _mm256_madd_epi16(_mm256_xor_si256(diff, topBit), ones));
                }
            }
            pendingSteps += steps;
            if (pendingSteps == kStepsPerFlush) flush();
        }
        for (; x < p.windowWidth; ++x) {
            const uint32_t a = ref[x];
            for (int c = 0; c < Count; ++c) {
                const uint32_t b = tgt[2 * c + x];
                sums[c] += a > b ? a - b : b - a;
            }
        }
    }
    flush();
}

}  // namespace

void costBlockAvx2(const Problem& p, int64_t i, int64_t j0, int count, int64_t y0, int64_t y1, uint64_t* sums)
{
    static_assert(kMaxBlock == 8, "one case per block size");
    switch (count) {
    case 1: costBlock<1>(p, i, j0, y0, y1, sums); break;
    case 2: costBlock<2>(p, i, j0, y0, y1, sums); break;
    case 3: costBlock<3>(p, i, j0, y0, y1, sums); break;
    case 4: costBlock<4>(p, i, j0, y0, y1, sums); break;
    case 5: costBlock<5>(p, i, j0, y0, y1, sums); break;
    case 6: costBlock<6>(p, i, j0, y0, y1, sums); break;
    case 7: costBlock<7>(p, i, j0, y0, y1, sums); break;
    case 8: costBlock<8>(p, i, j0, y0, y1, sums); break;
    default: break;
    }
}

}  // namespace lmv::align::detail
