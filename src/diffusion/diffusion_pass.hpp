// One diffusion pass over a span of pixels, one variant per instruction set. A pass reads a
// source frame (the input samples themselves, or a working frame of doubles) and writes every
// pixel of the span into a target frame (a working frame, or the output samples rounded and
// clamped): interior pixels receive their diffused value, the outermost ring a copy. A pass that
// does not diffuse copies the whole span. Each variant gives exactly the same values.
//
// The helpers below are shared by the variants: the scalar pixel (for pixels whose neighbourhood
// reaches beyond the frame, and for the ends of runs) and the walk of a span row by row. They
// are `static`, so that each translation unit keeps its own copies and none compiled for a
// vector unit can be merged into another.
#pragma once

#include <cstdint>
#include <cstring>

#include "diffusion/diffusion.hpp"
#include "lmv/frame.hpp"

namespace lmv::diffusion::detail {

struct Pass {
    const double* source;          // the frame read, or null to read `sourceSamples`
    const int32_t* sourceSamples;  // the input samples, when `source` is null
    double* target;                // the frame written, or null to write `targetSamples`
    int32_t* targetSamples;        // the output samples, when `target` is null
    const uint16_t* guide;
    int64_t width;
    int64_t height;
    double kappaBase;
    double kappaRange;
    bool diffuses;  // false: every pixel is copied
};

// Pixels begin ... end - 1 of the frame, by linear index.
using PassSpanFn = void (*)(const Pass& pass, int64_t begin, int64_t end);

void passSpanPortable(const Pass& pass, int64_t begin, int64_t end);
#if defined(LMV_HAVE_AVX2)
void passSpanAvx2(const Pass& pass, int64_t begin, int64_t end);
#endif

// Neighbour offsets (dx, dy) in the order of summation.
struct Offset {
    int dx;
    int dy;
};
static constexpr Offset kSameParityOffsets[8] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-2, -2}, {-2, 2}, {2, -2}, {2, 2}};
static constexpr Offset kMixedParityOffsets[8] = {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

static inline bool sameParity(int64_t x, int64_t y) { return ((x ^ y) & 1) == 0; }

// K2 of a pixel with guide sample s: t = s * (-1/65535) + 1, K = t * kappaRange + kappaBase.
static inline double squaredEdgeThreshold(uint16_t s, double kappaBase, double kappaRange)
{
    const double t = static_cast<double>(s) * kNegativeSampleScale + 1.0;
    const double k = t * kappaRange + kappaBase;
    return k * k;
}

static inline double sampleAt(const double* frame, int64_t i) { return frame[i]; }
static inline double sampleAt(const int32_t* frame, int64_t i) { return static_cast<double>(frame[i]); }

static inline int32_t clampedSample(int32_t r) { return r <= 0 ? 0 : r >= 65535 ? 65535 : r; }

static inline void storeSample(double* frame, int64_t i, double v) { frame[i] = v; }
static inline void storeSample(int32_t* frame, int64_t i, double v)
{
    frame[i] = clampedSample(roundHalfAwayFromZero(v));
}

// A neighbour that differs by d adds d * g to the flux and g to the weight.
static inline void accumulateNeighbour(double d, double k2, double& flux, double& weight)
{
    const double g = 1.0 / ((d * d) / k2 + 1.0);
    flux = flux + d * g;
    weight = weight + g;
}

// The new value of a pixel with value o: (flux * 0.25) / weight + o, or o itself when the weight
// is not above 0 (also when it is not a number, as with K2 = 0).
static inline double updatedValue(double flux, double weight, double o)
{
    return weight > 0 ? (flux * 0.25) / weight + o : o;
}

// The diffused value of interior pixel (x, y); neighbours outside the frame are skipped.
template <typename Source>
static inline double diffusedPixel(const Pass& p, const Source* source, int64_t x, int64_t y)
{
    const int64_t c = y * p.width + x;
    const double o = sampleAt(source, c);
    const double k2 = squaredEdgeThreshold(p.guide[c], p.kappaBase, p.kappaRange);
    const Offset* offsets = sameParity(x, y) ? kSameParityOffsets : kMixedParityOffsets;
    double flux = 0.0;
    double weight = 0.0;
    for (int k = 0; k < 8; ++k) {
        const int64_t nx = x + offsets[k].dx;
        const int64_t ny = y + offsets[k].dy;
        if (nx < 0 || nx >= p.width || ny < 0 || ny >= p.height) continue;
        accumulateNeighbour(sampleAt(source, ny * p.width + nx) - o, k2, flux, weight);
    }
    return updatedValue(flux, weight, o);
}

// Copies of count pixels from i on. The input samples reach the output clamped, which is what
// rounding their exact double values gives.
static inline void copySamples(const double* from, double* to, int64_t i, int64_t count)
{
    if (count > 0) std::memcpy(to + i, from + i, static_cast<std::size_t>(count) * sizeof(double));
}
static inline void copySamples(const int32_t* from, double* to, int64_t i, int64_t count)
{
    for (int64_t k = i; k < i + count; ++k) to[k] = static_cast<double>(from[k]);
}
static inline void copySamples(const double* from, int32_t* to, int64_t i, int64_t count)
{
    for (int64_t k = i; k < i + count; ++k) storeSample(to, k, from[k]);
}
static inline void copySamples(const int32_t* from, int32_t* to, int64_t i, int64_t count)
{
    for (int64_t k = i; k < i + count; ++k) to[k] = clampedSample(from[k]);
}

// Walks pixels begin ... end - 1 row by row. Rows 0 and height - 1 and columns 0 and
// width - 1 are copied; the second ring (rows 1 and height - 2, columns 1 and width - 2),
// whose neighbourhoods reach beyond the frame, takes the scalar pixel; every other pixel has
// all eight neighbours inside the frame and goes to `interiorRun(y, x0, x1)` in runs.
template <typename Source, typename Target, typename InteriorRun>
static inline void walkSpan(const Pass& p, const Source* source, Target* target, int64_t begin, int64_t end,
                            InteriorRun&& interiorRun)
{
    if (!p.diffuses) {
        copySamples(source, target, begin, end - begin);
        return;
    }
    const int64_t w = p.width;
    const int64_t h = p.height;
    for (int64_t i = begin; i < end;) {
        const int64_t y = i / w;
        const int64_t rowStart = y * w;
        const int64_t x0 = i - rowStart;
        const int64_t x1 = end - rowStart < w ? end - rowStart : w;
        i = rowStart + x1;
        if (y == 0 || y == h - 1) {
            copySamples(source, target, rowStart + x0, x1 - x0);
            continue;
        }
        int64_t x = x0;
        if (x == 0) {
            copySamples(source, target, rowStart, 1);
            x = 1;
        }
        const int64_t innerEnd = x1 < w - 1 ? x1 : w - 1;  // interior pixels end at w - 2
        if (y == 1 || y == h - 2) {
            for (; x < innerEnd; ++x) storeSample(target, rowStart + x, diffusedPixel(p, source, x, y));
        } else {
            if (x == 1 && x < innerEnd) {
                storeSample(target, rowStart + 1, diffusedPixel(p, source, 1, y));
                x = 2;
            }
            const int64_t runEnd = innerEnd < w - 2 ? innerEnd : w - 2;  // full neighbourhoods end at w - 3
            if (x < runEnd) {
                interiorRun(y, x, runEnd);
                x = runEnd;
            }
            for (; x < innerEnd; ++x) storeSample(target, rowStart + x, diffusedPixel(p, source, x, y));
        }
        if (x1 == w) copySamples(source, target, rowStart + w - 1, 1);
    }
}

}  // namespace lmv::diffusion::detail
