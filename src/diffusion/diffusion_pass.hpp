// One diffusion pass over a piece of one row, one variant per instruction set. A pass reads a
// source level (the input samples themselves, or rows of doubles that the previous pass wrote)
// and writes every pixel of the piece into a target row (doubles, or the output samples rounded
// and clamped): interior pixels receive their diffused value, the outermost ring a copy. A pass
// that does not diffuse copies the piece. Each variant gives exactly the same values.
//
// A pass reaches its rows through pointers, one per row, so that the schedule may keep the rows
// of a level wherever it likes (in a frame, or in a ring of a few rows).
//
// The helpers below are shared by the variants: the scalar pixel (for pixels whose neighbourhood
// reaches beyond the frame, and for the ends of runs) and the walk along a row. They are
// `static`, so that each translation unit keeps its own copies and none compiled for a vector
// unit can be merged into another.
#pragma once

#include <cstdint>
#include <cstring>

#include "diffusion/diffusion.hpp"
#include "lmv/frame.hpp"

namespace lmv::diffusion::detail {

// What is the same for every row of a pass.
struct Pass {
    const uint16_t* guide;  // the whole frame's guide, row-major
    int64_t width;
    int64_t height;
    double kappaBase;
    double kappaRange;
    bool diffuses;  // false: every pixel is copied
};

// Row y of a pass: its source rows y - 2 ... y + 2 at index dy + 2 (those outside the frame are
// never read and may be null) and its target row. Exactly one of `source` and `sourceSamples`
// holds rows, and one of `target` and `targetSamples` is set.
struct PassRow {
    int64_t y;
    const double* source[5];         // rows of doubles, or all null to read `sourceSamples`
    const int32_t* sourceSamples[5];  // rows of the input samples
    double* target;                  // the row written, or null to write `targetSamples`
    int32_t* targetSamples;          // a row of the output samples
};

// Pixels x0 ... x1 - 1 of the row, 0 <= x0 <= x1 <= width.
using PassRowFn = void (*)(const Pass& pass, const PassRow& row, int64_t x0, int64_t x1);

void passRowPortable(const Pass& pass, const PassRow& row, int64_t x0, int64_t x1);
void passRowAvx2(const Pass& pass, const PassRow& row, int64_t x0, int64_t x1);
void passRowAvx512(const Pass& pass, const PassRow& row, int64_t x0, int64_t x1);

// The pass row of tier `isa`, or of the next tier down where this build has none of its own
// (the table is in diffusion.cpp).
PassRowFn passRowFor(Isa isa);

// Calls body(source rows, target row) with the row's pointers at their element types.
template <typename Body>
static inline void withRowTypes(const PassRow& row, Body&& body)
{
    if (row.source[2] != nullptr) {
        if (row.target != nullptr) body(row.source, row.target);
        else body(row.source, row.targetSamples);
    } else {
        if (row.target != nullptr) body(row.sourceSamples, row.target);
        else body(row.sourceSamples, row.targetSamples);
    }
}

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

// The diffused value of interior pixel (x, y) from the source rows y - 2 ... y + 2; neighbours
// outside the frame are skipped.
template <typename Source>
static inline double diffusedPixel(const Pass& p, const Source* const* rows, int64_t x, int64_t y)
{
    const double o = sampleAt(rows[2], x);
    const double k2 = squaredEdgeThreshold(p.guide[y * p.width + x], p.kappaBase, p.kappaRange);
    const Offset* offsets = sameParity(x, y) ? kSameParityOffsets : kMixedParityOffsets;
    double flux = 0.0;
    double weight = 0.0;
    for (int k = 0; k < 8; ++k) {
        const int64_t nx = x + offsets[k].dx;
        const int64_t ny = y + offsets[k].dy;
        if (nx < 0 || nx >= p.width || ny < 0 || ny >= p.height) continue;
        accumulateNeighbour(sampleAt(rows[2 + offsets[k].dy], nx) - o, k2, flux, weight);
    }
    return updatedValue(flux, weight, o);
}

// Copies of count pixels of a row from i on. The input samples reach the output clamped, which
// is what rounding their exact double values gives.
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

// Walks pixels x0 ... x1 - 1 of row y. Rows 0 and height - 1 and columns 0 and width - 1 are
// copied; the second ring (rows 1 and height - 2, columns 1 and width - 2), whose neighbourhoods
// reach beyond the frame, takes the scalar pixel; every other pixel has all eight neighbours
// inside the frame and goes to `interiorRun(x0, x1)` in one run.
template <typename Source, typename Target, typename InteriorRun>
static inline void walkRow(const Pass& p, const Source* const* rows, Target* target, int64_t y, int64_t x0,
                           int64_t x1, InteriorRun&& interiorRun)
{
    const int64_t w = p.width;
    const int64_t h = p.height;
    if (!p.diffuses || y == 0 || y == h - 1) {
        copySamples(rows[2], target, x0, x1 - x0);
        return;
    }
    int64_t x = x0;
    if (x == 0 && x < x1) {
        copySamples(rows[2], target, 0, 1);
        x = 1;
    }
    const int64_t innerEnd = x1 < w - 1 ? x1 : w - 1;  // interior pixels end at w - 2
    if (y == 1 || y == h - 2) {
        for (; x < innerEnd; ++x) storeSample(target, x, diffusedPixel(p, rows, x, y));
    } else {
        if (x == 1 && x < innerEnd) {
            storeSample(target, 1, diffusedPixel(p, rows, 1, y));
            x = 2;
        }
        const int64_t runEnd = innerEnd < w - 2 ? innerEnd : w - 2;  // full neighbourhoods end at w - 3
        if (x < runEnd) {
            interiorRun(x, runEnd);
            x = runEnd;
        }
        for (; x < innerEnd; ++x) storeSample(target, x, diffusedPixel(p, rows, x, y));
    }
    if (x1 == w && x <= w - 1) copySamples(rows[2], target, w - 1, 1);
}

}  // namespace lmv::diffusion::detail
