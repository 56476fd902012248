// Diffusion pass, AVX-512: eight adjacent pixels at a time, laid out as in the AVX2 unit. Along a
// row, same-parity and mixed-parity pixels alternate, and the two neighbour tables differ only in
// their diagonal entries: (±2, ±2) for the one, (±1, ±1) for the other. So each diagonal
// neighbour is loaded at both offsets and the two loads are blended lane by lane (the even lanes
// have one parity, the odd lanes the other); the axis neighbours are plain loads. Every lane
// performs the scalar pixel's operations in the scalar order, both divisions of each neighbour
// included (IEEE add, multiply and divide are exact per lane; no fused multiply-add), so each
// lane gives the bits of the scalar code.
//
// The last pixels of a run, fewer than eight, are one more group under a mask: its loads read
// only the lanes of the run's pixels (a masked-off lane reads nothing and so cannot fault past
// the row), its other lanes compute on zeros, and its store writes only the run's pixels.

#include "common/avx512_intrinsics.hpp"

#include "diffusion/diffusion_pass.hpp"

namespace lmv::diffusion::detail {
namespace {

constexpr int64_t kLanes = 8;

// Loads and stores of all eight lanes.
struct AllLanes {
    static inline __m512d load(const double* at) { return _mm512_loadu_pd(at); }
    static inline __m512d load(const int32_t* at)
    {
        return _mm512_cvtepi32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
    }
    static inline __m512d loadGuide(const uint16_t* at)
    {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(samples));
    }
    static inline void store(double* at, __m512d v) { _mm512_storeu_pd(at, v); }
    static inline void store(int32_t* at, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v); }
};

// Loads and stores of the lanes whose bit is set in `mask`; the other lanes read as zero and are
// not written.
struct SomeLanes {
    __mmask8 mask;

    inline __m512d load(const double* at) const { return _mm512_maskz_loadu_pd(mask, at); }
    inline __m512d load(const int32_t* at) const { return _mm512_cvtepi32_pd(_mm256_maskz_loadu_epi32(mask, at)); }
    inline __m512d loadGuide(const uint16_t* at) const
    {
        return _mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(_mm_maskz_loadu_epi16(mask, at)));
    }
    inline void store(double* at, __m512d v) const { _mm512_mask_storeu_pd(at, mask, v); }
    inline void store(int32_t* at, __m256i v) const { _mm256_mask_storeu_epi32(at, mask, v); }
};

