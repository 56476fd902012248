// Filter row, AVX2: eight adjacent pixels at a time, as two vectors of four lanes, one per
// colour phase (x, x + 2, x + 4, x + 6 and x + 1, x + 3, x + 5, x + 7). Every lane performs
// the scalar pixel's operations in the scalar order (IEEE add, multiply and divide are exact per
// lane; no fused multiply-add), so each lane gives the bits of the scalar code. One load of
// eight samples serves both vectors of a tap.
//
// The range scales h of two groups are taken in one pass before them, and the two groups go side
// by side through their taps, which gives the core four independent chains to overlap. The row
// runs close to the rate of the divider, so that this gains less here than in the AVX-512 row.
//
// A group needs its whole horizontal square inside the frame, so that no lane skips a tap;
// pixels nearer the left or right border take the scalar pixel. The last group of a span, when
// fewer than eight pixels remain, ends at the span's end and so repeats some pixels of the
// group before it: it computes and writes the same values again.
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

// `kGroups` groups side by side from x on (kGroups * kGroup pixels), their taps interleaved:
// each loaded kernel entry serves them all, and their chains of dependent operations are
// independent, so that the core overlaps them. hFirst holds the range scales of the pixels
// x, x + 2, x + 4, ... of the groups in turn, hSecond those of x + 1, x + 3, ...
template <int kGroups, typename Results>
static inline void filterGroups(const Problem& p, int64_t x, int64_t y, int64_t reach, TapRange rows,
                                const double* hFirst, const double* hSecond, const Results& results)
{
    const int64_t width = p.width;
    GroupSums g[kGroups];
    __m256d scaleEven[kGroups], scaleOdd[kGroups];
    for (int j = 0; j < kGroups; ++j) {
        loadSamples(p.input + y * width + x + j * kGroup, g[j].centreEven, g[j].centreOdd);
        scaleEven[j] = _mm256_loadu_pd(hFirst + j * kGroup / 2);
        scaleOdd[j] = _mm256_loadu_pd(hSecond + j * kGroup / 2);
        g[j].weightedEven = g[j].weightsEven = g[j].weightedOdd = g[j].weightsOdd = _mm256_setzero_pd();
    }
    for (int64_t dy = rows.lo; dy <= rows.hi; dy += 2) {
        const double* kernelRow = p.kernel + ((dy < 0 ? -dy : dy) >> 1) * p.shape.columns;
        const uint16_t* taps = p.input + (y + dy) * width + x;
        for (int64_t dx = -reach; dx <= reach; dx += 2) {
            const __m256d kernel = _mm256_broadcast_sd(kernelRow + ((dx < 0 ? -dx : dx) >> 1));
            for (int j = 0; j < kGroups; ++j) {
                __m256d sampleEven, sampleOdd;
                loadSamples(taps + dx + j * kGroup, sampleEven, sampleOdd);
                accumulateTap(kernel, g[j].centreEven, sampleEven, scaleEven[j], g[j].weightedEven, g[j].weightsEven);
                accumulateTap(kernel, g[j].centreOdd, sampleOdd, scaleOdd[j], g[j].weightedOdd, g[j].weightsOdd);
            }
        }
    }
    for (int j = 0; j < kGroups; ++j) results.group(x + j * kGroup, g[j]);
}

// Pixels whose range scales are taken in one pass before their groups: two groups. Longer spans
// measured no faster here and up to a few per cent slower: this row is nearly bound by its
// divisions, and table lookups spread between the groups overlap with them best.
constexpr int64_t kSpan = 2 * kGroup;

// The range scales of the group of pixels x + k ... x + k + kGroup - 1, composed in registers and
// stored whole: a vector load that spans several smaller stores still in flight cannot take its
// data from them and waits until they have reached the cache, which would hold up every group
// behind it until the span's scales have retired.
template <typename EvenScale, typename OddScale>
static inline void storeGroupScales(const EvenScale& evenScale, const OddScale& oddScale, int64_t k, double* hEven,
                                    double* hOdd)
{
    _mm256_store_pd(hEven + k / 2, _mm256_setr_pd(evenScale(k), evenScale(k + 2), evenScale(k + 4), evenScale(k + 6)));
    _mm256_store_pd(hOdd + k / 2, _mm256_setr_pd(oddScale(k + 1), oddScale(k + 3), oddScale(k + 5), oddScale(k + 7)));
}

