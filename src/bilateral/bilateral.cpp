// Bilateral denoise: the per-call values (levels, window, spatial kernel, range scales) and the
// schedule of the passes. What a filtered sample is lives in the filter rows; this file decides
// who computes which rows, and with which vector unit.
#include "bilateral/bilateral.hpp"

#include <atomic>
#include <cmath>
#include <cstring>

#include "bilateral/filter_row.hpp"
#include "common/dispatch.hpp"
#include "common/glibc_compat.hpp"  // exp
#include "common/parallel.hpp"

namespace lmv::bilateral {

detail::FilterRowFn detail::filterRowFor(Isa isa)
{
    static constexpr KernelTable<FilterRowFn> kFilterRows{filterRowPortable, LMV_AVX2_KERNEL(filterRowAvx2),
                                                          LMV_AVX512_KERNEL(filterRowAvx512)};
    return kFilterRows.at(isa);
}

detail::FilterRowSumsFn detail::filterRowSumsFor(Isa isa)
{
    static constexpr KernelTable<FilterRowSumsFn> kSumsRows{
        filterRowSumsPortable, LMV_AVX2_KERNEL(filterRowSumsAvx2), LMV_AVX512_KERNEL(filterRowSumsAvx512)};
    return kSumsRows.at(isa);
}
namespace {

// A pass's team: the caller's, or the library's choice for `work` units.
int teamFor(int teamSize, int64_t work) { return teamSize > 0 ? teamSize : parallel::teamFor(work); }

// Rough units of work a pass does per kernel entry (one exp), per range-table entry (an exp and a
// division) and per filter tap (a handful of multiplications, a division).
constexpr int64_t kWorkPerKernelEntry = 20;
constexpr int64_t kWorkPerTableEntry = 25;
constexpr int64_t kWorkPerTap = 4;

// Samples of the input's copy (when the input is the output) that one item of a call copies.
constexpr int64_t kCopySamples = 64 * 1024;

// The filter pass's work: every sample copied or filtered, and the taps of the filtered ones.
int64_t filterWork(int64_t samples, const Window& window, int64_t taps)
{
    return samples + window.pixels() * taps * kWorkPerTap;
}

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// `count` samples from `from` to `to`; nothing when they are the same samples.
void copySamples(const uint16_t* from, uint16_t* to, int64_t count)
{
    if (count > 0 && from != to) std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(uint16_t));
}

}  // namespace

Levels scaleLevels(const double* blackLevels, const double* whiteLevels)
{
    Levels levels{};
    for (int p = 0; p < 4; ++p) {
        levels.black[p] = blackLevels[p] * kSampleScale;
        levels.white[p] = whiteLevels[p] * kSampleScale;
    }
    return levels;
}

double inverseSquareRangeScale(const Levels& levels, int phase, uint16_t guideSample)
{
    const double g = static_cast<double>(guideSample) * kSampleScale;
    const double black = levels.black[phase];
    const double q = (g - black) / ((0.00001 - black) + levels.white[phase]);
    double t = q < 1.0 ? q : 1.0;  // a quotient that is not a number gives 1
    t = t > 0.0 ? t : 0.0;
    const double s = std::exp(8.0 - 8.0 * t) * 0.16644529961725751 + 15.833554700382743;
    return 1.0 / (s * s);
}

Window processingWindow(int32_t width, int32_t height, int32_t regionX, int32_t regionY, int32_t regionWidth,
                        int32_t regionHeight)
{
    const int64_t w = width > 0 ? width : 0;
    const int64_t h = height > 0 ? height : 0;
    return Window{clampTo(int64_t{regionX} - 4, 0, w), clampTo(int64_t{regionX} + regionWidth + 8, 0, w),
                  clampTo(int64_t{regionY} - 4, 0, h), clampTo(int64_t{regionY} + regionHeight + 8, 0, h)};
}

KernelShape kernelShape(int32_t radius, int32_t width, int32_t height)
{
    if (radius < 0 || width <= 0 || height <= 0) return KernelShape{0, 0};
    const int64_t reachX = radius < width - 1 ? radius : width - 1;
    const int64_t reachY = radius < height - 1 ? radius : height - 1;
    return KernelShape{reachX / 2 + 1, reachY / 2 + 1};
}

