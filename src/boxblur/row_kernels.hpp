// The inner loops of the box blur, one table per instruction set. Each works on one row (or
// one row of column sums) of a tile and gives exactly the same integers in every variant.
//
// Running sums are 32-bit ("narrow") while a window holds at most kMaxNarrowWindow samples:
// 65537 samples of at most 65535 stay below 2^32. Longer windows use the wide table, whose
// sums are 64-bit; it is portable C++ only.
#pragma once

#include <cstdint>

#include "common/cpu_features.hpp"

namespace lmv::boxblur::detail {

// Windows up to this many samples keep their running sums in 32 bits; longer ones in 64.
constexpr int64_t kMaxNarrowWindow = 65537;

// A window length and the single-precision value of 2 / length used by the vector division
// (see the AVX2 table); the portable tables divide integers directly.
struct Divisor {
    uint64_t length;      // odd, at least 1
    float twoOverLength;  // 0 for windows longer than kMaxNarrowWindow, which no vector kernel divides
};

// The divisor of a window of `length` samples (odd, at least 1).
Divisor makeDivisor(int64_t length);

struct RowKernels {
    // dst[t] = src[clamp(first + t, 0, count - 1) * step] for t = 0 .. n - 1; step is 1 or 2.
    // Reads only src[0 .. (count - 1) * step]. With step 2 it may also read the sample after each
    // one it takes (vector loads take both planes of a row, in pairs): between the clamped first
    // and last samples, and the one after the last unless that is beyond src[(count - 1) * step].
    void (*gather)(const uint16_t* src, int64_t step, int64_t count, int64_t first, int64_t n, uint16_t* dst);

    // Horizontal running means: with S = sumBefore, for t = 0 .. n - 1:
    // S += right[t] - left[t]; out[t] = S / length (truncated). Returns the last S.
    uint64_t (*slidingMeans)(const uint16_t* left, const uint16_t* right, int64_t n, uint64_t sumBefore,
                             const Divisor& divisor, uint16_t* out);

    // Column sums: sums[c] = 0 (clear), sums[c] += multiplicity * row[c] (accumulate). Each
    // table keeps the sums of an array in an order of its own, so clear, accumulate and slide
    // on one array come from one table, always with the same n.
    void (*clear)(void* sums, int64_t n);
    void (*accumulate)(void* sums, const uint16_t* row, int64_t n, uint64_t multiplicity);

    // One vertical step: sums[c] += add[c] - sub[c]; out[c] = sums[c] / length (truncated).
    void (*slide)(void* sums, const uint16_t* add, const uint16_t* sub, int64_t n, const Divisor& divisor,
                  uint16_t* out);

    // A frame row segment from the two planes of its row parity: out[2t] = even[t] for
    // t < evenCount, out[2t + 1] = odd[t] for t < oddCount; a null plane takes its samples
    // from `original` at the same positions instead.
    void (*merge)(uint16_t* out, const uint16_t* original, const uint16_t* even, int64_t evenCount,
                  const uint16_t* odd, int64_t oddCount);
};

const RowKernels& portableRowKernels();
const RowKernels& wideRowKernels();
const RowKernels& avx2RowKernels();
const RowKernels& avx512RowKernels();

// The narrow table of tier `isa`, or of the next tier down where this build has none of its own
// (the table of tables is in box_blur.cpp).
const RowKernels& rowKernelsFor(Isa isa);

}  // namespace lmv::boxblur::detail