// h of the `count` pixels from x on (count <= kSpan): pixel x + k's in hEven[k / 2] for even k,
// in hOdd[k / 2] for odd k. The lanes up to the next whole group get 1.
template <typename EvenScale, typename OddScale>
static inline void storeSpanScales(const EvenScale& evenScale, const OddScale& oddScale, int64_t count, double* hEven,
                                   double* hOdd)
{
    int64_t k = 0;
    for (; k + kGroup <= count; k += kGroup) storeGroupScales(evenScale, oddScale, k, hEven, hOdd);
    if (k == count) return;
    storeGroupScales([&](int64_t i) { return i < count ? evenScale(i) : 1.0; },
                     [&](int64_t i) { return i < count ? oddScale(i) : 1.0; }, k, hEven, hOdd);
}

static inline void spanScales(const Problem& p, int64_t x, int64_t y, int64_t count, double* hEven, double* hOdd)
{
    const uint16_t* guide = p.guide + y * int64_t{p.width} + x;
    if (p.rangeTable != nullptr) {
        const double* evenTable = p.rangeTable + phaseIndex(x, y) * int64_t{65536};
        const double* oddTable = p.rangeTable + phaseIndex(x + 1, y) * int64_t{65536};
        storeSpanScales([&](int64_t k) { return evenTable[guide[k]]; }, [&](int64_t k) { return oddTable[guide[k]]; },
                        count, hEven, hOdd);
    } else {
        const Levels& levels = p.levels;
        const int evenPhase = phaseIndex(x, y);
        const int oddPhase = phaseIndex(x + 1, y);
        storeSpanScales([&](int64_t k) { return inverseSquareRangeScale(levels, evenPhase, guide[k]); },
                        [&](int64_t k) { return inverseSquareRangeScale(levels, oddPhase, guide[k]); }, count, hEven,
                        hOdd);
    }
}

// The group pixels of a span (at least one group), two groups at a time, then one, then one
// that ends at the span's end.
template <typename Results>
static inline void filterSpan(const Problem& p, int64_t x, int64_t y, int64_t count, int64_t reach, TapRange rows,
                              const Results& results)
{
    alignas(32) double hEven[kSpan / 2], hOdd[kSpan / 2];
    spanScales(p, x, y, count, hEven, hOdd);
    int64_t k = 0;
    for (; k + 2 * kGroup <= count; k += 2 * kGroup)
        filterGroups<2>(p, x + k, y, reach, rows, hEven + k / 2, hOdd + k / 2, results);
    if (k + kGroup <= count) {
        filterGroups<1>(p, x + k, y, reach, rows, hEven + k / 2, hOdd + k / 2, results);
        k += kGroup;
    }
    if (k < count) {
        // A group from an odd offset has the odd pixels in its first vector. Its scales are
        // copied whole into vectors of their own, which its loads then read (see storeGroupScales).
        k = count - kGroup;
        const bool odd = (k & 1) != 0;
        const double* first = (odd ? hOdd : hEven) + k / 2;
        const double* second = (odd ? hEven : hOdd) + (k + 1) / 2;
        alignas(32) double hFirst[kGroup / 2], hSecond[kGroup / 2];
        _mm256_store_pd(hFirst, _mm256_setr_pd(first[0], first[1], first[2], first[3]));
        _mm256_store_pd(hSecond, _mm256_setr_pd(second[0], second[1], second[2], second[3]));
        filterGroups<1>(p, x + k, y, reach, rows, hFirst, hSecond, results);
    }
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
    // Group pixels lie at x >= reach and at x + reach <= width - 1.
    const int64_t groupEnd = x1 < width - reach ? x1 : width - reach;
    int64_t x = p.window.x0;
    for (; x < x1 && x < reach; ++x) scalarPixel(x);
    while (groupEnd - x >= kGroup) {
        // No span shorter than a group: the last one takes what the one before would leave.
        const int64_t left = groupEnd - x;
        const int64_t count = left <= kSpan ? left : left - kSpan < kGroup ? kSpan - kGroup : kSpan;
        filterSpan(p, x, y, count, reach, rows, results);
        x += count;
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
