// Cost pass schedule and selection. What a cost is lives in the cost blocks; this file only
// decides who computes which entries, and picks the penalised minimum.
#include "align/alignment.hpp"

#include <cstdint>
#include <limits>

#include "align/cost_block.hpp"

namespace lmv::align {
namespace {

detail::CostBlockFn costBlockFor(Isa isa)
{
#if defined(LMV_HAVE_AVX2)
    if (isa == Isa::Avx2 || isa == Isa::Avx512) return detail::costBlockAvx2;
#endif
    (void)isa;
    return detail::costBlockPortable;
}

uint64_t absolute(int32_t v) { return v < 0 ? uint64_t(-int64_t{v}) : uint64_t(v); }

}  // namespace

int64_t candidatesPerAxis(int32_t searchRadius) { return searchRadius < 0 ? 0 : int64_t{searchRadius} + 1; }

bool hasCosts(const Problem& problem)
{
    return problem.searchRadius >= 0 && problem.windowWidth > 0 && problem.windowHeight > 0;
}

int64_t requiredFrameLength(int32_t windowWidth, int32_t windowHeight, int32_t searchRadius)
{
    if (searchRadius < 0 || windowWidth <= 0 || windowHeight <= 0) return 0;
    const int64_t width = int64_t{windowWidth} + 2 * int64_t{searchRadius};
    const int64_t height = int64_t{windowHeight} + 2 * int64_t{searchRadius};
    constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
    if (width > kInt32Max || height > kInt32Max) return -1;
    return width * height;
}

void computeCostTable(const Problem& problem, uint64_t* costs, int teamSize)
{
    computeCostTable(problem, costs, teamSize, bestIsa());
}

// Work items are (candidate row, block of adjacent candidates in that row): a block shares
// each load of a reference row among its candidates. Blocks of one row are of nearly equal
// size so that items cost about the same. Each table entry is written by exactly one thread.
void computeCostTable(const Problem& problem, uint64_t* costs, int teamSize, Isa isa)
{
    const detail::CostBlockFn costBlock = costBlockFor(isa);
    const int64_t n = candidatesPerAxis(problem.searchRadius);
    const int64_t blocksPerRow = (n + detail::kMaxBlock - 1) / detail::kMaxBlock;
    const int64_t items = n * blocksPerRow;

#pragma omp parallel for schedule(dynamic, 1) num_threads(teamSize)
    for (int64_t item = 0; item < items; ++item) {
        const int64_t i = item / blocksPerRow;
        const int64_t block = item % blocksPerRow;
        const int64_t j0 = block * n / blocksPerRow;
        const int64_t j1 = (block + 1) * n / blocksPerRow;
        costBlock(problem, i, j0, static_cast<int>(j1 - j0), costs + i * n + j0);
    }
}

Shift selectShift(const uint64_t* costs, int32_t searchRadius)
{
    const int64_t n = candidatesPerAxis(searchRadius);
    if (n == 0 || costs == nullptr) return {0, 0};
    const int64_t m = searchRadius / 2;
    const uint64_t referenceCost = costs[m * n + m];
    const uint64_t penaltyStep = referenceCost / 500;

    uint64_t best = referenceCost;
    Shift bestShift{0, 0};
    for (int64_t i = 0; i < n; ++i) {
        const int32_t dy = static_cast<int32_t>(2 * i - searchRadius);
        for (int64_t j = 0; j < n; ++j) {
            const int32_t dx = static_cast<int32_t>(2 * j - searchRadius);
            const uint64_t penalised = costs[i * n + j] + (absolute(dx) + absolute(dy)) * penaltyStep;
            if (penalised < best) {
                best = penalised;
                bestShift = {dx, dy};
            }
        }
    }
    return bestShift;
}

}  // namespace lmv::align
