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

// The sums and centres of one group's two vectors.
struct GroupSums {
    __m256d weightedEven, weightsEven, centreEven;
    __m256d weightedOdd, weightsOdd, centreOdd;
};

// Where a row's results go: the rounded samples of the filter.
struct RoundedSamples {
    uint16_t* out;  // the output row

    void pixel(int64_t x, PixelSums sums, uint16_t centre) const
    {
        out[x] = weightedMean(sums.weighted, sums.weights, centre);
    }

    void group(int64_t x, const GroupSums& g) const
    {
        const __m128i even = laneResults(g.weightedEven, g.weightsEven, g.centreEven);
        const __m128i odd = laneResults(g.weightedOdd, g.weightsOdd, g.centreOdd);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_or_si128(even, _mm_slli_epi32(odd, 16)));
    }
};

// Where a row's results go for the tests: each pixel's two sums, unrounded.
struct UnroundedSums {
    double* weighted;
    double* weights;

    void pixel(int64_t x, PixelSums sums, uint16_t) const
    {
        weighted[x] = sums.weighted;
        weights[x] = sums.weights;
    }

    void group(int64_t x, const GroupSums& g) const
    {
        alignas(32) double lane[4][4];
        _mm256_store_pd(lane[0], g.weightedEven);
        _mm256_store_pd(lane[1], g.weightsEven);
        _mm256_store_pd(lane[2], g.weightedOdd);
        _mm256_store_pd(lane[3], g.weightsOdd);
        for (int k = 0; k < kGroup; ++k) {
            weighted[x + k] = lane[2 * (k & 1)][k >> 1];
            weights[x + k] = lane[2 * (k & 1) + 1][k >> 1];
        }
    }
};

template <typename Results>
static inline void filterGroup(const Problem& p, int64_t x, int64_t y, int64_t reach, TapRange rows, const double* h,
                               const Results& results)
{
    const int64_t width = p.width;
    GroupSums g;
    loadSamples(p.input + y * width + x, g.centreEven, g.centreOdd);
    const __m256d hEven = _mm256_setr_pd(h[0], h[2], h[4], h[6]);
    const __m256d hOdd = _mm256_setr_pd(h[1], h[3], h[5], h[7]);
    g.weightedEven = g.weightsEven = g.weightedOdd = g.weightsOdd = _mm256_setzero_pd();
    for (int64_t dy = rows.lo; dy <= rows.hi; dy += 2) {
        const double* kernelRow = p.kernel + ((dy < 0 ? -dy : dy) >> 1) * p.shape.columns;
        const uint16_t* taps = p.input + (y + dy) * width + x;
        for (int64_t dx = -reach; dx <= reach; dx += 2) {
            const __m256d kernel = _mm256_broadcast_sd(kernelRow + ((dx < 0 ? -dx : dx) >> 1));
            __m256d sampleEven, sampleOdd;
            loadSamples(taps + dx, sampleEven, sampleOdd);
            accumulateTap(kernel, g.centreEven, sampleEven, hEven, g.weightedEven, g.weightsEven);
            accumulateTap(kernel, g.centreOdd, sampleOdd, hOdd, g.weightedOdd, g.weightsOdd);
        }
    }
    results.group(x, g);
}

template <typename Results>
static inline void filterRowInto(const Problem& p, int64_t y, const Results& results)
{
    const int64_t width = p.width;
    const int64_t reach = evenFloor(p.radius);
    const TapRange rows = tapRange(y, p.height, reach);
    const uint16_t* in = p.input + y * width;
    auto scalarPixel = [&](int64_t x) {
        results.pixel(x, pixelSums(p, x, y, pixelInverseSquareScale(p, x, y), reach, rows), in[x]);
    };
    const int64_t x1 = p.window.x1;
    // Groups start at x >= reach and end at x + 7 + reach <= width - 1.
    const int64_t lastGroupStart = width - kGroup - reach;
    int64_t x = p.window.x0;
    for (; x < x1 && x < reach; ++x) scalarPixel(x);
    double h[kGroup];
    for (; x + kGroup <= x1 && x <= lastGroupStart; x += kGroup) {
        for (int64_t k = 0; k < kGroup; ++k) h[k] = pixelInverseSquareScale(p, x + k, y);
        filterGroup(p, x, y, reach, rows, h, results);
    }
    for (; x < x1; ++x) scalarPixel(x);
}

}  // namespace

void filterRowAvx2(const Problem& p, int64_t y)
{
    filterRowInto(p, y, RoundedSamples{p.output + y * int64_t{p.width}});
}

void filterRowSumsAvx2(const Problem& p, int64_t y, double* weighted, double* weights)
{
    filterRowInto(p, y, UnroundedSums{weighted, weights});
}

}  // namespace lmv::bilateral::detail
