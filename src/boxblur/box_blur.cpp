// Box blur schedule: who computes which rows of which plane, where the intermediate results
// live, and which row kernels run. What one row of a pass is lives in the row kernels.
//
// A plane is never materialised just to be taken apart or written back: the first horizontal
// pass reads its samples straight from the frame (every second column of every second row),
// and the last vertical pass writes them straight into `output`, interleaved with the other
// plane of the same row parity.
//
// Within an iteration each worker owns tiles: a column stripe of the two planes of one row
// parity over a run of rows. Fused schedule: the worker slides down its tile, computing each
// horizontal result row once into a ring of the last 2 ry + 2 rows and keeping one running
// sum per column, so that the intermediate rows stay in its cache; a tile that starts below a
// plane's top first computes the ry rows above it (the halo). After the first iteration the
// planes stay in `output` and each later one works there in place: a worker takes a run of
// whole plane rows, computes the horizontal results of the halo rows of its neighbours before
// anyone writes, and then only reads rows it writes itself. Where those rings would be too
// large, iterations alternate between `output` and a plane buffer instead. TwoPass schedule:
// for windows too tall for a ring, all horizontal results of an iteration go to the plane
// buffer, and the vertical pass then walks column strips from top to bottom into `output`.
//
// Every sample is an exact integer function of its window, so neither the tiling nor the team
// size nor the vector unit changes any result.
#include "boxblur/box_blur.hpp"

#include <omp.h>

#include <cstring>
#include <new>

#include "boxblur/row_kernels.hpp"

