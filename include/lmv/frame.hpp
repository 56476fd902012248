// Image conventions shared by every kernel of the library.
//
// A frame is row-major with no gap between rows: sample (x, y) lives at index y * width + x.
// Frames still carry their 2 x 2 colour-filter mosaic, so a sample's colour is given by the
// parities of its column and row, never by the parity of its linear index.
//
// Helpers here are `static inline` on purpose: each translation unit gets its own copy with
// internal linkage, so that a copy compiled for one vector unit (say AVX2) can never be merged
// by the linker into code that runs on a CPU without it.
#pragma once

#include <cmath>
#include <cstdint>

namespace lmv {

// Colour phase index p = (x mod 2) + 2 * (y mod 2): 0 even/even, 1 odd column, 2 odd row,
// 3 odd/odd. x and y are non-negative frame coordinates.
static inline int phaseIndex(int64_t x, int64_t y) { return static_cast<int>((x & 1) + 2 * (y & 1)); }

// Colour class (x mod 2) + (y mod 2): the two mixed phases form class 1.
static inline int colourClass(int64_t x, int64_t y) { return static_cast<int>((x & 1) + (y & 1)); }

// Nearest integer, halves away from zero: trunc(v + copysign(0.49999999999999994, v)).
// 0.49999999999999994 is the largest double below one half; adding one half itself would
// round 0.49999999999999994 up to 1. The caller guarantees that the result fits 32 bits.
static inline int32_t roundHalfAwayFromZero(double v)
{
    return static_cast<int32_t>(std::trunc(v + std::copysign(0.49999999999999994, v)));
}

}  // namespace lmv
