// Cost pass schedule and selection. What a cost is lives in the cost blocks; this file only
// decides who computes which entries, and picks the penalised minimum.
#include "align/alignment.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

#include "align/cost_block.hpp"
#include "common/dispatch.hpp"
#include "common/parallel.hpp"

namespace lmv::align {

detail::CostBlockFn detail::costBlockFor(Isa isa)
{
    static constexpr KernelTable<CostBlockFn> kCostBlocks{costBlockPortable, LMV_AVX2_KERNEL(costBlockAvx2),
                                                         LMV_AVX512_KERNEL(costBlockAvx512)};
    return kCostBlocks.at(isa);
}

namespace {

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

// Two schedules, each writing every entry from exactly one sum of exact integers, so that neither
// changes a cost:
//  - By bands, when the threads' partial tables are small (few candidates): a work item is a band
//    of window rows and a group of candidate rows, and adds its sums into the table of the thread
//    that runs it; the tables are added up afterwards. The frames are read from memory about once
//    whatever the team (one thread included), and items that run at once read the same band.
//  - By candidates, otherwise: a work item is a run of consecutive table entries (in row-major
//    candidate order) of nearly equal length, a few per thread, that walks the whole window band
//    by band and writes its own entries.
// In both, a band hands its candidates to the cost blocks, a candidate row segment in blocks of at
// most kMaxBlock entries: each load of a reference row serves every candidate of a block.
namespace {

struct Schedule {
    int64_t n = 0;            // candidates per axis
    int64_t band = 0;         // window rows per band
    bool byBands = false;
    int64_t groups = 0;       // by bands: groups of candidate rows per band
    int64_t items = 0;
    uint64_t tableStride = 0;  // entries between the threads' tables, a multiple of 8 (64 bytes)
};

constexpr int64_t kItemsPerThread = 4;
constexpr uint64_t kPartialTablesBytes = 2 << 20;

Schedule scheduleFor(const Problem& problem, int team)
{
    Schedule s;
    s.n = candidatesPerAxis(problem.searchRadius);
    s.band = bandRows(problem);
    const int64_t entries = s.n * s.n;
    const int64_t threads = team > 1 ? team : 1;
    const int64_t wanted = kItemsPerThread * threads;
    s.tableStride = uint64_t(entries + 7) / 8 * 8;
    s.byBands = uint64_t(threads) * s.tableStride * sizeof(uint64_t) <= kPartialTablesBytes;
    if (s.byBands) {
        const int64_t bands = (problem.windowHeight + s.band - 1) / s.band;
        const int64_t groups = (wanted + bands - 1) / bands;
        s.groups = groups < s.n ? groups : s.n;
        s.items = bands * s.groups;
    } else {
        s.items = wanted < entries ? wanted : entries;
    }
    return s;
}

// The end of the band of window rows that begins at y0.
int64_t bandEnd(const Problem& problem, const Schedule& s, int64_t y0)
{
    return y0 + s.band < problem.windowHeight ? y0 + s.band : problem.windowHeight;
}

// Window rows y0 .. y1 - 1 of the entries first .. end - 1, added to sums[0 .. end - first - 1].
// Each candidate row's segment goes to the fewest blocks that hold it, of nearly equal size
// (17 entries: 6 + 6 + 5, not 8 + 8 + 1): a block of c candidates loads c + 1 vectors for c
// comparisons, and below four candidates the loads rather than the arithmetic set the vector
// blocks' pace (an AVX-512 block of one runs at less than half the rate of a block of four).
void addCosts(const Problem& problem, detail::CostBlockFn costBlock, int64_t n, int64_t first, int64_t end,
              int64_t y0, int64_t y1, uint64_t* sums)
{
    for (int64_t k = first; k < end;) {
        const int64_t i = k / n;
        const int64_t j0 = k % n;
        const int64_t segment = end - k < n - j0 ? end - k : n - j0;
        const int64_t blocks = (segment + detail::kMaxBlock - 1) / detail::kMaxBlock;
        for (int64_t b = 0; b < blocks; ++b) {
            const int64_t start = segment * b / blocks;
            const int64_t count = segment * (b + 1) / blocks - start;
            costBlock(problem, i, j0 + start, static_cast<int>(count), y0, y1, sums + (k - first) + start);
        }
        k += segment;
    }
}

void costsByBands(const Problem& problem, const Schedule& s, int team, detail::CostBlockFn costBlock,
                  uint64_t* costs, uint64_t* tables)
{
    const int64_t entries = s.n * s.n;
    std::memset(tables, 0, std::size_t(uint64_t(team) * s.tableStride * sizeof(uint64_t)));
    parallel::forEach(team, s.items, [&](int64_t item, int worker) {
        const int64_t band = item / s.groups;
        const int64_t group = item % s.groups;
        const int64_t y0 = band * s.band;
        const int64_t first = group * s.n / s.groups * s.n;
        const int64_t end = (group + 1) * s.n / s.groups * s.n;
        addCosts(problem, costBlock, s.n, first, end, y0, bandEnd(problem, s, y0),
                 tables + uint64_t(worker) * s.tableStride + first);
    });
    for (int64_t k = 0; k < entries; ++k) {
        uint64_t sum = 0;
        for (int w = 0; w < team; ++w) sum += tables[uint64_t(w) * s.tableStride + k];
        costs[k] = sum;
    }
}

void costsByCandidates(const Problem& problem, const Schedule& s, int team, detail::CostBlockFn costBlock,
                       uint64_t* costs)
{
    const int64_t entries = s.n * s.n;
    parallel::forEach(team, s.items, [&](int64_t run, int) {
        const int64_t first = run * entries / s.items;
        const int64_t end = (run + 1) * entries / s.items;
        for (int64_t k = first; k < end; ++k) costs[k] = 0;
        for (int64_t y0 = 0; y0 < problem.windowHeight; y0 += s.band)
            addCosts(problem, costBlock, s.n, first, end, y0, bandEnd(problem, s, y0), costs + first);
    });
}

uint64_t tableBytes(int64_t n) { return (uint64_t(n) * uint64_t(n) * sizeof(uint64_t) + 63) / 64 * 64; }

}  // namespace

const uint64_t* computeCostTable(const Problem& problem, int teamSize, void* scratch, Isa isa)
{
    const detail::CostBlockFn costBlock = detail::costBlockFor(isa);
    const int team = teamSize > 1 ? teamSize : 1;
    const Schedule s = scheduleFor(problem, team);
    uint64_t* costs = static_cast<uint64_t*>(scratch);
    if (s.byBands) {
        uint64_t* tables = reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(scratch) + tableBytes(s.n));
        costsByBands(problem, s, team, costBlock, costs, tables);
    } else {
        costsByCandidates(problem, s, team, costBlock, costs);
    }
    return costs;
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

uint64_t scratchBytes(const Problem& problem, int team)
{
    if (!hasCosts(problem)) return 0;
    const Schedule s = scheduleFor(problem, team > 1 ? team : 1);
    const uint64_t tables = s.byBands ? uint64_t(team) * s.tableStride * sizeof(uint64_t) : 0;
    return tableBytes(s.n) + tables;
}

Shift run(const Problem& problem, int team, void* scratch, Isa isa)
{
    if (!hasCosts(problem)) return selectShift(nullptr, problem.searchRadius);
    return selectShift(computeCostTable(problem, team, scratch, isa), problem.searchRadius);
}

}  // namespace lmv::align
