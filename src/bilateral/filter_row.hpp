// The inner kernel of the filter pass, one variant per instruction set: the window columns
// x0 ... x1 - 1 of one frame row. Each variant gives exactly the same samples.
//
// The scalar pixel below is shared by the variants (for pixels whose neighbourhood is cut by
// the left or right frame border, and for the portable path). It is `static inline`, so that
// each translation unit keeps its own copy and none compiled for a vector unit can be merged
// into another.
#pragma once

#include <cstdint>

#include "bilateral/bilateral.hpp"
#include "lmv/frame.hpp"

namespace lmv::bilateral::detail {

using FilterRowFn = void (*)(const Problem& problem, int64_t y);

void filterRowPortable(const Problem& problem, int64_t y);
void filterRowAvx2(const Problem& problem, int64_t y);
void filterRowAvx512(const Problem& problem, int64_t y);

// The filter row of tier `isa`, or of the next tier down where this build has none of its own
// (the table is in bilateral.cpp).
FilterRowFn filterRowFor(Isa isa);

// For the tests: a row as the filter row of the same tier computes it (the same code, compiled
// into the same unit), but writing each window pixel's two sums before the division instead of
// its rounded sample: weighted[x] = T and weights[x] = S for x = window.x0 ... window.x1 - 1.
// The rounding hides most faults in the order of a tap's operations; the sums show every one.
using FilterRowSumsFn = void (*)(const Problem& problem, int64_t y, double* weighted, double* weights);

void filterRowSumsPortable(const Problem& problem, int64_t y, double* weighted, double* weights);
void filterRowSumsAvx2(const Problem& problem, int64_t y, double* weighted, double* weights);
void filterRowSumsAvx512(const Problem& problem, int64_t y, double* weighted, double* weights);

// The sums row of the tier whose filter row filterRowFor(isa) gives.
FilterRowSumsFn filterRowSumsFor(Isa isa);

// The largest even number not above v (v >= 0).
static inline int64_t evenFloor(int64_t v) { return v & ~int64_t{1}; }

// Same-parity offsets of one axis reachable from `at` in a frame of `extent` samples, within
// the square of even half side `reach`: lo, lo + 2, ..., hi (none when lo > hi).
struct TapRange {
    int64_t lo;
    int64_t hi;
};
static inline TapRange tapRange(int64_t at, int64_t extent, int64_t reach)
{
    const int64_t before = evenFloor(at);
    const int64_t after = evenFloor(extent - 1 - at);
    return {before < reach ? -before : -reach, after < reach ? after : reach};
}

// h of pixel (x, y): from the range table when there is one, else evaluated.
static inline double pixelInverseSquareScale(const Problem& p, int64_t x, int64_t y)
{
    const uint16_t g = p.guide[y * p.width + x];
    const int phase = phaseIndex(x, y);
    return p.rangeTable != nullptr ? p.rangeTable[phase * int64_t{65536} + g]
                                   : inverseSquareRangeScale(p.levels, phase, g);
}

// Weight sum S > 0 gives the rounded mean T / S, anything else (a not-a-number sum) the centre.
static inline uint16_t weightedMean(double weighted, double weights, uint16_t centre)
{
    return weights > 0 ? static_cast<uint16_t>(roundHalfAwayFromZero(weighted / weights)) : centre;
}

// The two sums of one pixel before its division: T (`weighted`) and S (`weights`).
struct PixelSums {
    double weighted;
    double weights;
};

// The sums of pixel (x, y), taps in rows then columns ascending, each tap's operations in order.
// `reach` is the radius rounded down to even, `rows` the pixel's vertical tap range.
static inline PixelSums pixelSums(const Problem& p, int64_t x, int64_t y, double h, int64_t reach, TapRange rows)
{
    const int64_t width = p.width;
    const uint16_t c = p.input[y * width + x];
    const TapRange columns = tapRange(x, width, reach);
    double weighted = 0;
    double weights = 0;
    for (int64_t dy = rows.lo; dy <= rows.hi; dy += 2) {
        const double* kernelRow = p.kernel + ((dy < 0 ? -dy : dy) >> 1) * p.shape.columns;
        const uint16_t* taps = p.input + (y + dy) * width + x;
        for (int64_t dx = columns.lo; dx <= columns.hi; dx += 2) {
            const uint16_t n = taps[dx];
            const double d = static_cast<double>(int32_t{c} - int32_t{n});
            const double rangeDivisor = ((d * d) * 0.5) * h + 1.0;
            const double weight = kernelRow[(dx < 0 ? -dx : dx) >> 1] / rangeDivisor;
            weighted = weighted + static_cast<double>(n) * weight;
            weights = weights + weight;
        }
    }
    return {weighted, weights};
}

// One output sample: the rounded mean of pixelSums().
static inline uint16_t filterPixel(const Problem& p, int64_t x, int64_t y, double h, int64_t reach, TapRange rows)
{
    const PixelSums sums = pixelSums(p, x, y, h, reach, rows);
    return weightedMean(sums.weighted, sums.weights, p.input[y * int64_t{p.width} + x]);
}

}  // namespace lmv::bilateral::detail
