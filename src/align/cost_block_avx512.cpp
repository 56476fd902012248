// Cost block, AVX-512 (F and BW): 32 samples per step, one accumulator register per candidate,
// so that each load of the reference row serves every candidate of the block.
//
// |a - b| of two unsigned 16-bit samples is the larger of the two saturating differences, and
// the other one is 0, so it is their bitwise or. One ternary-logic instruction forms that or and
// flips its top bit, which turns it into the signed value d - 32768 that vpmaddwd adds in pairs
// into 32-bit lanes; the bias of -65536 per pair is added back when the lanes are flushed into
// the 64-bit sums. A lane gains at most 65536 in magnitude per step, so flushing every 32767
// steps keeps it inside int32.
//
// A row's last windowWidth mod 32 samples take one masked step: the loads read only the row's
// own samples (a masked load never touches the lanes it leaves out, so it cannot fault past the
// end of a frame) and zero the rest on both sides, whose difference of 0 the bias accounts for
// like any other.
#include "common/avx512_intrinsics.hpp"

#include "align/cost_block.hpp"

namespace lmv::align::detail {
namespace {

constexpr int64_t kLanesPerStep = 32;
constexpr int64_t kStepsPerFlush = 32767;
constexpr int64_t kBiasPerStep = 16 * 65536;  // 16 lanes, one pair of biased samples each

// (s | t) ^ c for vpternlogd: s, t and c stand for the truth tables 0xf0, 0xcc and 0xaa.
constexpr int kOrThenFlip = (0xf0 | 0xcc) ^ 0xaa;

// Runs once per block and band, rarely enough to go through memory (GCC 12's extract and
// reduce intrinsics also warn of their own undefined upper lanes).
int64_t sumLanes(__m512i lanes)
{
    alignas(64) int32_t lane[16];
    _mm512_store_si512(lane, lanes);
    int64_t sum = 0;
    for (int32_t v : lane) sum += v;
    return sum;
}

// The biased absolute differences of a and b, added in pairs to acc.
__m512i addBiasedDifferences(__m512i acc, __m512i a, __m512i b, __m512i topBit, __m512i ones)
{
    const __m512i biased = _mm512_ternarylogic_epi32(_mm512_subs_epu16(a, b), _mm512_subs_epu16(b, a), topBit,
                                                     kOrThenFlip);
    return _mm512_add_epi32(acc, _mm512_madd_epi16(biased, ones));
}

// 32 samples from p, which need not be aligned. A 64-byte load that is not aligned spans two
// cache lines, and this CPU family takes such loads at a lower rate than 32-byte ones (and
// lower still where the lines come from beyond L2): a block of few candidates, which does little
// arithmetic per load, reads each vector as two halves instead; a block of four or more, bound by
// its arithmetic, saves the instruction that joins the halves.
template <int Count>
__m512i loadSamples(const uint16_t* p)
{
    if constexpr (Count < 4) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
        return _mm512_maskz_inserti64x4(0xff, _mm512_castsi256_si512(low), high, 1);  // unmasked: GCC 12 warns
    } else {
        return _mm512_loadu_si512(p);
    }
}

template <int Count>
void costBlock(const Problem& p, int64_t i, int64_t j0, int64_t y0, int64_t y1, uint64_t* sums)
{
    const int64_t r = p.searchRadius;
    const int64_t frameWidth = int64_t{p.windowWidth} + 2 * r;
    const int64_t vectorEnd = p.windowWidth - p.windowWidth % kLanesPerStep;
    const __mmask32 tailMask = _cvtu32_mask32((uint32_t{1} << (p.windowWidth % kLanesPerStep)) - 1);
    const __m512i topBit = _mm512_set1_epi16(static_cast<short>(0x8000));
    const __m512i ones = _mm512_set1_epi16(1);

    __m512i acc[Count];
    for (int c = 0; c < Count; ++c) acc[c] = _mm512_setzero_si512();
    int64_t pendingSteps = 0;
    auto flush = [&] {
        for (int c = 0; c < Count; ++c) {
            sums[c] += static_cast<uint64_t>(sumLanes(acc[c]) + pendingSteps * kBiasPerStep);
            acc[c] = _mm512_setzero_si512();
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
                const __m512i a = loadSamples<Count>(ref + x);
                for (int c = 0; c < Count; ++c)
                    acc[c] = addBiasedDifferences(acc[c], a, loadSamples<Count>(tgt + 2 * c + x), topBit, ones);
            }
            pendingSteps += steps;
            if (pendingSteps == kStepsPerFlush) flush();
        }
        if (x < p.windowWidth) {  // pendingSteps < kStepsPerFlush here: the step fits
            const __m512i a = _mm512_maskz_loadu_epi16(tailMask, ref + x);
            for (int c = 0; c < Count; ++c)
                acc[c] = addBiasedDifferences(acc[c], a, _mm512_maskz_loadu_epi16(tailMask, tgt + 2 * c + x), topBit,
                                              ones);
            if (++pendingSteps == kStepsPerFlush) flush();
        }
    }
    flush();
}

}  // namespace

void costBlockAvx512(const Problem& p, int64_t i, int64_t j0, int count, int64_t y0, int64_t y1, uint64_t* sums)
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
