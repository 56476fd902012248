// The inner kernel of the cost pass, one variant per instruction set: over the window rows
// y0 ... y1 - 1, the sums of absolute differences of `count` adjacent candidates
// (i, j0) ... (i, j0 + count - 1) of one candidate row, added to sums[0 .. count - 1].
// Each variant gives exactly the same sums.
#pragma once

#include <cstdint>

#include "align/alignment.hpp"

namespace lmv::align::detail {

// Candidates per block: the vector variants keep one accumulator register per candidate.
constexpr int kMaxBlock = 8;

using CostBlockFn = void (*)(const Problem& problem, int64_t i, int64_t j0, int count, int64_t y0, int64_t y1,
                            uint64_t* sums);

void costBlockPortable(const Problem& problem, int64_t i, int64_t j0, int count, int64_t y0, int64_t y1, uint64_t* sums);
void costBlockAvx2(const Problem& problem, int64_t i, int64_t j0, int count, int64_t y0, int64_t y1, uint64_t* sums);
void costBlockAvx512(const Problem& problem, int64_t i, int64_t j0, int count, int64_t y0, int64_t y1, uint64_t* sums);

// The cost block of tier `isa`, or of the next tier down where this build has none of its own
// (the table is in alignment.cpp).
CostBlockFn costBlockFor(Isa isa);

}  // namespace lmv::align::detail
