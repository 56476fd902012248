// Box blur schedule: which chunk computes which rows of which plane, where the intermediate
// results live, and which row kernels run. What one row of a pass is lives in the row kernels.
//
// A plane is never materialised just to be taken apart or written back: the first horizontal
// results are read straight from the frame (every second column of every second row), and the
// last vertical results are written straight into `output`, interleaved with the other plane of
// the same row parity.
//
// A call runs these passes one after another, each a parallel loop whose chunks the library's
// workers claim as they come free:
//  - Prepare: by frame rows, the copy of what the iterations leave alone (rows outside the
//    region, the columns beside it, the region rows of a parity whose planes are both left
//    alone); or, when `input` is `output`, a copy of the region that the first iteration reads.
//  - One pass per iteration. A chunk is a tile: a strip of plane columns over a band of plane
//    rows, for the two planes of one row parity. It slides down its rows, computing each
//    horizontal result row once (its window's columns reach rx beyond the strip) into a ring of
//    the last 2 ry + 2 rows, and each output row from one running sum per column; a band below
//    the top of the plane first computes the ry rows above it.
//
// Where an iteration reads and writes: a tile reads rows and columns beyond its own, which
// other tiles of the same pass write if the pass works in place, so no iteration reads the
// memory it writes. The iterations alternate between `output` and a plane buffer, ending in
// `output`; the first reads `input`, or its copy when `input` is `output`. See Chain.
//
// Every sample is an exact integer function of its window, so neither the tiles nor the team
// size nor the vector unit changes any result.
#include "boxblur/box_blur.hpp"

#include <cassert>
#include <cstring>
#include <new>

#include "boxblur/row_kernels.hpp"
#include "common/parallel.hpp"