namespace {

// Row j of the spatial kernel.
void computeKernelRow(int32_t radius, const KernelShape& shape, double* kernel, int64_t j)
{
    const double sigma = static_cast<double>(radius) * 0.6666666666666666;
    const double divisor = sigma * sigma + sigma * sigma;
    const int64_t columns = shape.columns;
    const int64_t dy = 2 * j;
    for (int64_t i = 0; i < columns; ++i) {
        const int64_t dx = 2 * i;
        // Below 2^31 for every radius up to 23169; wider radii keep the true square.
        const int64_t squaredLength = dx * dx + dy * dy;
        kernel[j * columns + i] = std::exp(static_cast<double>(-squaredLength) / divisor);
    }
}

// Range-table entries of one block.
constexpr int64_t kTableBlock = 1024;
static_assert(kRangeTableEntries % kTableBlock == 0, "the range table is cut into whole blocks");

void computeRangeTableBlock(const Levels& levels, double* table, int64_t block)
{
    for (int64_t k = block * kTableBlock, end = k + kTableBlock; k < end; ++k)
        table[k] = inverseSquareRangeScale(levels, static_cast<int>(k >> 16), static_cast<uint16_t>(k & 0xFFFF));
}

}  // namespace

void computeKernel(int32_t radius, const KernelShape& shape, double* kernel, int teamSize)
{
    if (shape.entries() == 0) return;
    const int team = teamFor(teamSize, shape.entries() * kWorkPerKernelEntry);
    parallel::forEach(team, shape.rows, [&](int64_t j, int) { computeKernelRow(radius, shape, kernel, j); });
}

bool wantsRangeTable(const Window& window, int32_t radius)
{
    return radius >= 1 && window.pixels() > kRangeTableEntries;
}

void computeRangeTable(const Levels& levels, double* table, int teamSize)
{
    const int team = teamFor(teamSize, kRangeTableEntries * kWorkPerTableEntry);
    parallel::forEach(team, kRangeTableEntries / kTableBlock,
                      [&](int64_t block, int) { computeRangeTableBlock(levels, table, block); });
}

namespace {

// Frame row y of the filter pass: rows outside the window (all rows, when the radius is below 1
// and nothing is filtered) are a copy; window rows copy the columns outside the window and filter
// the rest.
void filterFrameRow(const Problem& problem, detail::FilterRowFn filterRow, int64_t y)
{
    const Window window = problem.window;
    // With r = 0 the only weight is the kernel's 0 / 0: the sum is not a number and every
    // sample keeps its value, which the copy gives directly.
    const bool filters = problem.radius >= 1 && !window.empty();
    const int64_t width = problem.width;
    const uint16_t* in = problem.input + y * width;
    uint16_t* out = problem.output + y * width;
    if (!filters || y < window.y0 || y >= window.y1) {
        copySamples(in, out, width);
        return;
    }
    copySamples(in, out, window.x0);
    copySamples(in + window.x1, out + window.x1, width - window.x1);
    filterRow(problem, y);
}

int64_t filterWorkOf(const Problem& problem)
{
    const bool filters = problem.radius >= 1 && !problem.window.empty();
    const int64_t taps = filters ? 4 * problem.shape.entries() : 0;
    return filterWork(int64_t{problem.width} * problem.height, problem.window, taps);
}

}  // namespace

// One frame row per work item, handed out dynamically.
void filterFrame(const Problem& problem, int teamSize, Isa isa)
{
    if (problem.width <= 0 || problem.height <= 0) return;
    const detail::FilterRowFn filterRow = detail::filterRowFor(isa);
    parallel::forEach(teamFor(teamSize, filterWorkOf(problem)), problem.height,
                      [&](int64_t y, int) { filterFrameRow(problem, filterRow, y); });
}

