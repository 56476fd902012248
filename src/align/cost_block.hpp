// The inner kernel of the cost pass, one variant per instruction set: the costs of `count`
// adjacent candidates (i, j0) ... (i, j0 + count - 1) of one candidate row, written to
// out[0 .. count - 1]. Each variant gives exactly the same sums.
#pragma once

#include <cstdint>

#include "align/alignment.hpp"

namespace lmv::align::detail {

// Candidates per block: the AVX2 variant keeps one accumulator register per candidate.
constexpr int kMaxBlock = 8;

using CostBlockFn = void (*)(const Problem& problem, int64_t i, int64_t j0, int count, uint64_t* out);

void costBlockPortable(const Problem& problem, int64_t i, int64_t j0, int count, uint64_t* out);
#if defined(LMV_HAVE_AVX2)
void costBlockAvx2(const Problem& problem, int64_t i, int64_t j0, int count, uint64_t* out);
#endif

}  // namespace lmv::align::detail