namespace lmv::boxblur {
namespace {

using detail::Divisor;
using detail::RowKernels;

constexpr int64_t kRingBytes = 256 * 1024;  // a worker's rings, within its L2 cache
constexpr int64_t kSegment = 4096;          // plane columns a horizontal row gathers at a time
constexpr int64_t kChunksPerThread = 4;     // so that a worker held up elsewhere takes fewer
constexpr int64_t kVectorColumns = 16;      // columns of one step of the vector row kernels

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t roundUp(int64_t a, int64_t m) { return ceilDiv(a, m) * m; }
int64_t clampRow(int64_t k, int64_t count) { return k < 0 ? 0 : (k > count - 1 ? count - 1 : k); }
int64_t minOf(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t maxOf(int64_t a, int64_t b) { return a > b ? a : b; }

const RowKernels& kernelsFor(Isa isa)
{
#if defined(LMV_HAVE_AVX2)
    if (isa == Isa::Avx2 || isa == Isa::Avx512) return detail::avx2RowKernels();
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

struct Plane {
    int64_t width = 0;   // plane columns
    int64_t height = 0;  // plane rows
    bool smoothed = false;
    int64_t offset = 0;  // its first sample in the plane buffer
};

// Where an iteration reads its planes and where it writes them. `output` doubles as working
// memory between iterations, so that a call needs at most one plane-sized buffer.
enum class Surface {
    Original,  // the samples the call started from: `input`, or its copy when that is `output`
    Output,    // the frame `output`
    Planes,    // the plane buffer
};

// The surfaces of every iteration: each reads what the one before wrote and writes the other
// one of `output` and the plane buffer, so that no iteration reads what it writes; the last
// writes `output`.
struct Chain {
    int32_t iterations;
    Surface source(int32_t it) const { return it == 0 ? Surface::Original : target(it - 1); }
    Surface target(int32_t it) const { return (iterations - 1 - it) % 2 == 0 ? Surface::Output : Surface::Planes; }
    bool usesPlanes() const { return iterations >= 2; }
};

// Everything a call derives from its parameters before the first pass; the passes only read it.
struct Layout {
    Plane planes[4];       // index px + 2 py
    int parities[2] = {};  // the row parities py that have a smoothed plane, in ascending order
    int parityCount = 0;
    int64_t rx = 0;
    int64_t ry = 0;
    int64_t ringRows = 1;   // horizontal result rows a tile holds: its window and one more
    int64_t stripWidth = 1;
    int64_t bandHeight = 1;
    int64_t smoothedRows = 0;  // region rows of the smoothed parities, which the last pass writes
    bool aliased = false;      // input and output are the same memory
    uint64_t planeBytes = 0;   // each part of the scratch block, a multiple of 64
    uint64_t copyBytes = 0;
    uint64_t workerBytes = 0;

    int64_t lengthX() const { return 2 * rx + 1; }
    int64_t lengthY() const { return 2 * ry + 1; }
    int64_t strips(int py) const { return ceilDiv(planes[2 * py].width, stripWidth); }
    int64_t bands(int py) const { return ceilDiv(planes[2 * py].height, bandHeight); }
};

// A worker's scratch for one tile, per plane of the row parity: the ring, the column sums
// (64-bit for long windows) and the output row; and the gathered input samples of a row.
struct WorkerScratch {
    uint16_t* rings[2];
    void* sums[2];
    uint16_t* rows[2];
    uint16_t* gathered;
};

int64_t gatheredSamples() { return 2 * kSegment; }

uint64_t workerBytesFor(int64_t ringRows, int64_t stripWidth)
{
    return uint64_t(2 * roundUp(ringRows * stripWidth * 2, 64) + 2 * roundUp(stripWidth * 8, 64) +
                    2 * roundUp(stripWidth * 2, 64) + roundUp(gatheredSamples() * 2, 64));
}

WorkerScratch carve(unsigned char* base, int64_t ringRows, int64_t stripWidth)
{
    auto take = [&base](int64_t bytes) {
        unsigned char* part = base;
        base += roundUp(bytes, 64);
        return part;
    };
    WorkerScratch s{};
    for (auto& ring : s.rings) ring = reinterpret_cast<uint16_t*>(take(ringRows * stripWidth * 2));
    for (auto& sums : s.sums) sums = take(stripWidth * 8);
    for (auto& row : s.rows) row = reinterpret_cast<uint16_t*>(take(stripWidth * 2));
    s.gathered = reinterpret_cast<uint16_t*>(take(gatheredSamples() * 2));
    return s;
}

// The tiles of a pass: about kChunksPerThread per thread, as strips s times bands b, with the
// split that recomputes the fewest samples. A strip recomputes up to Lx horizontal inputs per
// row at its edge, a band up to Ly horizontal rows above it; strips are never so wide that their
// rings leave the cache.
void chooseTiles(Layout& layout, int team)
{
    const int64_t width = layout.planes[0].width;
    const int64_t height = layout.planes[0].height;
    const int64_t widest = maxOf(kVectorColumns, kRingBytes / (4 * layout.ringRows) / kVectorColumns * kVectorColumns);
    const int64_t fewestStrips = ceilDiv(width, widest);
    const int64_t wanted = team <= 1 ? 1 : ceilDiv(int64_t{team} * kChunksPerThread, layout.parityCount);
    const double stripEdge = double(minOf(layout.lengthX(), width)) * double(height);
    const double bandEdge = double(minOf(layout.lengthY(), height)) * double(width);
    int64_t bestStrips = fewestStrips;
    double bestCost = -1;
    for (int64_t strips = fewestStrips; strips <= maxOf(fewestStrips, minOf(wanted, width)); ++strips) {
        const int64_t bands = minOf(height, ceilDiv(wanted, strips));
        const double cost = double(strips - 1) * stripEdge + double(bands - 1) * bandEdge;
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            bestStrips = strips;
        }
    }
    layout.stripWidth = minOf(width, roundUp(ceilDiv(width, bestStrips), kVectorColumns));
    layout.bandHeight = ceilDiv(height, minOf(height, ceilDiv(wanted, ceilDiv(width, layout.stripWidth))));
}

Layout makeLayout(const Problem& problem, const Options& options, int team)
{
    const Params& p = problem.params;
    Layout layout;
    layout.rx = p.kernelWidth / 2;
    layout.ry = p.kernelHeight / 2;
    layout.aliased = problem.input == problem.output;
    const int64_t w = p.regionWidth;
    const int64_t h = p.regionHeight;
    int64_t offset = 0;
    for (int plane = 0; plane < 4; ++plane) {
        const int px = plane & 1;
        const int py = plane >> 1;
        Plane& shape = layout.planes[plane];
        shape.width = px == 0 ? (w + 1) / 2 : w / 2;
        shape.height = py == 0 ? (h + 1) / 2 : h / 2;
        const int colourClass = ((p.regionX + px) & 1) + ((p.regionY + py) & 1);
        shape.smoothed = colourClass < p.colourClasses && shape.width > 0 && shape.height > 0;
        shape.offset = offset;
        if (shape.smoothed) offset += shape.width * shape.height;
    }
    for (int py = 0; py < 2; ++py) {
        if (!layout.planes[2 * py].smoothed && !layout.planes[2 * py + 1].smoothed) continue;
        layout.parities[layout.parityCount++] = py;
        layout.smoothedRows += layout.planes[2 * py].height;
    }
    if (layout.parityCount == 0) return layout;
    layout.ringRows = minOf(2 * layout.ry + 2, layout.planes[0].height);
    chooseTiles(layout, team);
    if (options.stripWidth > 0) layout.stripWidth = options.stripWidth;
    if (options.bandHeight > 0) layout.bandHeight = options.bandHeight;
    layout.planeBytes = Chain{p.iterations}.usesPlanes() ? uint64_t(roundUp(offset * 2, 64)) : 0;
    layout.copyBytes = layout.aliased ? uint64_t(roundUp(w * h * 2, 64)) : 0;
    layout.workerBytes = workerBytesFor(layout.ringRows, layout.stripWidth);
    return layout;
}

int resolvedTeam(const Problem& problem, const Options& options)
{
    return options.team > 0 ? options.team : teamFor(problem);
}

// The whole frame, when nothing is smoothed.
void copyFrame(const uint16_t* input, uint16_t* output, int64_t samples)
{
    if (samples <= 0 || input == output) return;
    const int team = parallel::teamFor(samples);
    parallel::forChunks(team, samples, parallel::grainFor(samples, team, kChunksPerThread, 1),
                        [&](int64_t begin, int64_t end, int) {
                            std::memcpy(output + begin, input + begin, std::size_t(end - begin) * 2);
                        });
}

// The rows of one plane in some memory: sample (i, k) at base[k * rowStride + i * step].
struct PlaneRows {
    const uint16_t* base;
    int64_t rowStride;
    int64_t step;
};

// A tile: rows j0 .. j1 - 1 of the two planes of row parity py over plane columns c0 .. c1 - 1.
struct Tile {
    int py;
    int64_t c0;
    int64_t j0;
    int64_t j1;
};

class Blur {
public:
    Blur(const Problem& problem, const Layout& layout, const Options& options, int team, void* scratch)
        : p_(problem.params),
          layout_(layout),
          team_(team),
          rowKernels_(kernelsFor(options.isa)),
          horizontal_(layout.lengthX() > detail::kMaxNarrowWindow ? detail::wideRowKernels() : rowKernels_),
          vertical_(layout.lengthY() > detail::kMaxNarrowWindow ? detail::wideRowKernels() : rowKernels_),
          divisorX_(detail::makeDivisor(layout.lengthX())),
          divisorY_(detail::makeDivisor(layout.lengthY())),
          input_(problem.input),
          output_(problem.output),
          regionOffset_(int64_t{p_.regionY} * p_.width + p_.regionX),
          planes_(reinterpret_cast<uint16_t*>(static_cast<unsigned char*>(scratch))),
          copy_(reinterpret_cast<uint16_t*>(static_cast<unsigned char*>(scratch) + layout.planeBytes)),
          workers_(static_cast<unsigned char*>(scratch) + layout.planeBytes + layout.copyBytes)
    {
        if (layout.aliased) {
            original_ = copy_;
            originalStride_ = p_.regionWidth;
        } else {
            original_ = input_ + regionOffset_;
            originalStride_ = p_.width;
        }
    }

    void runPasses() const
    {
        prepare();
        const Chain chain{p_.iterations};
        for (int32_t it = 0; it < p_.iterations; ++it) iterate(chain.source(it), chain.target(it));
    }

private:
    bool paritySmoothed(int64_t py) const
    {
        return layout_.planes[2 * py].smoothed || layout_.planes[2 * py + 1].smoothed;
    }

    // Frame rows y of [begin, end): outside what the iterations write, from `input`.
    void copyRows(int64_t begin, int64_t end) const
    {
        const int64_t width = p_.width;
        const int64_t x0 = p_.regionX;
        const int64_t x1 = x0 + p_.regionWidth;
        const int64_t y0 = p_.regionY;
        const int64_t y1 = y0 + p_.regionHeight;
        for (int64_t y = begin; y < end; ++y) {
            const uint16_t* in = input_ + y * width;
            uint16_t* out = output_ + y * width;
            if (y < y0 || y >= y1 || !paritySmoothed((y - y0) & 1)) {
                std::memcpy(out, in, std::size_t(width) * 2);
            } else {
                std::memcpy(out, in, std::size_t(x0) * 2);
                std::memcpy(out + x1, in + x1, std::size_t(width - x1) * 2);
            }
        }
    }

    void prepare() const
    {
        if (layout_.aliased) {
            // Nothing to copy into `output`, but the first iteration must not read it.
            const int64_t rows = p_.regionHeight;
            const int64_t columns = p_.regionWidth;
            const int team = parallel::teamFor(rows * columns);
            parallel::forChunks(team, rows, parallel::grainFor(rows, team, kChunksPerThread, 1),
                                [&](int64_t begin, int64_t end, int) {
                                    for (int64_t r = begin; r < end; ++r)
                                        std::memcpy(copy_ + r * columns, input_ + regionOffset_ + r * p_.width,
                                                    std::size_t(columns) * 2);
                                });
            return;
        }
        const int64_t copied = frameLength(p_.width, p_.height) - layout_.smoothedRows * p_.regionWidth;
        if (copied == 0) return;
        const int team = parallel::teamFor(copied);
        parallel::forChunks(team, p_.height, parallel::grainFor(p_.height, team, kChunksPerThread, 1),
                            [this](int64_t begin, int64_t end, int) { copyRows(begin, end); });
    }

    PlaneRows rowsOf(Surface surface, int plane) const
    {
        const Plane& shape = layout_.planes[plane];
        const int64_t px = plane & 1;
        const int64_t py = plane >> 1;
        switch (surface) {
        case Surface::Planes: return {planes_ + shape.offset, shape.width, 1};
        case Surface::Output: return {output_ + regionOffset_ + py * p_.width + px, 2 * int64_t{p_.width}, 2};
        case Surface::Original: break;
        }
        return {original_ + py * originalStride_ + px, 2 * originalStride_, 2};
    }

    // Horizontal means of plane columns c0 .. c0 + n - 1 of one plane row of `count` samples,
    // gathering at most kSegment columns at a time and carrying the running sum across.
    void horizontalRow(const uint16_t* row, int64_t step, int64_t count, int64_t c0, int64_t n, uint16_t* gathered,
                       uint16_t* out) const
    {
        const int64_t rx = layout_.rx;
        if (rx == 0) {
            rowKernels_.gather(row, step, count, c0, n, out);
            return;
        }
        // The window of column c0 - 1; each step adds the sample entering on the right and
        // drops the one leaving on the left.
        uint64_t sum = clampedSum(row, step, count, c0 - 1 - rx, c0 - 1 + rx);
        for (int64_t c = c0; c < c0 + n; c += kSegment) {
            const int64_t m = minOf(kSegment, c0 + n - c);
            const uint16_t* right;
            if (m + 2 * rx + 1 <= gatheredSamples()) {
                rowKernels_.gather(row, step, count, c - rx - 1, m + 2 * rx + 1, gathered);
                right = gathered + 2 * rx + 1;
            } else {
                rowKernels_.gather(row, step, count, c - rx - 1, m, gathered);
                rowKernels_.gather(row, step, count, c + rx, m, gathered + kSegment);
                right = gathered + kSegment;
            }
            sum = horizontal_.slidingMeans(gathered, right, m, sum, divisorX_, out + (c - c0));
        }
    }

    // Slides down one tile: horizontal results into the ring as the window reaches them, one
    // vertical step per row, each row written to `target`.
    void walk(const Tile& t, Surface source, Surface target, const WorkerScratch& s) const
    {
        const int64_t ry = layout_.ry;
        const int64_t height = layout_.planes[2 * t.py].height;
        const int64_t ringRows = layout_.ringRows;
        const int64_t stripWidth = layout_.stripWidth;
        PlaneRows in[2];
        int64_t columns[2];
        bool active[2];
        for (int px = 0; px < 2; ++px) {
            const Plane& plane = layout_.planes[2 * t.py + px];
            in[px] = rowsOf(source, 2 * t.py + px);
            columns[px] = maxOf(0, minOf(t.c0 + stripWidth, plane.width) - t.c0);
            active[px] = plane.smoothed && columns[px] > 0;
        }
        auto slot = [&](int px, int64_t k) { return s.rings[px] + (k % ringRows) * stripWidth; };
        auto computeRow = [&](int64_t k) {
            for (int px = 0; px < 2; ++px)
                if (active[px])
                    horizontalRow(in[px].base + k * in[px].rowStride, in[px].step, layout_.planes[2 * t.py + px].width,
                                  t.c0, columns[px], s.gathered, slot(px, k));
        };

        // The window of row j0 - 1, its rows clamped to the plane.
        const int64_t a = t.j0 - 1 - ry;
        const int64_t b = t.j0 - 1 + ry;
        int64_t newest = clampRow(b, height);  // the highest row the ring holds
        for (int64_t k = clampRow(a, height); k <= newest; ++k) computeRow(k);
        for (int px = 0; px < 2; ++px) {
            if (!active[px]) continue;
            vertical_.clear(s.sums[px], columns[px]);
            for (int64_t k = clampRow(a, height); k <= newest; ++k)
                vertical_.accumulate(s.sums[px], slot(px, k), columns[px], multiplicity(k, a, b, height));
        }

        for (int64_t j = t.j0; j < t.j1; ++j) {
            const int64_t add = minOf(j + ry, height - 1);
            const int64_t sub = maxOf(j - 1 - ry, 0);
            if (add > newest) {
                computeRow(add);
                newest = add;
            }
            for (int px = 0; px < 2; ++px) {
                if (!active[px]) continue;
                const Plane& plane = layout_.planes[2 * t.py + px];
                uint16_t* out = target == Surface::Planes ? planes_ + plane.offset + j * plane.width + t.c0 : s.rows[px];
                vertical_.slide(s.sums[px], slot(px, add), slot(px, sub), columns[px], divisorY_, out);
            }
            if (target == Surface::Output) {
                const int64_t frameRow = t.py + 2 * j;
                rowKernels_.merge(output_ + regionOffset_ + frameRow * p_.width + 2 * t.c0,
                                  original_ + frameRow * originalStride_ + 2 * t.c0, active[0] ? s.rows[0] : nullptr,
                                  columns[0], active[1] ? s.rows[1] : nullptr, columns[1]);
            }
        }
    }

    // One iteration: the tiles of the smoothed parities, parity after parity, the bands of a
    // strip next to each other.
    void iterate(Surface source, Surface target) const
    {
        assert(source != target);
        int64_t counts[2] = {0, 0};
        for (int k = 0; k < layout_.parityCount; ++k) {
            const int py = layout_.parities[k];
            counts[k] = layout_.strips(py) * layout_.bands(py);
        }
        parallel::forEach(team_, counts[0] + counts[1], [&](int64_t item, int worker) {
            assert(worker >= 0 && worker < team_);
            const WorkerScratch s =
                carve(workers_ + uint64_t(worker) * layout_.workerBytes, layout_.ringRows, layout_.stripWidth);
            const int k = item < counts[0] ? 0 : 1;
            const int py = layout_.parities[k];
            const int64_t index = item - (k == 0 ? 0 : counts[0]);
            const int64_t bands = layout_.bands(py);
            const int64_t j0 = (index % bands) * layout_.bandHeight;
            const Tile t{py, (index / bands) * layout_.stripWidth, j0,
                         minOf(j0 + layout_.bandHeight, layout_.planes[2 * py].height)};
            walk(t, source, target, s);
        });
    }

    const Params& p_;
    const Layout& layout_;
    const int team_;
    const RowKernels& rowKernels_;
    const RowKernels& horizontal_;
    const RowKernels& vertical_;
    const Divisor divisorX_;
    const Divisor divisorY_;
    const uint16_t* const input_;
    uint16_t* const output_;
    const int64_t regionOffset_;
    uint16_t* const planes_;
    uint16_t* const copy_;
    unsigned char* const workers_;
    const uint16_t* original_ = nullptr;  // the region's (0, 0) in `input` or its copy
    int64_t originalStride_ = 0;
};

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

// An iteration handles every region sample of the smoothed parities once.
int teamFor(const Problem& problem)
{
    const Params& p = problem.params;
    if (!smoothsAnything(p)) return parallel::teamFor(frameLength(p.width, p.height));
    return parallel::teamFor(int64_t{p.regionWidth} * p.regionHeight);
}

uint64_t scratchBytes(const Problem& problem, const Options& options)
{
    if (!smoothsAnything(problem.params)) return 0;
    const int team = resolvedTeam(problem, options);
    const Layout layout = makeLayout(problem, options, team);
    if (layout.parityCount == 0) return 0;
    return layout.planeBytes + layout.copyBytes + uint64_t(team) * layout.workerBytes;
}

uint64_t scratchBytes(const Problem& problem, int team)
{
    Options options;
    options.team = team;
    return scratchBytes(problem, options);
}

void run(const Problem& problem, const Options& options, void* scratch)
{
    const Params& p = problem.params;
    const int64_t samples = frameLength(p.width, p.height);
    assert(problem.input == problem.output || problem.input + samples <= problem.output ||
           problem.output + samples <= problem.input);
    if (!smoothsAnything(p)) {
        copyFrame(problem.input, problem.output, samples);
        return;
    }
    const int team = resolvedTeam(problem, options);
    const Layout layout = makeLayout(problem, options, team);
    if (layout.parityCount == 0) {
        copyFrame(problem.input, problem.output, samples);
        return;
    }
    Blur(problem, layout, options, team, scratch).runPasses();
}

void run(const Problem& problem, int team, void* scratch)
{
    Options options;
    options.team = team;
    run(problem, options, scratch);
}

bool boxBlur(const Params& params, const uint16_t* input, uint16_t* output, const Options& options)
{
    const Problem problem{input, output, params};
    const uint64_t bytes = scratchBytes(problem, options);
    void* scratch = nullptr;
    if (bytes > 0) {
        if (bytes > SIZE_MAX) return false;
        scratch = ::operator new(std::size_t(bytes), std::align_val_t{64}, std::nothrow);
        if (scratch == nullptr) return false;
    }
    run(problem, options, scratch);
    if (scratch != nullptr) ::operator delete(scratch, std::align_val_t{64});
    return true;
}

}  // namespace lmv::boxblur
