// Filter row, AVX-512 (F, BW, DQ, VL): sixteen adjacent pixels at a time, as two vectors of eight
// lanes, one per colour phase (x, x + 2, ..., x + 14 and x + 1, x + 3, ..., x + 15). Every lane
// performs the scalar pixel's operations in the scalar order (IEEE add, multiply and divide are
// exact per lane; no fused multiply-add), so each lane gives the bits of the scalar code. One
// load of sixteen samples serves both vectors of a tap.
//
// At 512 bits the divider leaves room: the row is held back as much by each tap's chain of
// dependent operations and by the range scales looked up between the taps. So the range scales h
// of a span of pixels are taken in one pass before its groups, and two groups go side by side
// through their taps, which gives the core four independent chains to overlap.
//
// A group needs its whole horizontal square inside the frame, so that no lane skips a tap;
// pixels nearer the left or right border take the scalar pixel. The last pixels before that
// border, fewer than sixteen, form one group with lanes masked off: a masked lane reads no
// sample and writes nothing.

#include "common/avx512_intrinsics.hpp"

#include "bilateral/filter_row.hpp"

namespace lmv::bilateral::detail {
namespace {

constexpr int64_t kGroup = 16;

// Samples at[0], at[2], ..., at[14] and at[1], at[3], ..., at[15], as doubles; with `kPartial`,
// only those of the pixels in `lanes` (bit k: at[k]) are read, the others are 0.
template <bool kPartial>
static inline void loadSamples(const uint16_t* at, __mmask16 lanes, __m512d& even, __m512d& odd)
{
    const __m256i raw =
        kPartial ? _mm256_maskz_loadu_epi16(lanes, at) : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    even = _mm512_cvtepi32_pd(_mm256_and_si256(raw, _mm256_set1_epi32(0xFFFF)));
    odd = _mm512_cvtepi32_pd(_mm256_srli_epi32(raw, 16));
}

// weight = kernel / (((d * d) * 0.5) * h + 1) with d = centre - sample (exact: both are
// integers below 2^16), then weighted += sample * weight and weights += weight.
static inline void accumulateTap(__m512d kernel, __m512d centre, __m512d sample, __m512d h, __m512d& weighted,
                                 __m512d& weights)
{
    const __m512d d = _mm512_sub_pd(centre, sample);
    const __m512d rangeDivisor =
        _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(_mm512_mul_pd(d, d), _mm512_set1_pd(0.5)), h), _mm512_set1_pd(1.0));
    const __m512d weight = _mm512_div_pd(kernel, rangeDivisor);
    weighted = _mm512_add_pd(weighted, _mm512_mul_pd(sample, weight));
    weights = _mm512_add_pd(weights, weight);
}

// The sums and centres of one group's two vectors.
struct GroupSums {
    __m512d weightedEven, weightsEven, centreEven;
    __m512d weightedOdd, weightsOdd, centreOdd;
};

// Per lane: weights > 0 gives trunc(mean + copysign(0.49999999999999994, mean)) with
// mean = weighted / weights, anything else (not a number) the centre; as 32-bit integers.
static inline __m256i laneResults(__m512d weighted, __m512d weights, __m512d centre)
{
    const __m512d mean = _mm512_div_pd(weighted, weights);
    const __m512d bias = _mm512_or_pd(_mm512_and_pd(mean, _mm512_set1_pd(-0.0)), _mm512_set1_pd(0.49999999999999994));
    const __m512d rounded = _mm512_roundscale_pd(_mm512_add_pd(mean, bias), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __mmask8 passes = _mm512_cmp_pd_mask(weights, _mm512_setzero_pd(), _CMP_GT_OQ);
    return _mm512_cvttpd_epi32(_mm512_mask_blend_pd(passes, centre, rounded));
}

// Where a row's results go: the rounded samples of the filter.
struct RoundedSamples {
    uint16_t* out;  // the output row

    void pixel(int64_t x, PixelSums sums, uint16_t centre) const
    {
        out[x] = weightedMean(sums.weighted, sums.weights, centre);
    }

    template <bool kPartial>
    void group(int64_t x, __mmask16 lanes, const GroupSums& g) const
    {
        const __m256i even = laneResults(g.weightedEven, g.weightsEven, g.centreEven);
        const __m256i odd = laneResults(g.weightedOdd, g.weightsOdd, g.centreOdd);
        const __m256i samples = _mm256_or_si256(even, _mm256_slli_epi32(odd, 16));
        if (kPartial)
            _mm256_mask_storeu_epi16(out + x, lanes, samples);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), samples);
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

    template <bool kPartial>
    void group(int64_t x, __mmask16 lanes, const GroupSums& g) const
    {
        alignas(64) double lane[4][8];
        _mm512_store_pd(lane[0], g.weightedEven);
        _mm512_store_pd(lane[1], g.weightsEven);
        _mm512_store_pd(lane[2], g.weightedOdd);
        _mm512_store_pd(lane[3], g.weightsOdd);
        for (int k = 0; k < kGroup; ++k) {
            if (((lanes >> k) & 1) == 0) continue;
            weighted[x + k] = lane[2 * (k & 1)][k >> 1];
            weights[x + k] = lane[2 * (k & 1) + 1][k >> 1];
        }
    }
};