// Rounded half away from zero, trunc(v + copysign(0.49999999999999994, v)), then clamped to
// 0 ... 65535 (as doubles: the rounded value is an integer within the input's range).
static inline __m256i roundedSamples(__m512d v)
{
    const __m512d bias = _mm512_or_pd(_mm512_and_pd(v, _mm512_set1_pd(-0.0)), _mm512_set1_pd(0.49999999999999994));
    const __m512d rounded = _mm512_roundscale_pd(_mm512_add_pd(v, bias), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m512d clamped = _mm512_max_pd(_mm512_min_pd(rounded, _mm512_set1_pd(65535.0)), _mm512_setzero_pd());
    return _mm512_cvttpd_epi32(clamped);
}

template <typename Lanes>
static inline void storeValues(const Lanes& lanes, double* at, __m512d v)
{
    lanes.store(at, v);
}
template <typename Lanes>
static inline void storeValues(const Lanes& lanes, int32_t* at, __m512d v)
{
    lanes.store(at, roundedSamples(v));
}

static inline void accumulate(__m512d neighbour, __m512d o, __m512d k2, __m512d& flux, __m512d& weight)
{
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d d = _mm512_sub_pd(neighbour, o);
    const __m512d g = _mm512_div_pd(one, _mm512_add_pd(_mm512_div_pd(_mm512_mul_pd(d, d), k2), one));
    flux = _mm512_add_pd(flux, _mm512_mul_pd(d, g));
    weight = _mm512_add_pd(weight, g);
}

struct Thresholds {
    __m512d scale;
    __m512d one;
    __m512d base;
    __m512d range;
};

// K2 of eight pixels from their guide samples, as squaredEdgeThreshold() forms it.
static inline __m512d squaredThresholds(__m512d s, const Thresholds& t)
{
    const __m512d scaled = _mm512_add_pd(_mm512_mul_pd(s, t.scale), t.one);
    const __m512d k = _mm512_add_pd(_mm512_mul_pd(scaled, t.range), t.base);
    return _mm512_mul_pd(k, k);
}

// Pixels x ... x + 7 of a row (those of `lanes`), all of whose neighbours lie inside the frame;
// rows[dy + 2] is source row y + dy. MixedLanes has bit j set when lane j is a mixed-parity pixel
// (0xAA or 0x55).
template <__mmask8 MixedLanes, typename Lanes, typename Source, typename Target>
static inline void group(const Lanes& lanes, const Source* const* rows, Target* target, const uint16_t* guide,
                         int64_t x, const Thresholds& t)
{
    const Source* at = rows[2] + x;
    const Source* up2 = rows[0] + x;
    const Source* up1 = rows[1] + x;
    const Source* down1 = rows[3] + x;
    const Source* down2 = rows[4] + x;
    const __m512d o = lanes.load(at);
    const __m512d k2 = squaredThresholds(lanes.loadGuide(guide + x), t);
    __m512d flux = _mm512_setzero_pd();
    __m512d weight = _mm512_setzero_pd();
    accumulate(lanes.load(at - 2), o, k2, flux, weight);
    accumulate(lanes.load(at + 2), o, k2, flux, weight);
    accumulate(lanes.load(up2), o, k2, flux, weight);
    accumulate(lanes.load(down2), o, k2, flux, weight);
    accumulate(_mm512_mask_blend_pd(MixedLanes, lanes.load(up2 - 2), lanes.load(up1 - 1)), o, k2, flux, weight);
    accumulate(_mm512_mask_blend_pd(MixedLanes, lanes.load(down2 - 2), lanes.load(down1 - 1)), o, k2, flux, weight);
    accumulate(_mm512_mask_blend_pd(MixedLanes, lanes.load(up2 + 2), lanes.load(up1 + 1)), o, k2, flux, weight);
    accumulate(_mm512_mask_blend_pd(MixedLanes, lanes.load(down2 + 2), lanes.load(down1 + 1)), o, k2, flux, weight);
    const __m512d updated = _mm512_add_pd(_mm512_div_pd(_mm512_mul_pd(flux, _mm512_set1_pd(0.25)), weight), o);
    const __mmask8 passes = _mm512_cmp_pd_mask(weight, _mm512_setzero_pd(), _CMP_GT_OQ);
    storeValues(lanes, target + x, _mm512_mask_blend_pd(passes, o, updated));
}

// Pixels x0 ... x1 - 1 of a run: whole groups, then the rest under a mask. A group has an even
// number of lanes, so every group of the run begins on the parity of x0.
template <__mmask8 MixedLanes, typename Source, typename Target>
static inline void run(const Source* const* rows, Target* target, const uint16_t* guide, int64_t x0, int64_t x1,
                       const Thresholds& t)
{
    int64_t x = x0;
    for (; x + kLanes <= x1; x += kLanes) group<MixedLanes>(AllLanes{}, rows, target, guide, x, t);
    if (x < x1) {
        const SomeLanes rest{static_cast<__mmask8>((1u << (x1 - x)) - 1u)};
        group<MixedLanes>(rest, rows, target, guide, x, t);
    }
}

template <typename Source, typename Target>
void passRow(const Pass& p, const Source* const* rows, Target* target, int64_t y, int64_t x0, int64_t x1)
{
    const Thresholds t{_mm512_set1_pd(kNegativeSampleScale), _mm512_set1_pd(1.0), _mm512_set1_pd(p.kappaBase),
                       _mm512_set1_pd(p.kappaRange)};
    const uint16_t* guide = p.guide + y * p.width;
    walkRow(p, rows, target, y, x0, x1, [&](int64_t r0, int64_t r1) {
        if (sameParity(r0, y)) run<0xAA>(rows, target, guide, r0, r1, t);
        else run<0x55>(rows, target, guide, r0, r1, t);
    });
}

}  // namespace

void passRowAvx512(const Pass& p, const PassRow& row, int64_t x0, int64_t x1)
{
    withRowTypes(row, [&](const auto* rows, auto* target) { passRow(p, rows, target, row.y, x0, x1); });
}

}  // namespace lmv::diffusion::detail