namespace lmv::boxblur {
namespace {

using detail::Divisor;
using detail::RowKernels;

constexpr int64_t kRingBudgetBytes = 256 * 1024;  // a worker's rings, within its L2 cache
constexpr int64_t kMinTileWidth = 64;
constexpr int64_t kMaxTileWidth = 4096;
constexpr int64_t kTwoPassChunk = 4096;       // columns gathered at a time in a two-pass row
constexpr int64_t kTwoPassStripWidth = 256;   // columns per vertical strip in the two-pass schedule
constexpr int64_t kMaxFusedRadius = 1024;
constexpr int64_t kGatherPadding = 32;        // samples between the two gathered streams
constexpr int64_t kInPlaceWorkerBytes = 8 << 20;  // a worker's rings of whole plane rows
constexpr int64_t kSamplesPerWorker = 1 << 16;     // below this much work per worker, fewer workers

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t roundUp(int64_t a, int64_t m) { return ceilDiv(a, m) * m; }
int64_t clampRow(int64_t k, int64_t count) { return k < 0 ? 0 : (k > count - 1 ? count - 1 : k); }
int64_t minOf(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t maxOf(int64_t a, int64_t b) { return a > b ? a : b; }

const RowKernels& kernelsFor(Isa isa)
{
#if defined(LMV_HAVE_AVX2)
    if (isa == Isa::Avx2) return detail::avx2RowKernels();
#endif
    (void)isa;
    return detail::portableRowKernels();
}

// Sum of row[clamp(k) * step] for k = a .. b, the edge samples standing in beyond the row.
uint64_t clampedSum(const uint16_t* row, int64_t step, int64_t count, int64_t a, int64_t b)
{
    if (b < a) return 0;
    uint64_t sum = 0;
    if (a < 0) sum += uint64_t(minOf(b, -1) - a + 1) * row[0];
    if (b > count - 1) sum += uint64_t(b - maxOf(a, count) + 1) * row[(count - 1) * step];
    const int64_t last = minOf(b, count - 1);
    for (int64_t k = maxOf(a, 0); k <= last; ++k) sum += row[k * step];
    return sum;
}

// How many of the rows k = a .. b clamp to row `row` of a plane `count` rows high.
uint64_t multiplicity(int64_t row, int64_t a, int64_t b, int64_t count)
{
    if (count == 1) return uint64_t(b - a + 1);
    if (row == 0) return uint64_t(maxOf(0, minOf(b, 0) - a + 1));
    if (row == count - 1) return uint64_t(maxOf(0, b - maxOf(a, count - 1) + 1));
    return a <= row && row <= b ? 1 : 0;
}

// The rows of one plane in some memory: sample (i, k) at base[k * rowStride + i * step].
struct PlaneRows {
    const uint16_t* base;
    int64_t rowStride;
    int64_t step;
};

// Where an iteration reads its planes and where it writes them: the frame given as input
// (or its snapshot), the output frame, or the plane buffer. The output frame doubles as
// working memory between iterations, so that a call needs at most one plane-sized buffer.
enum class Where { Input, Output, Planes };

// One worker's scratch for one layout, carved out of its share of the workers' buffer.
struct WorkerScratch {
    uint16_t* rings[2];
    uint16_t* tails[2];
    void* sums[2];
    uint16_t* verticalRows[2];
    uint16_t* gathered;
    int64_t tileWidth;
    int64_t chunk;
};

int64_t gatheredCapacity(int64_t chunk) { return 2 * chunk + 2 * kGatherPadding; }

int64_t workerBytesFor(const WorkerLayout& layout)
{
    const int64_t w = layout.tileWidth;
    return 2 * roundUp(layout.ringRows * w * 2, 64) + 2 * roundUp(layout.tailRows * w * 2, 64) +
           2 * roundUp(w * 8, 64) + 2 * roundUp(w * 2, 64) + roundUp(gatheredCapacity(layout.chunk) * 2, 64);
}

WorkerScratch carve(unsigned char* base, const WorkerLayout& layout)
{
    const int64_t w = layout.tileWidth;
    WorkerScratch s{};
    auto take = [&base](int64_t bytes) {
        unsigned char* p = base;
        base += roundUp(bytes, 64);
        return p;
    };
    for (auto& ring : s.rings) ring = reinterpret_cast<uint16_t*>(take(layout.ringRows * w * 2));
    for (auto& tail : s.tails) tail = reinterpret_cast<uint16_t*>(take(layout.tailRows * w * 2));
    for (auto& sums : s.sums) sums = take(w * 8);
    for (auto& row : s.verticalRows) row = reinterpret_cast<uint16_t*>(take(w * 2));
    s.gathered = reinterpret_cast<uint16_t*>(take(gatheredCapacity(layout.chunk) * 2));
    s.tileWidth = w;
    s.chunk = layout.chunk;
    return s;
}

// A tile: rows j0 .. j1 - 1 of the two planes of row parity py over plane columns c0 .. c1 - 1,
// walked from top to bottom with one running sum per column. Its horizontal results come
// from the worker's ring, or from the complete set in the plane buffer (two-pass schedule).
struct Tile {
    int py;
    int64_t c0;
    int64_t j0;
    int64_t j1;
    int64_t height;
    int64_t ringRows;
    bool complete;
    bool active[2];
    int64_t columns[2];
    PlaneRows source[2];
    uint16_t* rows[2];
    int64_t rowStride[2];
    int64_t newest;  // the lowest horizontal result row held
};

class Blur {
public:
    Blur(const Plan& plan, const uint16_t* input, uint16_t* output, void* const buffers[kBufferCount])
        : plan_(plan),
          p_(plan.params),
          rowKernels_(kernelsFor(plan.isa)),
          horizontal_(plan.lengthX > kMaxNarrowWindow ? detail::wideRowKernels() : rowKernels_),
          vertical_(plan.lengthY > kMaxNarrowWindow ? detail::wideRowKernels() : rowKernels_),
          divisorX_(detail::makeDivisor(plan.lengthX)),
          divisorY_(detail::makeDivisor(plan.lengthY)),
          input_(input),
          output_(output),
          planes_(static_cast<uint16_t*>(buffers[kPlanes])),
          workers_(static_cast<unsigned char*>(buffers[kWorkers])),
          snapshot_(static_cast<uint16_t*>(buffers[kSnapshot]))
    {
        const int64_t width = p_.width;
        const int64_t regionOffset = int64_t{p_.regionY} * width + p_.regionX;
        outOrigin_ = output + regionOffset;
        if (plan.aliased) {
            originalOrigin_ = snapshot_;
            originalStride_ = p_.regionWidth;
        } else {
            originalOrigin_ = input + regionOffset;
            originalStride_ = width;
        }
        for (int py = 0; py < 2; ++py)
            paritySmoothed_[py] = plan.planes[2 * py].smoothed || plan.planes[2 * py + 1].smoothed;
    }

    void runOnTeam()
    {
#pragma omp parallel num_threads(plan_.team)
        {
            const int64_t team = omp_get_num_threads();
            const int64_t worker = omp_get_thread_num();
            unsigned char* mine = workers_ + worker * plan_.workerBytes;
            const WorkerScratch tiles = carve(mine, plan_.tiles);
            if (plan_.aliased)
                takeSnapshot(worker, team);
            else
                copyUnsmoothed(worker, team);
#pragma omp barrier
            const int32_t iterations = p_.iterations;
            if (plan_.schedule == Schedule::TwoPass) {
                // Horizontal results into the plane buffer; the vertical pass then writes the
                // output frame, which the next iteration reads.
                Where source = Where::Input;
                for (int32_t it = 0; it < iterations; ++it) {
                    horizontalIteration(source, tiles, worker, team);
#pragma omp barrier
                    verticalIteration(tiles, worker, team);
#pragma omp barrier
                    source = Where::Output;
                }
            } else if (plan_.inPlace) {
                // input -> output, then output -> output.
                fusedIteration(Where::Input, Where::Output, tiles, worker, team);
                const WorkerScratch rows = carve(mine, plan_.inPlaceTiles);
                for (int32_t it = 1; it < iterations; ++it) {
#pragma omp barrier
                    for (int py = 0; py < 2; ++py)
                        if (paritySmoothed_[py]) inPlaceIteration(py, rows, worker, team);
                }
            } else {
                // Alternating between the plane buffer and the output frame, ending there:
                // input -> output -> planes -> output, or input -> planes -> output.
                Where source = Where::Input;
                for (int32_t it = 0; it < iterations; ++it) {
                    const Where target = (iterations - 1 - it) % 2 == 0 ? Where::Output : Where::Planes;
                    fusedIteration(source, target, tiles, worker, team);
#pragma omp barrier
                    source = target;
                }
            }
        }
    }

private:
    // The frame outside what the last vertical pass writes: rows outside the region, the
    // columns beside it, and the region rows of a parity whose planes are both left alone.
    void copyUnsmoothed(int64_t worker, int64_t team) const
    {
        const int64_t width = p_.width;
        const int64_t height = p_.height;
        const int64_t x0 = p_.regionX;
        const int64_t x1 = x0 + p_.regionWidth;
        const int64_t y0 = p_.regionY;
        const int64_t y1 = y0 + p_.regionHeight;
        for (int64_t y = worker * height / team, end = (worker + 1) * height / team; y < end; ++y) {
            const uint16_t* in = input_ + y * width;
            uint16_t* out = output_ + y * width;
            if (y < y0 || y >= y1 || !paritySmoothed_[(y - y0) & 1]) {
                std::memcpy(out, in, std::size_t(width) * 2);
            } else {
                std::memcpy(out, in, std::size_t(x0) * 2);
                std::memcpy(out + x1, in + x1, std::size_t(width - x1) * 2);
            }
        }
    }

    // Input and output are one array: keep the region's input for every pass to read.
    void takeSnapshot(int64_t worker, int64_t team) const
    {
        const int64_t rows = p_.regionHeight;
        const int64_t columns = p_.regionWidth;
        const uint16_t* in = input_ + int64_t{p_.regionY} * p_.width + p_.regionX;
        for (int64_t r = worker * rows / team, end = (worker + 1) * rows / team; r < end; ++r)
            std::memcpy(snapshot_ + r * columns, in + r * p_.width, std::size_t(columns) * 2);
    }

    PlaneRows sourceRows(Where where, int plane) const
    {
        const PlaneShape& shape = plan_.planes[plane];
        const int px = plane & 1;
        const int py = plane >> 1;
        switch (where) {
        case Where::Planes: return {planes_ + shape.offset, shape.width, 1};
        case Where::Output: return {outOrigin_ + py * int64_t{p_.width} + px, 2 * int64_t{p_.width}, 2};
        default: return {originalOrigin_ + py * originalStride_ + px, 2 * originalStride_, 2};
        }
    }

    // Horizontal means of plane columns c0 .. c0 + n - 1 of one plane row, gathering at most
    // `chunk` columns at a time and carrying the running sum from chunk to chunk.
    void horizontalSegment(const uint16_t* row, int64_t step, int64_t count, int64_t c0, int64_t n,
                           const WorkerScratch& scratch, uint16_t* out) const
    {
        const int64_t rx = plan_.rx;
        if (plan_.lengthX == 1) {
            rowKernels_.gather(row, step, count, c0, n, out);
            return;
        }
        const int64_t chunk = scratch.chunk;
        uint16_t* gathered = scratch.gathered;
        uint64_t sum = clampedSum(row, step, count, c0 - 1 - rx, c0 - 1 + rx);
        for (int64_t c = c0; c < c0 + n; c += chunk) {
            const int64_t m = minOf(chunk, c0 + n - c);
            const uint16_t* right;
            if (m + 2 * rx + 1 <= gatheredCapacity(chunk)) {
                rowKernels_.gather(row, step, count, c - rx - 1, m + 2 * rx + 1, gathered);
                right = gathered + 2 * rx + 1;
            } else {
                uint16_t* second = gathered + chunk + kGatherPadding;
                rowKernels_.gather(row, step, count, c - rx - 1, m, gathered);
                rowKernels_.gather(row, step, count, c + rx, m, second);
                right = second;
            }
            sum = horizontal_.slidingMeans(gathered, right, m, sum, divisorX_, out + (c - c0));
        }
    }

    Tile openTile(int py, int64_t c0, int64_t c1, int64_t j0, int64_t j1, Where source, bool complete,
                  const WorkerScratch& scratch) const
    {
        Tile t{};
        t.py = py;
        t.c0 = c0;
        t.j0 = j0;
        t.j1 = j1;
        t.height = plan_.planes[2 * py].height;
        t.ringRows = minOf(2 * plan_.ry + 2, t.height);
        t.complete = complete;
        for (int px = 0; px < 2; ++px) {
            const PlaneShape& shape = plan_.planes[2 * py + px];
            t.columns[px] = maxOf(0, minOf(c1, shape.width) - c0);
            t.active[px] = shape.smoothed && t.columns[px] > 0;
            t.source[px] = sourceRows(source, 2 * py + px);
            if (complete) {
                t.rows[px] = planes_ + shape.offset + c0;
                t.rowStride[px] = shape.width;
            } else {
                t.rows[px] = scratch.rings[px];
                t.rowStride[px] = scratch.tileWidth;
            }
        }
        return t;
    }

    static uint16_t* slot(const Tile& t, int px, int64_t k)
    {
        return t.rows[px] + (t.complete ? k : k % t.ringRows) * t.rowStride[px];
    }

    // Horizontal results of plane row k of the tile's planes into `into[px]`.
    void horizontalRow(const Tile& t, int64_t k, uint16_t* const into[2], const WorkerScratch& scratch) const
    {
        for (int px = 0; px < 2; ++px) {
            if (!t.active[px]) continue;
            const PlaneRows& s = t.source[px];
            horizontalSegment(s.base + k * s.rowStride, s.step, plan_.planes[2 * t.py + px].width, t.c0,
                              t.columns[px], scratch, into[px]);
        }
    }

    void ringRow(const Tile& t, int64_t k, const WorkerScratch& scratch) const
    {
        if (t.complete) return;
        uint16_t* const into[2] = {slot(t, 0, k), slot(t, 1, k)};
        horizontalRow(t, k, into, scratch);
    }

    // Column sums of the window around row j0 - 1, the rows past the plane's edges counted
    // again; afterwards the ring holds the rows of that window.
    void startWindow(Tile& t, const WorkerScratch& scratch) const
    {
        const int64_t a = t.j0 - 1 - plan_.ry;
        const int64_t b = t.j0 - 1 + plan_.ry;
        const int64_t lo = clampRow(a, t.height);
        const int64_t hi = clampRow(b, t.height);
        for (int64_t k = lo; k <= hi; ++k) ringRow(t, k, scratch);
        for (int px = 0; px < 2; ++px) {
            if (!t.active[px]) continue;
            vertical_.clear(scratch.sums[px], t.columns[px]);
            for (int64_t k = lo; k <= hi; ++k)
                vertical_.accumulate(scratch.sums[px], slot(t, px, k), t.columns[px], multiplicity(k, a, b, t.height));
        }
        t.newest = hi;
    }

    // Rows j0 .. j1 - 1 of the tile into `target`. Horizontal rows from `tailFirst` on were
    // computed beforehand into the worker's tails (in-place walks); the others are computed
    // into the ring as the window reaches them.
    void walk(Tile& t, Where target, const WorkerScratch& scratch, int64_t tailFirst) const
    {
        const int64_t ry = plan_.ry;
        for (int64_t j = t.j0; j < t.j1; ++j) {
            const int64_t add = minOf(j + ry, t.height - 1);
            const int64_t sub = maxOf(j - 1 - ry, 0);
            if (add > t.newest) {
                if (add >= tailFirst) {
                    for (int px = 0; px < 2; ++px)
                        if (t.active[px])
                            std::memcpy(slot(t, px, add), scratch.tails[px] + (add - tailFirst) * scratch.tileWidth,
                                        std::size_t(t.columns[px]) * 2);
                } else {
                    ringRow(t, add, scratch);
                }
                t.newest = add;
            }
            for (int px = 0; px < 2; ++px) {
                if (!t.active[px]) continue;
                const PlaneShape& shape = plan_.planes[2 * t.py + px];
                uint16_t* out = target == Where::Planes ? planes_ + shape.offset + j * shape.width + t.c0
                                                        : scratch.verticalRows[px];
                vertical_.slide(scratch.sums[px], slot(t, px, add), slot(t, px, sub), t.columns[px], divisorY_, out);
            }
            if (target == Where::Output) {
                const int64_t frameRow = t.py + 2 * j;
                rowKernels_.merge(outOrigin_ + frameRow * p_.width + 2 * t.c0,
                                  originalOrigin_ + frameRow * originalStride_ + 2 * t.c0,
                                  t.active[0] ? scratch.verticalRows[0] : nullptr, t.columns[0],
                                  t.active[1] ? scratch.verticalRows[1] : nullptr, t.columns[1]);
            }
        }
    }

    // Fused: the rows of every (parity, stripe) column of tiles, laid end to end and cut into
    // one contiguous share per worker.
    void fusedIteration(Where source, Where target, const WorkerScratch& scratch, int64_t worker, int64_t team) const
    {
        const int64_t tileWidth = scratch.tileWidth;
        int64_t total = 0;
        for (int py = 0; py < 2; ++py)
            if (paritySmoothed_[py]) total += ceilDiv(plan_.planes[2 * py].width, tileWidth) * plan_.planes[2 * py].height;
        const int64_t begin = worker * total / team;
        const int64_t end = (worker + 1) * total / team;
        int64_t start = 0;
        for (int py = 0; py < 2; ++py) {
            if (!paritySmoothed_[py]) continue;
            const int64_t width = plan_.planes[2 * py].width;
            const int64_t height = plan_.planes[2 * py].height;
            for (int64_t c0 = 0; c0 < width; c0 += tileWidth, start += height) {
                const int64_t j0 = maxOf(begin - start, 0);
                const int64_t j1 = minOf(end - start, height);
                if (j0 >= j1) continue;
                Tile t = openTile(py, c0, minOf(c0 + tileWidth, width), j0, j1, source, false, scratch);
                startWindow(t, scratch);
                walk(t, target, scratch, height);
            }
        }
    }

    // Fused, in place on the output frame, one row parity: each worker takes a run of whole
    // plane rows. Before anyone writes, every worker computes the horizontal results it needs
    // from rows outside its run (ry above, ry below); then all walk their runs, each reading
    // only its own rows, which nobody else writes.
    void inPlaceIteration(int py, const WorkerScratch& scratch, int64_t worker, int64_t team) const
    {
        const int64_t height = plan_.planes[2 * py].height;
        const int64_t j0 = worker * height / team;
        const int64_t j1 = (worker + 1) * height / team;
        Tile t{};
        int64_t tailFirst = height;
        if (j0 < j1) {
            t = openTile(py, 0, plan_.planes[2 * py].width, j0, j1, Where::Output, false, scratch);
            startWindow(t, scratch);
            tailFirst = maxOf(j1, t.newest + 1);
            const int64_t tailLast = minOf(j1 - 1 + plan_.ry, height - 1);
            for (int64_t k = tailFirst; k <= tailLast; ++k) {
                uint16_t* const into[2] = {scratch.tails[0] + (k - tailFirst) * scratch.tileWidth,
                                           scratch.tails[1] + (k - tailFirst) * scratch.tileWidth};
                horizontalRow(t, k, into, scratch);
            }
        }
#pragma omp barrier
        if (j0 < j1) walk(t, Where::Output, scratch, tailFirst);
    }

    // TwoPass, first half: every horizontal result of the iteration into the plane buffer.
    void horizontalIteration(Where source, const WorkerScratch& scratch, int64_t worker, int64_t team) const
    {
        int64_t total = 0;
        for (const PlaneShape& shape : plan_.planes)
            if (shape.smoothed) total += shape.height;
        const int64_t begin = worker * total / team;
        const int64_t end = (worker + 1) * total / team;
        int64_t start = 0;
        for (int plane = 0; plane < 4; ++plane) {
            const PlaneShape& shape = plan_.planes[plane];
            if (!shape.smoothed) continue;
            const PlaneRows s = sourceRows(source, plane);
            for (int64_t k = maxOf(begin - start, 0), last = minOf(end - start, shape.height); k < last; ++k)
                horizontalSegment(s.base + k * s.rowStride, s.step, shape.width, 0, shape.width, scratch,
                                  planes_ + shape.offset + k * shape.width);
            start += shape.height;
        }
    }

    // TwoPass, second half: the columns of both parities laid end to end, one contiguous share
    // per worker, walked in strips from the top of the plane to its bottom.
    void verticalIteration(const WorkerScratch& scratch, int64_t worker, int64_t team) const
    {
        int64_t total = 0;
        for (int py = 0; py < 2; ++py)
            if (paritySmoothed_[py]) total += plan_.planes[2 * py].width;
        const int64_t begin = worker * total / team;
        const int64_t end = (worker + 1) * total / team;
        int64_t start = 0;
        for (int py = 0; py < 2; ++py) {
            if (!paritySmoothed_[py]) continue;
            const int64_t width = plan_.planes[2 * py].width;
            const int64_t height = plan_.planes[2 * py].height;
            const int64_t first = maxOf(begin - start, 0);
            const int64_t last = minOf(end - start, width);
            for (int64_t c0 = first; c0 < last; c0 += scratch.tileWidth) {
                Tile t = openTile(py, c0, minOf(c0 + scratch.tileWidth, last), 0, height, Where::Planes, true, scratch);
                startWindow(t, scratch);
                walk(t, Where::Output, scratch, height);
            }
            start += width;
        }
    }

    const Plan& plan_;
    const Params& p_;
    const RowKernels& rowKernels_;
    const RowKernels& horizontal_;
    const RowKernels& vertical_;
    const Divisor divisorX_;
    const Divisor divisorY_;
    const uint16_t* input_;
    uint16_t* output_;
    uint16_t* planes_;
    unsigned char* workers_;
    uint16_t* snapshot_;
    uint16_t* outOrigin_ = nullptr;
    const uint16_t* originalOrigin_ = nullptr;
    int64_t originalStride_ = 0;
    bool paritySmoothed_[2] = {false, false};
};

int defaultTeamSize()
{
    const int threads = omp_get_max_threads();
    return threads > 0 ? threads : 1;
}

}  // namespace

int64_t frameLength(int32_t width, int32_t height)
{
    const int64_t product = int64_t{width} * int64_t{height};
    return product < 0 ? 0 : product;
}

bool smoothsAnything(const Params& p)
{
    return p.colourClasses >= 1 && p.regionWidth >= 1 && p.regionHeight >= 1 && p.iterations >= 1;
}

bool regionInsideFrame(const Params& p)
{
    return p.regionX >= 0 && p.regionY >= 0 && int64_t{p.regionX} + p.regionWidth <= p.width &&
           int64_t{p.regionY} + p.regionHeight <= p.height;
}

bool kernelSizesHaveMeaning(const Params& p) { return p.kernelWidth >= -1 && p.kernelHeight >= -1; }

Plan makePlan(const Params& params, bool aliased, const Options& options)
{
    Plan plan;
    plan.params = params;
    plan.aliased = aliased;
    plan.isa = options.isa;
    plan.team = options.teamSize > 0 ? options.teamSize : defaultTeamSize();
    if (options.teamSize <= 0) {
        // A small call is over before a large team has woken up: one worker per
        // kSamplesPerWorker samples of work, copies included.
        const int64_t work = frameLength(params.width, params.height) +
                             int64_t{params.regionWidth} * params.regionHeight * params.iterations;
        plan.team = static_cast<int>(maxOf(1, minOf(plan.team, work / kSamplesPerWorker)));
    }
    plan.rx = params.kernelWidth / 2;
    plan.ry = params.kernelHeight / 2;
    plan.lengthX = 2 * plan.rx + 1;
    plan.lengthY = 2 * plan.ry + 1;

    const int64_t w = params.regionWidth;
    const int64_t h = params.regionHeight;
    int64_t offset = 0;
    for (int plane = 0; plane < 4; ++plane) {
        const int px = plane & 1;
        const int py = plane >> 1;
        PlaneShape& shape = plan.planes[plane];
        shape.width = px == 0 ? (w + 1) / 2 : w / 2;
        shape.height = py == 0 ? (h + 1) / 2 : h / 2;
        const int colourClass = ((params.regionX + px) & 1) + ((params.regionY + py) & 1);
        shape.smoothed = colourClass < params.colourClasses && shape.width > 0 && shape.height > 0;
        shape.offset = offset;
        if (shape.smoothed) {
            offset += shape.width * shape.height;
            plan.anySmoothed = true;
        }
    }
    const int64_t planeSamples = offset;

    // Fused tiles: as wide as the rings of two planes allow within the budget, then evened out
    // over the stripes of the wider plane.
    const int64_t widest = plan.planes[0].width;
    const int64_t ringRows = minOf(2 * plan.ry + 2, plan.planes[0].height);
    int64_t tileWidth = options.tileWidth;
    if (tileWidth <= 0) {
        tileWidth = kRingBudgetBytes / (4 * ringRows) / 16 * 16;
        tileWidth = maxOf(kMinTileWidth, minOf(kMaxTileWidth, tileWidth));
        tileWidth = minOf(roundUp(ceilDiv(widest, ceilDiv(widest, tileWidth)), 16), tileWidth);
    }
    const int64_t stripes = ceilDiv(widest, tileWidth);
    int64_t rowUnits = 0;
    for (int py = 0; py < 2; ++py)
        if (plan.planes[2 * py].smoothed || plan.planes[2 * py + 1].smoothed)
            rowUnits += stripes * plan.planes[2 * py].height;
    const bool narrowHalo = stripes == 1 || 4 * plan.lengthX <= tileWidth;
    const bool shortHalo = plan.team == 1 || 4 * plan.lengthY * plan.team <= rowUnits;
    const bool fusedFits = plan.ry <= kMaxFusedRadius && narrowHalo && shortHalo;
    plan.schedule = options.schedule == Schedule::Automatic ? (fusedFits ? Schedule::Fused : Schedule::TwoPass)
                                                            : options.schedule;

    if (plan.schedule == Schedule::Fused) {
        plan.tiles = {tileWidth, ringRows, 0, tileWidth};
        // Later iterations in place on whole plane rows: when those rings fit a worker's share
        // of the cache hierarchy and each worker's run of rows is long beside its halo.
        const int64_t height = plan.planes[0].height;
        const WorkerLayout rows{roundUp(widest, 16), ringRows, minOf(plan.ry, height), kTwoPassChunk};
        const bool fits = workerBytesFor(rows) <= kInPlaceWorkerBytes &&
                          (plan.team == 1 || 2 * (3 * plan.ry + 1) * plan.team <= height);
        plan.inPlace = params.iterations >= 2 && options.inPlace != InPlace::Never &&
                       (options.inPlace == InPlace::Always || fits);
        if (plan.inPlace) plan.inPlaceTiles = rows;
    } else {
        const int64_t strip = options.tileWidth > 0 ? options.tileWidth : kTwoPassStripWidth;
        plan.tiles = {strip, 0, 0, options.tileWidth > 0 ? options.tileWidth : kTwoPassChunk};
    }
    plan.workerBytes = maxOf(workerBytesFor(plan.tiles), plan.inPlace ? workerBytesFor(plan.inPlaceTiles) : 0);

    const uint64_t planeBytes = uint64_t(planeSamples) * 2;
    if (plan.anySmoothed) {
        const bool planesNeeded =
            plan.schedule == Schedule::TwoPass || (params.iterations >= 2 && !plan.inPlace);
        plan.bufferBytes[kPlanes] = planesNeeded ? planeBytes : 0;
        plan.bufferBytes[kWorkers] = uint64_t(plan.workerBytes) * uint64_t(plan.team);
    }
    plan.bufferBytes[kSnapshot] = aliased && plan.anySmoothed ? uint64_t(w) * uint64_t(h) * 2 : 0;
    return plan;
}

void run(const Plan& plan, const uint16_t* input, uint16_t* output, void* const buffers[kBufferCount])
{
    if (!plan.anySmoothed) {
        copyFrame(input, output, frameLength(plan.params.width, plan.params.height), plan.team);
        return;
    }
    Blur(plan, input, output, buffers).runOnTeam();
}

void copyFrame(const uint16_t* input, uint16_t* output, int64_t samples, int teamSize)
{
    if (samples <= 0 || input == output) return;
    constexpr int64_t kSerialSamples = int64_t{1} << 16;
    if (samples <= kSerialSamples) {
        std::memcpy(output, input, std::size_t(samples) * 2);
        return;
    }
    const int team = teamSize > 0 ? teamSize : defaultTeamSize();
#pragma omp parallel num_threads(team)
    {
        const int64_t n = omp_get_num_threads();
        const int64_t k = omp_get_thread_num();
        const int64_t begin = k * samples / n;
        const int64_t end = (k + 1) * samples / n;
        std::memcpy(output + begin, input + begin, std::size_t(end - begin) * 2);
    }
}

bool boxBlur(const Params& params, const uint16_t* input, uint16_t* output, const Options& options)
{
    if (!smoothsAnything(params)) {
        copyFrame(input, output, frameLength(params.width, params.height), options.teamSize);
        return true;
    }
    const Plan plan = makePlan(params, input == output, options);
    void* buffers[kBufferCount] = {};
    bool ok = true;
    for (int k = 0; k < kBufferCount; ++k) {
        if (plan.bufferBytes[k] == 0) continue;
        buffers[k] = ::operator new(std::size_t(plan.bufferBytes[k]), std::align_val_t{64}, std::nothrow);
        if (buffers[k] == nullptr) ok = false;
    }
    if (ok) run(plan, input, output, buffers);
    for (void* buffer : buffers)
        if (buffer != nullptr) ::operator delete(buffer, std::align_val_t{64});
    return ok;
}

}  // namespace lmv::boxblur