// `kGroups` groups side by side from x on (kGroups * kGroup pixels), their taps interleaved:
// each loaded kernel entry serves them all, and their chains of dependent operations are
// independent, so that the core overlaps them. hEven and hOdd hold the range scales of the
// groups' even and odd pixels in turn. With `kPartial` (one group only), just the pixels in
// `lanes` are read and written.
template <int kGroups, bool kPartial, typename Results>
static inline void filterGroups(const Problem& p, int64_t x, int64_t y, int64_t reach, TapRange rows,
                                __mmask16 lanes, const double* hEven, const double* hOdd, const Results& results)
{
    static_assert(kGroups == 1 || !kPartial, "only a single group is masked");
    const int64_t width = p.width;
    GroupSums g[kGroups];
    __m512d scaleEven[kGroups], scaleOdd[kGroups];
    for (int j = 0; j < kGroups; ++j) {
        loadSamples<kPartial>(p.input + y * width + x + j * kGroup, lanes, g[j].centreEven, g[j].centreOdd);
        scaleEven[j] = _mm512_loadu_pd(hEven + j * kGroup / 2);
        scaleOdd[j] = _mm512_loadu_pd(hOdd + j * kGroup / 2);
        g[j].weightedEven = g[j].weightsEven = g[j].weightedOdd = g[j].weightsOdd = _mm512_setzero_pd();
    }
    for (int64_t dy = rows.lo; dy <= rows.hi; dy += 2) {
        const double* kernelRow = p.kernel + ((dy < 0 ? -dy : dy) >> 1) * p.shape.columns;
        const uint16_t* taps = p.input + (y + dy) * width + x;
        for (int64_t dx = -reach; dx <= reach; dx += 2) {
            const __m512d kernel = _mm512_set1_pd(kernelRow[(dx < 0 ? -dx : dx) >> 1]);
            for (int j = 0; j < kGroups; ++j) {
                __m512d sampleEven, sampleOdd;
                loadSamples<kPartial>(taps + dx + j * kGroup, lanes, sampleEven, sampleOdd);
                accumulateTap(kernel, g[j].centreEven, sampleEven, scaleEven[j], g[j].weightedEven, g[j].weightsEven);
                accumulateTap(kernel, g[j].centreOdd, sampleOdd, scaleOdd[j], g[j].weightedOdd, g[j].weightsOdd);
            }
        }
    }
    for (int j = 0; j < kGroups; ++j) results.template group<kPartial>(x + j * kGroup, lanes, g[j]);
}

// Pixels whose range scales are taken in one pass before their groups: a multiple of two groups
// (spans of 32 to 256 pixels measured alike).
constexpr int64_t kSpan = 64;

// The range scales of the group of pixels x + k ... x + k + kGroup - 1, composed in registers and
// stored whole: a vector load that spans several smaller stores still in flight cannot take its
// data from them and waits until they have reached the cache, which would hold up every group
// behind it until the span's scales have retired.
template <typename EvenScale, typename OddScale>
static inline void storeGroupScales(const EvenScale& evenScale, const OddScale& oddScale, int64_t k, double* hEven,
                                    double* hOdd)
{
    _mm512_store_pd(hEven + k / 2, _mm512_setr_pd(evenScale(k), evenScale(k + 2), evenScale(k + 4), evenScale(k + 6),
                                                  evenScale(k + 8), evenScale(k + 10), evenScale(k + 12),
                                                  evenScale(k + 14)));
    _mm512_store_pd(hOdd + k / 2, _mm512_setr_pd(oddScale(k + 1), oddScale(k + 3), oddScale(k + 5), oddScale(k + 7),
                                                 oddScale(k + 9), oddScale(k + 11), oddScale(k + 13),
                                                 oddScale(k + 15)));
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

// The group pixels of a span, two groups at a time, then one, then the rest under a mask.
template <typename Results>
static inline void filterSpan(const Problem& p, int64_t x, int64_t y, int64_t count, int64_t reach, TapRange rows,
                              const Results& results)
{
    alignas(64) double hEven[kSpan / 2], hOdd[kSpan / 2];
    spanScales(p, x, y, count, hEven, hOdd);
    const __mmask16 all = 0xFFFF;
    int64_t k = 0;
    for (; k + 2 * kGroup <= count; k += 2 * kGroup)
        filterGroups<2, false>(p, x + k, y, reach, rows, all, hEven + k / 2, hOdd + k / 2, results);
    if (k + kGroup <= count) {
        filterGroups<1, false>(p, x + k, y, reach, rows, all, hEven + k / 2, hOdd + k / 2, results);
        k += kGroup;
    }
    if (k < count) {
        const __mmask16 lanes = static_cast<__mmask16>((1u << (count - k)) - 1);
        filterGroups<1, true>(p, x + k, y, reach, rows, lanes, hEven + k / 2, hOdd + k / 2, results);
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
    while (x < groupEnd) {
        const int64_t count = groupEnd - x < kSpan ? groupEnd - x : kSpan;
        filterSpan(p, x, y, count, reach, rows, results);
        x += count;
    }
    for (; x < x1; ++x) scalarPixel(x);
}

}  // namespace

void filterRowAvx512(const Problem& p, int64_t y)
{
    filterRowInto(p, y, RoundedSamples{p.output + y * int64_t{p.width}});
}

void filterRowSumsAvx512(const Problem& p, int64_t y, double* weighted, double* weights)
{
    filterRowInto(p, y, UnroundedSums{weighted, weights});
}

}  // namespace lmv::bilateral::detail
