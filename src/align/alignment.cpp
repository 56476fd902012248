// Cost pass schedule and selection. What a cost is lives in the cost blocks; this file only
// decides who computes which entries, and picks the penalised minimum.
#include "align/alignment.hpp"

#include <cstdint>
#include <limits>

#include "align/cost_block.hpp"
#include "common/parallel.hpp"

namespace lmv::align {
namespace {

detail::CostBlockFn costBlockFor(Isa isa)
{
#if defined(LMV_HAVE_AVX2)
    if (isa == Isa::Avx2) return detail::costBlockAvx2;
#endif
    (void)isa;
    return detail::costBlockPortable;
}

uint64_t absolute(int32_t v) { return v < 0 ? uint64_t(-int64_t{v}) : uint64_t(v); }

// Window rows per band: the band's reference rows and the target rows of a run's candidate
// rows stay in a core's L2 cache while every candidate of the run passes over them.
int64_t bandRows(const Problem& problem)
{
    constexpr int64_t kBandBytes = 256 * 1024;
    const int64_t rowBytes = (int64_t{problem.windowWidth} + 2 * problem.searchRadius) * 2;
    const int64_t rows = kBandBytes / (2 * rowBytes);
    return rows < 4 ? 4 : rows;
}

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


// Work items are runs of consecutive table entries (in row-major candidate order) of nearly
// equal length, a few per thread. A run walks the window in bands of rows, and within each
// band hands its candidates to the cost blocks, one block per candidate row segment of at
// most kMaxBlock entries: each load of a reference row serves every candidate of a block,
// and each band is read from the cache by every block of the run. Each table entry is
// written by exactly one thread, whatever the split.
void computeCostTable(const Problem& problem, uint64_t* costs, int teamSize, Isa isa)
{
    const detail::CostBlockFn costBlock = costBlockFor(isa);
    const int64_t n = candidatesPerAxis(problem.searchRadius);
    const int64_t entries = n * n;
    constexpr int64_t kRunsPerThread = 4;
    const int64_t wanted = kRunsPerThread * (teamSize > 1 ? teamSize : 1);
    const int64_t runs = wanted < entries ? wanted : entries;
    const int64_t band = bandRows(problem);

    parallel::forEach(teamSize, runs, [&](int64_t run, int) {
        const int64_t first = run * entries / runs;
        const int64_t end = (run + 1) * entries / runs;
        for (int64_t k = first; k < end; ++k) costs[k] = 0;
        for (int64_t y0 = 0; y0 < problem.windowHeight; y0 += band) {
            const int64_t y1 = y0 + band < problem.windowHeight ? y0 + band : problem.windowHeight;
            for (int64_t k = first; k < end;) {
                const int64_t i = k / n;
                const int64_t j0 = k % n;
                int64_t count = end - k < n - j0 ? end - k : n - j0;
                if (count > detail::kMaxBlock) count = detail::kMaxBlock;
                costBlock(problem, i, j0, static_cast<int>(count), y0, y1, costs + k);
                k += count;
            }
        }
    });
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

// Every thread writes its own entries of the one table, so the team changes nothing here.
uint64_t scratchBytes(const Problem& problem, int)
{
    if (!hasCosts(problem)) return 0;
    const uint64_t n = uint64_t(candidatesPerAxis(problem.searchRadius));
    return n * n * sizeof(uint64_t);
}

Shift run(const Problem& problem, int team, void* scratch)
{
    if (!hasCosts(problem)) return selectShift(nullptr, problem.searchRadius);
    uint64_t* costs = static_cast<uint64_t*>(scratch);
    computeCostTable(problem, costs, team);
    return selectShift(costs, problem.searchRadius);
}

}  // namespace lmv::align