namespace {

uint64_t roundUp64(uint64_t bytes) { return (bytes + 63) / 64 * 64; }

// The parts of a call's scratch block, in bytes, each a multiple of 64.
struct ScratchParts {
    uint64_t kernel = 0;
    uint64_t copy = 0;
    uint64_t rangeTable = 0;
};

int64_t frameSamples(const Geometry& g) { return g.width <= 0 || g.height <= 0 ? 0 : int64_t{g.width} * g.height; }

Window windowOf(const Geometry& g)
{
    return processingWindow(g.width, g.height, g.regionX, g.regionY, g.regionWidth, g.regionHeight);
}

ScratchParts scratchParts(const Call& call)
{
    ScratchParts parts;
    const int64_t samples = frameSamples(call.geometry());
    if (samples == 0) return parts;
    const Window window = windowOf(call.geometry());
    parts.kernel = roundUp64(uint64_t(kernelShape(call.radius, call.width, call.height).entries()) * sizeof(double));
    const bool filters = call.radius >= 1 && !window.empty();
    // Without a copy, a row would read samples that another row has already replaced.
    if (filters && call.input == call.output) parts.copy = roundUp64(uint64_t(samples) * sizeof(uint16_t));
    if (wantsRangeTable(window, call.radius)) parts.rangeTable = roundUp64(uint64_t(kRangeTableEntries) * sizeof(double));
    return parts;
}

int boundedTeam(int team, int64_t work)
{
    const int chosen = parallel::teamFor(work);
    return team < chosen ? (team > 1 ? team : 1) : chosen;
}

}  // namespace

int teamFor(const Geometry& geometry)
{
    const Window window = windowOf(geometry);
    const int64_t taps = geometry.radius >= 1 && !window.empty()
                             ? 4 * kernelShape(geometry.radius, geometry.width, geometry.height).entries()
                             : 0;
    return parallel::teamFor(filterWork(frameSamples(geometry), window, taps));
}

// No pass keeps scratch of its own per thread, so the team changes nothing here.
uint64_t scratchBytes(const Call& call, int)
{
    const ScratchParts parts = scratchParts(call);
    return parts.kernel + parts.copy + parts.rangeTable;
}

// The whole call is one parallel pass: first what the filter rows read besides the frames (the
// input's copy, in blocks of rows; the kernel's rows; the range table's blocks), then the frame
// rows, each of which waits until every one of those items is done. The threads claim the items
// in that order, so the filter rows begin as soon as the last of them ends, with no pass to
// start in between, and the small preparing work is shared by the team like the rest.
void run(const Call& call, int team, void* scratch, Isa isa)
{
    const int64_t samples = frameSamples(call.geometry());
    if (samples == 0) return;
    const ScratchParts parts = scratchParts(call);
    unsigned char* next = static_cast<unsigned char*>(scratch);
    auto take = [&next](uint64_t bytes) {
        unsigned char* part = bytes > 0 ? next : nullptr;
        next += bytes;
        return part;
    };
    double* kernel = reinterpret_cast<double*>(take(parts.kernel));
    uint16_t* copy = reinterpret_cast<uint16_t*>(take(parts.copy));
    double* rangeTable = reinterpret_cast<double*>(take(parts.rangeTable));

    const KernelShape shape = kernelShape(call.radius, call.width, call.height);
    const Levels levels = scaleLevels(call.blackLevels, call.whiteLevels);
    const Problem problem{copy != nullptr ? copy : call.input, call.guide, call.output, call.width, call.height,
                          windowOf(call.geometry()), call.radius, kernel, shape, levels, rangeTable};
    const int64_t width = call.width;
    const int64_t copyRows = (kCopySamples + width - 1) / width;
    const int64_t copyItems = copy != nullptr ? (call.height + copyRows - 1) / copyRows : 0;
    const int64_t kernelItems = copyItems + shape.rows;
    const int64_t preparing = kernelItems + (rangeTable != nullptr ? kRangeTableEntries / kTableBlock : 0);
    const detail::FilterRowFn filterRow = detail::filterRowFor(isa);
    std::atomic<int64_t> prepared{0};
    parallel::forEach(boundedTeam(team, filterWorkOf(problem)), preparing + call.height, [&](int64_t item, int) {
        if (item < preparing) {
            if (item < copyItems) {
                const int64_t first = item * copyRows;
                const int64_t rows = call.height - first < copyRows ? call.height - first : copyRows;
                copySamples(call.input + first * width, copy + first * width, rows * width);
            } else if (item < kernelItems) {
                computeKernelRow(call.radius, shape, kernel, item - copyItems);
            } else {
                computeRangeTableBlock(levels, rangeTable, item - kernelItems);
            }
            prepared.fetch_add(1, std::memory_order_release);
            return;
        }
        parallel::awaitCount(prepared, preparing);
        filterFrameRow(problem, filterRow, item - preparing);
    });
}

}  // namespace lmv::bilateral
