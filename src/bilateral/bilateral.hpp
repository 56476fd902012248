// Bilateral denoise of a 16-bit colour-filter frame.
//
// Inside a processing window (the region widened by 4 samples before and 8 after, on each
// axis), every output sample is the weighted mean of the input samples of its own colour
// phase within the square of half side r around it, cut at the frame border. A tap's weight
// is a spatial Gaussian of its offset divided by D = ((d * d) * 0.5) * h + 1, where d is the
// difference to the centre sample and h = 1 / (s * s) comes from the range scale s of the
// pixel: its guide sample placed between the black and white level of its phase. Outside the
// window the output is a copy of the input.
//
// What a call computes comes in three parts: the spatial kernel, optionally the range table,
// then the filter rows; each part is also a pass of its own below. The entry point asks for
// scratchBytes() on the team of teamFor() and hands the block to run(), which carves the kernel,
// the range table and any copy out of it and runs all the parts as one parallel pass. Every
// result is exact to the last bit, with the C library's scalar `exp`, whatever the team size, the
// distribution of rows or the vector unit.
//
// The plain definition, in the plainest scalar code, is tests/reference/bilateral_reference.cpp: the
// yardstick that the tests and benchmarks compare every tier's kernels with, bit for bit.
#pragma once

#include <cstdint>

#include "common/cpu_features.hpp"

namespace lmv::bilateral {

// The double nearest 1 / 65535: levels and guide samples are scaled by it, as a product.
constexpr double kSampleScale = 1.5259021896696422e-05;

// Range-table entries: one h per colour phase and guide sample value.
constexpr int64_t kRangeTableEntries = 4 * 65536;

// Black and white levels of the four phases, already multiplied by kSampleScale.
struct Levels {
    double black[4];
    double white[4];
};

// Reads elements 0 ... 3 of both level arrays and scales them.
Levels scaleLevels(const double* blackLevels, const double* whiteLevels);

// h = 1 / (s * s) of a pixel of phase `phase` whose guide sample is `guideSample`: the
// normalised level t (clamped to 0 ... 1, not-a-number counting as 1) and the range scale
// s = exp(8 - 8 t) * 0.16644529961725751 + 15.833554700382743, from 512 at t = 0 to 16 at t = 1.
double inverseSquareRangeScale(const Levels& levels, int phase, uint16_t guideSample);

// The processing window's part inside the frame: columns x0 ... x1 - 1, rows y0 ... y1 - 1
// (empty when x0 >= x1 or y0 >= y1). Bounds are formed from the signed 32-bit parameters
// without overflow.
struct Window {
    int64_t x0, x1, y0, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
    int64_t pixels() const { return empty() ? 0 : (x1 - x0) * (y1 - y0); }
};

Window processingWindow(int32_t width, int32_t height, int32_t regionX, int32_t regionY, int32_t regionWidth,
                        int32_t regionHeight);

// The spatial kernel as the filter reads it. A tap reaches only offsets (dx, dy) with even dx
// and dy, inside the frame (|dx| < width, |dy| < height) and inside the square (|dx|, |dy| <= r),
// and the weight of (dx, dy) equals that of (-dx, dy) and (dx, -dy) to the bit, since the
// formula sees only dx * dx + dy * dy. So the kernel holds the weights of dx = 0, 2, 4, ... and
// dy = 0, 2, 4, ... up to min(r, width - 1) and min(r, height - 1): entry (i, j) at index
// j * columns + i is the weight of (2i, 2j). Its size is bounded by the frame, not by r, so
// any radius up to 2^31 - 1 works without a huge table.
struct KernelShape {
    int64_t columns;
    int64_t rows;
    int64_t entries() const { return columns * rows; }
};

// Empty (0 x 0) when r < 0 or the frame is empty.
KernelShape kernelShape(int32_t radius, int32_t width, int32_t height);

// Kernel pass: entry (i, j) = exp(-(dx * dx + dy * dy) / (sigma * sigma + sigma * sigma)),
// with sigma = r * 0.6666666666666666, the squared length formed as an integer and negated
// before its conversion to double. The centre entry is 1; with r = 0 it is 0 / 0, not a
// number. Kernel rows are handed out one at a time to a team of `teamSize` threads (0: the
// library chooses).
void computeKernel(int32_t radius, const KernelShape& shape, double* kernel, int teamSize = 0);

// Whether a call tabulates h per (phase, guide value) instead of evaluating it per pixel: when
// the window holds more pixels than the table has entries. Both give the same bits.
bool wantsRangeTable(const Window& window, int32_t radius);

// Range-table pass: entry p * 65536 + g = inverseSquareRangeScale(levels, p, g).
void computeRangeTable(const Levels& levels, double* table, int teamSize = 0);

struct Problem {
    const uint16_t* input;  // only read; must not be `output`
    const uint16_t* guide;  // only read; may be `output` (a pixel reads its guide before it is written)
    uint16_t* output;
    int32_t width;
    int32_t height;
    Window window;
    int32_t radius;
    const double* kernel;  // from computeKernel, of kernelShape(radius, width, height)
    KernelShape shape;
    Levels levels;
    const double* rangeTable;  // from computeRangeTable, or null to evaluate h per pixel
};

// Filter pass: all `width` x `height` output samples (nothing when either is <= 0), one frame
// row per work item, handed out dynamically. Rows outside the window are copied.
// `isa` is the tier of the filter rows' kernels.
void filterFrame(const Problem& problem, int teamSize = 0, Isa isa = bestIsa());

// The sizes of a call, as they came from Java: all that its team depends on, known before any
// array is obtained.
struct Geometry {
    int32_t width;
    int32_t height;
    int32_t regionX;
    int32_t regionY;
    int32_t regionWidth;
    int32_t regionHeight;
    int32_t radius;
};

// A call as the entry point has it: the frames, the level arrays (elements 0 ... 3 are read)
// and the parameters, all as they came from Java.
struct Call {
    const uint16_t* input;  // may be `output`: the call then filters a private copy of it
    const uint16_t* guide;  // may be `output`
    uint16_t* output;
    const double* blackLevels;
    const double* whiteLevels;
    int32_t width;
    int32_t height;
    int32_t regionX;
    int32_t regionY;
    int32_t regionWidth;
    int32_t regionHeight;
    int32_t radius;

    Geometry geometry() const { return {width, height, regionX, regionY, regionWidth, regionHeight, radius}; }
};

// The most threads a pass of a call of these sizes can use: the filter pass's, from its work.
int teamFor(const Geometry& geometry);

// The scratch memory of a call on `team` threads, in bytes: one block, which run() carves into
// 64-byte aligned parts: the spatial kernel, a private copy of `input` when it is `output` and
// something is filtered, and the range table when wantsRangeTable(). 0 when none is needed.
uint64_t scratchBytes(const Call& call, int team);

// The whole method, as one parallel pass on at most `team` threads (fewer for a small frame): the
// input's copy, the kernel and the range table first, then the frame rows, each waiting until
// those are done.
// `scratch` is 64-byte aligned and holds scratchBytes(call, team) bytes (any pointer when that
// is 0). `isa` is the tier of the filter rows' kernels. Writes nothing when the frame has no
// pixels. Never fails.
void run(const Call& call, int team, void* scratch, Isa isa = bestIsa());

}  // namespace lmv::bilateral
