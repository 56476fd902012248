// Diffusion pass, AVX2: four adjacent pixels at a time. Along a row, same-parity and
// mixed-parity pixels alternate, and the two neighbour tables differ only in their diagonal
// entries: (±2, ±2) for the one, (±1, ±1) for the other. So each diagonal neighbour is loaded
// twice, once at each offset, and the two loads are blended lane by lane (lanes 0 and 2 have one
// parity, lanes 1 and 3 the other); the axis neighbours are plain loads. Every lane performs the
// scalar pixel's operations in the scalar order, both divisions of each neighbour included (IEEE
// add, multiply and divide are exact per lane; no fused multiply-add), so each lane gives the
// bits of the scalar code.
#include <immintrin.h>

#include "diffusion/diffusion_pass.hpp"

namespace lmv::diffusion::detail {
namespace {

constexpr int64_t kLanes = 4;

static inline __m256d load4(const double* at) { return _mm256_loadu_pd(at); }
static inline __m256d load4(const int32_t* at)
{
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

static inline void store4(double* at, __m256d v) { _mm256_storeu_pd(at, v); }
// Rounded half away from zero, trunc(v + copysign(0.49999999999999994, v)), then clamped to
// 0 ... 65535 (as doubles: the rounded value is an integer within the input's range).
static inline void store4(int32_t* at, __m256d v)
{
    const __m256d bias = _mm256_or_pd(_mm256_and_pd(v, _mm256_set1_pd(-0.0)), _mm256_set1_pd(0.49999999999999994));
    const __m256d rounded = _mm256_round_pd(_mm256_add_pd(v, bias), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d clamped = _mm256_max_pd(_mm256_min_pd(rounded, _mm256_set1_pd(65535.0)), _mm256_setzero_pd());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_cvttpd_epi32(clamped));
}

static inline void accumulate(__m256d neighbour, __m256d o, __m256d k2, __m256d& flux, __m256d& weight)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d d = _mm256_sub_pd(neighbour, o);
    const __m256d g = _mm256_div_pd(one, _mm256_add_pd(_mm256_div_pd(_mm256_mul_pd(d, d), k2), one));
    flux = _mm256_add_pd(flux, _mm256_mul_pd(d, g));
    weight = _mm256_add_pd(weight, g);
}

struct Thresholds {
    __m256d scale;
    __m256d one;
    __m256d base;
    __m256d range;
};

// K2 of four pixels from their guide samples, as squaredEdgeThreshold() forms it.
static inline __m256d squaredThresholds(const uint16_t* guide, const Thresholds& t)
{
    const __m128i samples = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(guide)));
    const __m256d s = _mm256_cvtepi32_pd(samples);
    const __m256d scaled = _mm256_add_pd(_mm256_mul_pd(s, t.scale), t.one);
    const __m256d k = _mm256_add_pd(_mm256_mul_pd(scaled, t.range), t.base);
    return _mm256_mul_pd(k, k);
}

// Pixels x ... x + 3 of a row, all of whose neighbours lie inside the frame; rows[dy + 2] is
// source row y + dy. MixedLanes has bit j set when lane j is a mixed-parity pixel (0b1010 or
// 0b0101).
template <int MixedLanes, typename Source, typename Target>
static inline void group(const Source* const* rows, Target* target, const uint16_t* guide, int64_t x,
                         const Thresholds& t)
{
    const Source* at = rows[2] + x;
    const Source* up2 = rows[0] + x;
    const Source* up1 = rows[1] + x;
    const Source* down1 = rows[3] + x;
    const Source* down2 = rows[4] + x;
    const __m256d o = load4(at);
    const __m256d k2 = squaredThresholds(guide + x, t);
    __m256d flux = _mm256_setzero_pd();
    __m256d weight = _mm256_setzero_pd();
    accumulate(load4(at - 2), o, k2, flux, weight);
    accumulate(load4(at + 2), o, k2, flux, weight);
    accumulate(load4(up2), o, k2, flux, weight);
    accumulate(load4(down2), o, k2, flux, weight);
    accumulate(_mm256_blend_pd(load4(up2 - 2), load4(up1 - 1), MixedLanes), o, k2, flux, weight);
    accumulate(_mm256_blend_pd(load4(down2 - 2), load4(down1 - 1), MixedLanes), o, k2, flux, weight);
    accumulate(_mm256_blend_pd(load4(up2 + 2), load4(up1 + 1), MixedLanes), o, k2, flux, weight);
    accumulate(_mm256_blend_pd(load4(down2 + 2), load4(down1 + 1), MixedLanes), o, k2, flux, weight);
    const __m256d updated = _mm256_add_pd(_mm256_div_pd(_mm256_mul_pd(flux, _mm256_set1_pd(0.25)), weight), o);
    const __m256d passes = _mm256_cmp_pd(weight, _mm256_setzero_pd(), _CMP_GT_OQ);
    store4(target + x, _mm256_blendv_pd(o, updated, passes));
}

template <int MixedLanes, typename Source, typename Target>
static inline int64_t groups(const Source* const* rows, Target* target, const uint16_t* guide, int64_t x0,
                             int64_t x1, const Thresholds& t)
{
    int64_t x = x0;
    for (; x + kLanes <= x1; x += kLanes) group<MixedLanes>(rows, target, guide, x, t);
    return x;
}

template <typename Source, typename Target>
void passRow(const Pass& p, const Source* const* rows, Target* target, int64_t y, int64_t x0, int64_t x1)
{
    const Thresholds t{_mm256_set1_pd(kNegativeSampleScale), _mm256_set1_pd(1.0), _mm256_set1_pd(p.kappaBase),
                       _mm256_set1_pd(p.kappaRange)};
    const uint16_t* guide = p.guide + y * p.width;
    walkRow(p, rows, target, y, x0, x1, [&](int64_t r0, int64_t r1) {
        const int64_t x = sameParity(r0, y) ? groups<0b1010>(rows, target, guide, r0, r1, t)
                                            : groups<0b0101>(rows, target, guide, r0, r1, t);
        for (int64_t k = x; k < r1; ++k) storeSample(target, k, diffusedPixel(p, rows, k, y));
    });
}

}  // namespace

void passRowAvx2(const Pass& p, const PassRow& row, int64_t x0, int64_t x1)
{
    withRowTypes(row, [&](const auto* rows, auto* target) { passRow(p, rows, target, row.y, x0, x1); });
}

}  // namespace lmv::diffusion::detail
