// Filter row, AVX2: eight adjacent pixels at a time, as two vectors of four lanes, one per
// colour phase (x, x + 2, x + 4, x + 6 and x + 1, x + 3, x + 5, x + 7). Every lane performs
// the scalar pixel's operations in the scalar order (IEEE add, multiply and divide are exact per
// lane; no fused multiply-add), so each lane gives the bits of the scalar code. One load of
// eight samples serves both vectors of a tap.
//
// A group needs its whole horizontal square inside the frame, so that no lane skips a tap;
// pixels nearer the left or right border take the scalar pixel.
#include <immintrin.h>

#include "bilateral/filter_row.hpp"

namespace lmv::bilateral::detail {
namespace {

constexpr int64_t kGroup = 8;

// Samples at[0], at[2], at[4], at[6] and at[1], at[3], at[5], at[7], as doubles.
static inline void loadSamples(const uint16_t* at, __m256d& even, __m256d& odd)
{
    const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    even = _mm256_cvtepi32_pd(_mm_and_si128(raw, _mm_set1_epi32(0xFFFF)));
    odd = _mm256_cvtepi32_pd(_mm_srli_epi32(raw, 16));
}

// weight = kernel / (((d * d) * 0.5) * h + 1) with d = centre - sample (exact: both are
// integers below 2^16), then weighted += sample * weight and weights += weight.
static inline void accumulateTap(__m256d kernel, __m256d centre, __m256d sample, __m256d h, __m256d& weighted,
                                 __m256d& weights)
{
    const __m256d d = _mm256_sub_pd(centre, sample);
    const __m256d rangeDivisor =
        _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(d, d), _mm256_set1_pd(0.5)), h), _mm256_set1_pd(1.0));
    const __m256d weight = _mm256_div_pd(kernel, rangeDivisor);
    weighted = _mm256_add_pd(weighted, _mm256_mul_pd(sample, weight));
    weights = _mm256_add_pd(weights, weight);
}

// Per lane: weights > 0 gives trunc(mean + copysign(0.49999999999999994, mean)) with
// mean = weighted / weights, anything else (not a number) the centre; as 32-bit integers.
static inline __m128i laneResults(__m256d weighted, __m256d weights, __m256d centre)
{
    const __m256d mean = _mm256_div_pd(weighted, weights);
    const __m256d bias = _mm256_or_pd(_mm256_and_pd(mean, _mm256_set1_pd(-0.0)), _mm256_set1_pd(0.49999999999999994));
    const __m256d rounded = _mm256_round_pd(_mm256_add_pd(mean, bias), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d passes = _mm256_cmp_pd(weights, _mm256_setzero_pd(), _CMP_GT_OQ);
    return _mm256_cvttpd_epi32(_mm256_blendv_pd(centre, rounded, passes));
}

static inline void filterGroup(const Problem& p, int64_t x, int64_t y, int64_t reach, TapRange rows, const double* h)
{
    const int64_t width = p.width;
    __m256d centreEven, centreOdd;
    loadSamples(p.input + y * width + x, centreEven, centreOdd);
    const __m256d hEven = _mm256_setr_pd(h[0], h[2], h[4], h[6]);
    const __m256d hOdd = _mm256_setr_pd(h[1], h[3], h[5], h[7]);
    __m256d weightedEven = _mm256_setzero_pd(), weightsEven = _mm256_setzero_pd();
    __m256d weightedOdd = _mm256_setzero_pd(), weightsOdd = _mm256_setzero_pd();
    for (int64_t dy = rows.lo; dy <= rows.hi; dy += 2) {
        const double* kernelRow = p.kernel + ((dy < 0 ? -dy : dy) >> 1) * p.shape.columns;
        const uint16_t* taps = p.input + (y + dy) * width + x;
        for (int64_t dx = -reach; dx <= reach; dx += 2) {
            const __m256d kernel = _mm256_broadcast_sd(kernelRow + ((dx < 0 ? -dx : dx) >> 1));
            __m256d sampleEven, sampleOdd;
            loadSamples(taps + dx, sampleEven, sampleOdd);
            accumulateTap(kernel, centreEven, sampleEven, hEven, weightedEven, weightsEven);
            accumulateTap(kernel, centreOdd, sampleOdd, hOdd, weightedOdd, weightsOdd);
        }
    }
    const __m128i even = laneResults(weightedEven, weightsEven, centreEven);
    const __m128i odd = laneResults(weightedOdd, weightsOdd, centreOdd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p.output + y * width + x), _mm_or_si128(even, _mm_slli_epi32(odd, 16)));
}

}  // namespace

void filterRowAvx2(const Problem& p, int64_t y)
{
    const int64_t width = p.width;
    const int64_t reach = evenFloor(p.radius);
    const TapRange rows = tapRange(y, p.height, reach);
    uint16_t* out = p.output + y * width;
    const int64_t x1 = p.window.x1;
    // Groups start at x >= reach and end at x + 7 + reach <= width - 1.
    const int64_t lastGroupStart = width - kGroup - reach;
    int64_t x = p.window.x0;
    for (; x < x1 && x < reach; ++x) out[x] = filterPixel(p, x, y, pixelInverseSquareScale(p, x, y), reach, rows);
    double h[kGroup];
    for (; x + kGroup <= x1 && x <= lastGroupStart; x += kGroup) {
        for (int64_t k = 0; k < kGroup; ++k) h[k] = pixelInverseSquareScale(p, x + k, y);
        filterGroup(p, x, y, reach, rows, h);
    }
    for (; x < x1; ++x) out[x] = filterPixel(p, x, y, pixelInverseSquareScale(p, x, y), reach, rows);
}

}  // namespace lmv::bilateral::detail
