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
// The first iteration reads `input` (or its copy, when `input` is `output`) and writes `output`;
// every later one works on `output` in place. A tile reads rows and columns beyond its own, the
// edges of its neighbours, so an in-place pass holds each tile's own edges back (see HeldBack)
// and a second pass writes them once every tile has read what it needs.
//
// Every sample is an exact integer function of its window, so neither the tiles nor the team
// size nor the vector unit changes any result.
#include "boxblur/box_blur.hpp"

#include <cassert>
#include <cstring>
#include <new>

#include "boxblur/row_kernels.hpp"
#include "common/dispatch.hpp"
#include "common/parallel.hpp"

namespace lmv::boxblur {

const detail::RowKernels& detail::rowKernelsFor(Isa isa)
{
    using Table = const RowKernels& (*)();
    static constexpr KernelTable<Table> kRowKernels{portableRowKernels, LMV_AVX2_KERNEL(avx2RowKernels),
                                                       LMV_AVX512_KERNEL(avx512RowKernels)};
    return kRowKernels.at(isa)();
}

namespace {

using detail::Divisor;
using detail::RowKernels;

constexpr int64_t kRingBytes = 256 * 1024;  // a worker's rings, within its L2 cache
constexpr int64_t kSegment = 4096;          // plane columns a horizontal row gathers at a time
constexpr int64_t kChunksPerThread = 4;     // so that a worker held up elsewhere takes fewer
constexpr int64_t kVectorColumns = 16;      // columns of one step of the vector row kernels
constexpr int64_t kRowSegmentCost = 256;    // what a row of a strip costs beyond its samples (see chooseTiles)

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }
int64_t roundUp(int64_t a, int64_t m) { return ceilDiv(a, m) * m; }
int64_t clampRow(int64_t k, int64_t count) { return k < 0 ? 0 : (k > count - 1 ? count - 1 : k); }
int64_t minOf(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t maxOf(int64_t a, int64_t b) { return a > b ? a : b; }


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
};

// Where an iteration reads its planes: the samples the call started from (`input`, or its copy
// when that is `output`) in the first iteration, `output` itself after it.
enum class Source { Original, Output };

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
    int64_t heldRows = 0;      // at most, per tile (see HeldBack)
    int64_t heldColumns = 0;
    uint64_t heldBytes = 0;    // each part of the scratch block, a multiple of 64
    uint64_t copyBytes = 0;
    uint64_t workerBytes = 0;

    int64_t lengthX() const { return 2 * rx + 1; }
    int64_t lengthY() const { return 2 * ry + 1; }
    int64_t strips(int py) const { return ceilDiv(planes[2 * py].width, stripWidth); }
    int64_t bands(int py) const { return ceilDiv(planes[2 * py].height, bandHeight); }
    int64_t tiles() const
    {
        int64_t count = 0;
        for (int k = 0; k < parityCount; ++k) count += strips(parities[k]) * bands(parities[k]);
        return count;
    }
    // Frame samples of a tile's slot in the held-back buffer: its held rows, whole, and the held
    // columns of the rows between.
    int64_t slotSamples() const { return heldRows * 2 * stripWidth + bandHeight * 2 * heldColumns; }
};

// A tile of an in-place pass: the parts of its rows that other tiles of the pass read. The
// bands above and below reach ry and ry + 1 rows into it (their windows), the strips left and
// right rx + 1 plane columns each (their windows, and on the left one column more: the vector
// gather of a plane loads the frame samples of both planes in pairs, the last pair ending in the
// next column); none on a side where the plane ends. The pass writes these to the tile's slot
// instead of `output`, and the pass after it copies them into `output`.
struct HeldBack {
    int64_t top = 0;     // rows j0 .. j0 + top - 1
    int64_t bottom = 0;  // rows j1 - bottom .. j1 - 1
    int64_t left = 0;    // plane columns c0 .. c0 + left - 1 of the rows between
    int64_t right = 0;   // plane columns c1 - right .. c1 - 1 of the rows between

    bool holdsRow(int64_t row, int64_t j0, int64_t j1) const { return row < j0 + top || row >= j1 - bottom; }
};

// A worker's scratch for one tile, per plane of the row parity: the ring, the column sums
// (64-bit for long windows) and the output row; the gathered input samples of a row; and the
// merged frame row of an in-place pass.
struct WorkerScratch {
    uint16_t* rings[2];
    void* sums[2];
    uint16_t* rows[2];
    uint16_t* gathered;
    uint16_t* merged;
};

int64_t gatheredSamples() { return 2 * kSegment; }

uint64_t workerBytesFor(int64_t ringRows, int64_t stripWidth)
{
    return uint64_t(2 * roundUp(ringRows * stripWidth * 2, 64) + 2 * roundUp(stripWidth * 8, 64) +
                    2 * roundUp(stripWidth * 2, 64) + roundUp(gatheredSamples() * 2, 64) +
                    roundUp(stripWidth * 4, 64));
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
    s.merged = reinterpret_cast<uint16_t*>(take(stripWidth * 4));
    return s;
}

// The tiles of a pass: about kChunksPerThread per thread, as strips s times bands b, with the
// split that costs least. A strip recomputes up to Lx horizontal inputs per row at its edge, a
// band up to Ly horizontal rows above it, and every row of every strip pays kRowSegmentCost: a
// tile walks its rows one frame row apart, so a strip narrower than the frame reads a short run of
// each memory page and the hardware prefetcher starts over on every row. Strips are never so wide
// that their rings leave the cache.
void chooseTiles(Layout& layout, int team)
{
    const int64_t width = layout.planes[0].width;
    const int64_t height = layout.planes[0].height;
    const int64_t widest = maxOf(kVectorColumns, kRingBytes / (4 * layout.ringRows) / kVectorColumns * kVectorColumns);
    const int64_t fewestStrips = ceilDiv(width, widest);
    const int64_t wanted = team <= 1 ? 1 : ceilDiv(int64_t{team} * kChunksPerThread, layout.parityCount);
    const double stripEdge = double(minOf(layout.lengthX(), width)) * double(height);
    const double bandEdge = double(minOf(layout.lengthY(), height)) * double(width);
    const double rowSegments = double(kRowSegmentCost) * double(height);
    int64_t bestStrips = fewestStrips;
    double bestCost = -1;
    for (int64_t strips = fewestStrips; strips <= maxOf(fewestStrips, minOf(wanted, width)); ++strips) {
        const int64_t bands = minOf(height, ceilDiv(wanted, strips));
        const double cost =
            double(strips - 1) * stripEdge + double(bands - 1) * bandEdge + double(strips) * rowSegments;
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
    for (int plane = 0; plane < 4; ++plane) {
        const int px = plane & 1;
        const int py = plane >> 1;
        Plane& shape = layout.planes[plane];
        shape.width = px == 0 ? (w + 1) / 2 : w / 2;
        shape.height = py == 0 ? (h + 1) / 2 : h / 2;
        const int colourClass = ((p.regionX + px) & 1) + ((p.regionY + py) & 1);
        shape.smoothed = colourClass < p.colourClasses && shape.width > 0 && shape.height > 0;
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
    if (p.iterations >= 2) {
        int64_t strips = 0;
        int64_t bands = 0;
        for (int k = 0; k < layout.parityCount; ++k) {
            strips = maxOf(strips, layout.strips(layout.parities[k]));
            bands = maxOf(bands, layout.bands(layout.parities[k]));
        }
        layout.heldRows = bands > 1 ? minOf(layout.bandHeight, 2 * layout.ry + 1) : 0;
        layout.heldColumns = strips > 1 ? minOf(layout.stripWidth, 2 * layout.rx + 2) : 0;
        layout.heldBytes = uint64_t(roundUp(layout.tiles() * layout.slotSamples() * 2, 64));
    }
    layout.copyBytes = layout.aliased ? uint64_t(roundUp(w * h * 2, 64)) : 0;
    layout.workerBytes = workerBytesFor(layout.ringRows, layout.stripWidth);
    return layout;
}

int resolvedTeam(const Problem& problem, const Options& options)
{
    return options.team > 0 ? options.team : teamFor(problem.params);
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
    Blur(const Problem& problem, const Layout& layout, const Options& options, int team, void* scratch, Isa isa)
        : p_(problem.params),
          layout_(layout),
          team_(team),
          rowKernels_(detail::rowKernelsFor(isa)),
          horizontal_(layout.lengthX() > detail::kMaxNarrowWindow ? detail::wideRowKernels() : rowKernels_),
          vertical_(layout.lengthY() > detail::kMaxNarrowWindow ? detail::wideRowKernels() : rowKernels_),
          divisorX_(detail::makeDivisor(layout.lengthX())),
          divisorY_(detail::makeDivisor(layout.lengthY())),
          input_(problem.input),
          output_(problem.output),
          regionOffset_(int64_t{p_.regionY} * p_.width + p_.regionX),
          held_(reinterpret_cast<uint16_t*>(static_cast<unsigned char*>(scratch))),
          copy_(reinterpret_cast<uint16_t*>(static_cast<unsigned char*>(scratch) + layout.heldBytes)),
          workers_(static_cast<unsigned char*>(scratch) + layout.heldBytes + layout.copyBytes),
          footprints_(options.footprints)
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
        observed([this] { prepare(); });
        observed([this] { iterate(Source::Original); });
        for (int32_t it = 1; it < p_.iterations; ++it) {
            observed([this] { iterate(Source::Output); });
            observed([this] { writeHeldBack(); });
        }
    }

private:
    // A pass, told to the footprint log of a test.
    template <typename Pass>
    void observed(Pass&& pass) const
    {
        if (footprints_ != nullptr) footprints_->passBegins();
        pass();
        if (footprints_ != nullptr) footprints_->passEnds();
    }

    void noteRead(int64_t chunk, const uint16_t* from, int64_t count) const
    {
        if (footprints_ != nullptr && count > 0) footprints_->reads(chunk, from, from + count);
    }

    void noteWrite(int64_t chunk, const uint16_t* to, int64_t count) const
    {
        if (footprints_ != nullptr && count > 0) footprints_->writes(chunk, to, to + count);
    }

    // What gather(row, step, count, first, n) may read (see RowKernels::gather).
    void noteGather(int64_t chunk, const uint16_t* row, int64_t step, int64_t count, int64_t first, int64_t n) const
    {
        if (footprints_ == nullptr || n <= 0) return;
        const int64_t a = clampRow(first, count);
        const int64_t b = clampRow(first + n - 1, count);
        const int64_t end = step == 2 ? minOf(b * step + 2, (count - 1) * step + 1) : b * step + 1;
        noteRead(chunk, row + a * step, end - a * step);
    }

    bool paritySmoothed(int64_t py) const
    {
        return layout_.planes[2 * py].smoothed || layout_.planes[2 * py + 1].smoothed;
    }

    // Frame rows y of [begin, end): outside what the iterations write, from `input`.
    void copyRows(int64_t begin, int64_t end) const
    {
        noteRead(begin, input_ + begin * p_.width, (end - begin) * p_.width);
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
                noteWrite(begin, out, width);
            } else {
                std::memcpy(out, in, std::size_t(x0) * 2);
                std::memcpy(out + x1, in + x1, std::size_t(width - x1) * 2);
                noteWrite(begin, out, x0);
                noteWrite(begin, out + x1, width - x1);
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
                                    for (int64_t r = begin; r < end; ++r) {
                                        const uint16_t* from = input_ + regionOffset_ + r * p_.width;
                                        std::memcpy(copy_ + r * columns, from, std::size_t(columns) * 2);
                                        noteRead(begin, from, columns);
                                        noteWrite(begin, copy_ + r * columns, columns);
                                    }
                                });
            return;
        }
        const int64_t copied = frameLength(p_.width, p_.height) - layout_.smoothedRows * p_.regionWidth;
        if (copied == 0) return;
        const int team = parallel::teamFor(copied);
        parallel::forChunks(team, p_.height, parallel::grainFor(p_.height, team, kChunksPerThread, 1),
                            [this](int64_t begin, int64_t end, int) { copyRows(begin, end); });
    }

    PlaneRows rowsOf(Source source, int plane) const
    {
        const int64_t px = plane & 1;
        const int64_t py = plane >> 1;
        if (source == Source::Output) return {output_ + regionOffset_ + py * p_.width + px, 2 * int64_t{p_.width}, 2};
        return {original_ + py * originalStride_ + px, 2 * originalStride_, 2};
    }

    // Horizontal means of plane columns c0 .. c0 + n - 1 of one plane row of `count` samples,
    // gathering at most kSegment columns at a time and carrying the running sum across.
    void horizontalRow(int64_t chunk, const uint16_t* row, int64_t step, int64_t count, int64_t c0, int64_t n,
                       uint16_t* gathered, uint16_t* out) const
    {
        const int64_t rx = layout_.rx;
        if (rx == 0) {
            rowKernels_.gather(row, step, count, c0, n, out);
            noteGather(chunk, row, step, count, c0, n);
            return;
        }
        noteGather(chunk, row, step, count, c0 - 1 - rx, n + 2 * rx + 1);  // the gathers below and clampedSum()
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

    Tile tileAt(int64_t item) const
    {
        const int64_t first = layout_.strips(layout_.parities[0]) * layout_.bands(layout_.parities[0]);
        const int k = item < first ? 0 : 1;
        const int py = layout_.parities[k];
        const int64_t index = item - (k == 0 ? 0 : first);
        const int64_t bands = layout_.bands(py);
        const int64_t j0 = (index % bands) * layout_.bandHeight;
        return {py, (index / bands) * layout_.stripWidth, j0,
                minOf(j0 + layout_.bandHeight, layout_.planes[2 * py].height)};
    }

    int64_t tileEnd(const Tile& t) const { return minOf(t.c0 + layout_.stripWidth, layout_.planes[2 * t.py].width); }

    HeldBack heldBack(const Tile& t) const
    {
        HeldBack h;
        const int64_t rows = t.j1 - t.j0;
        const int64_t columns = tileEnd(t) - t.c0;
        if (t.j0 > 0) h.top = minOf(layout_.ry, rows);
        if (t.j1 < layout_.planes[2 * t.py].height) h.bottom = minOf(layout_.ry + 1, rows - h.top);
        if (t.c0 > 0) h.left = minOf(layout_.rx + 1, columns);
        if (tileEnd(t) < layout_.planes[2 * t.py].width) h.right = minOf(layout_.rx + 1, columns - h.left);
        return h;
    }

    // Where a held-back row of a tile goes in its slot: held rows first, in order, whole;
    // then, per row between, its left and its right held columns.
    struct SlotPlace {
        uint16_t* whole;    // a held row, or null
        uint16_t* columns;  // the held columns of a row between
    };

    SlotPlace slotPlace(uint16_t* slot, const Tile& t, const HeldBack& h, int64_t j) const
    {
        const int64_t heldIndex = j < t.j0 + h.top ? j - t.j0 : j - (t.j1 - h.bottom) + h.top;
        if (h.holdsRow(j, t.j0, t.j1)) return {slot + heldIndex * 2 * layout_.stripWidth, nullptr};
        uint16_t* columns = slot + layout_.heldRows * 2 * layout_.stripWidth;
        return {nullptr, columns + (j - t.j0 - h.top) * 2 * layout_.heldColumns};
    }

    // Frame samples of a merged tile row of `count` samples that its held columns cover: the
    // first `left` and the last `right` (the right plane may have a column fewer).
    struct HeldSamples {
        int64_t left;
        int64_t right;
    };

    HeldSamples heldSamples(const Tile& t, const HeldBack& h, int64_t count) const
    {
        return {minOf(2 * h.left, count), maxOf(0, count - (2 * (tileEnd(t) - t.c0) - 2 * h.right))};
    }

    // A merged frame row segment `row` of `count` samples of tile row j: straight into `output`
    // (to), or, holding back what neighbours still read, into the tile's slot.
    void writeRow(int64_t chunk, const Tile& t, const HeldBack& h, uint16_t* slot, int64_t j, const uint16_t* row,
                  int64_t count, uint16_t* to) const
    {
        const SlotPlace place = slotPlace(slot, t, h, j);
        if (place.whole != nullptr) {
            std::memcpy(place.whole, row, std::size_t(count) * 2);
            noteWrite(chunk, place.whole, count);
            return;
        }
        const HeldSamples held = heldSamples(t, h, count);
        const int64_t left = held.left;
        const int64_t right = held.right;
        std::memcpy(place.columns, row, std::size_t(left) * 2);
        std::memcpy(place.columns + 2 * h.left, row + count - right, std::size_t(right) * 2);
        std::memcpy(to + left, row + left, std::size_t(count - left - right) * 2);
        noteWrite(chunk, place.columns, left);
        noteWrite(chunk, place.columns + 2 * h.left, right);
        noteWrite(chunk, to + left, count - left - right);
    }

    // The second pass of an in-place iteration: every tile's held-back samples into `output`.
    void writeHeldBack() const
    {
        if (layout_.heldRows == 0 && layout_.heldColumns == 0) return;
        parallel::forEach(team_, layout_.tiles(), [&](int64_t item, int) {
            const Tile t = tileAt(item);
            const HeldBack h = heldBack(t);
            uint16_t* slot = held_ + item * layout_.slotSamples();
            const int64_t count = mergedCount(t);
            for (int64_t j = t.j0; j < t.j1; ++j) {
                uint16_t* to = output_ + regionOffset_ + (t.py + 2 * j) * p_.width + 2 * t.c0;
                const SlotPlace place = slotPlace(slot, t, h, j);
                if (place.whole != nullptr) {
                    std::memcpy(to, place.whole, std::size_t(count) * 2);
                    noteRead(item, place.whole, count);
                    noteWrite(item, to, count);
                    continue;
                }
                const HeldSamples held = heldSamples(t, h, count);
                const int64_t left = held.left;
                const int64_t right = held.right;
                std::memcpy(to, place.columns, std::size_t(left) * 2);
                std::memcpy(to + count - right, place.columns + 2 * h.left, std::size_t(right) * 2);
                noteRead(item, place.columns, left);
                noteRead(item, place.columns + 2 * h.left, right);
                noteWrite(item, to, left);
                noteWrite(item, to + count - right, right);
            }
        });
    }

    // Frame samples of a tile's rows: its columns of both planes of the row parity.
    int64_t mergedCount(const Tile& t) const
    {
        int64_t count = 0;
        for (int px = 0; px < 2; ++px)
            count += maxOf(0, minOf(t.c0 + layout_.stripWidth, layout_.planes[2 * t.py + px].width) - t.c0);
        return count;
    }

    // Slides down one tile: horizontal results into the ring as the window reaches them, one
    // vertical step per row, each row merged into `output` (in place: through writeRow()).
    void walk(int64_t item, const Tile& t, Source source, uint16_t* slot, const WorkerScratch& s) const
    {
        const bool inPlace = source == Source::Output;
        const HeldBack held = inPlace ? heldBack(t) : HeldBack{};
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
        auto ringRow = [&](int px, int64_t k) { return s.rings[px] + (k % ringRows) * stripWidth; };
        auto computeRow = [&](int64_t k) {
            for (int px = 0; px < 2; ++px)
                if (active[px])
                    horizontalRow(item, in[px].base + k * in[px].rowStride, in[px].step,
                                  layout_.planes[2 * t.py + px].width, t.c0, columns[px], s.gathered, ringRow(px, k));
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
                vertical_.accumulate(s.sums[px], ringRow(px, k), columns[px], multiplicity(k, a, b, height));
        }

        for (int64_t j = t.j0; j < t.j1; ++j) {
            const int64_t add = minOf(j + ry, height - 1);
            const int64_t sub = maxOf(j - 1 - ry, 0);
            if (add > newest) {
                computeRow(add);
                newest = add;
            }
            for (int px = 0; px < 2; ++px)
                if (active[px])
                    vertical_.slide(s.sums[px], ringRow(px, add), ringRow(px, sub), columns[px], divisorY_, s.rows[px]);
            const int64_t frameRow = t.py + 2 * j;
            uint16_t* to = output_ + regionOffset_ + frameRow * p_.width + 2 * t.c0;
            // A row that holds nothing back goes straight into `output`: no other tile reads it.
            const bool direct = !inPlace || (held.left == 0 && held.right == 0 && !held.holdsRow(j, t.j0, t.j1));
            uint16_t* merged = direct ? to : s.merged;
            const uint16_t* original = original_ + frameRow * originalStride_ + 2 * t.c0;
            rowKernels_.merge(merged, original, active[0] ? s.rows[0] : nullptr, columns[0],
                              active[1] ? s.rows[1] : nullptr, columns[1]);
            if (!active[0] || !active[1]) noteRead(item, original, columns[0] + columns[1]);
            if (direct) {
                noteWrite(item, to, columns[0] + columns[1]);
            } else {
                writeRow(item, t, held, slot, j, merged, columns[0] + columns[1], to);
            }
        }
    }

    // One iteration: the tiles of the smoothed parities, parity after parity, the bands of a
    // strip next to each other.
    void iterate(Source source) const
    {
        parallel::forEach(team_, layout_.tiles(), [&](int64_t item, int worker) {
            assert(worker >= 0 && worker < team_);
            const WorkerScratch s =
                carve(workers_ + uint64_t(worker) * layout_.workerBytes, layout_.ringRows, layout_.stripWidth);
            walk(item, tileAt(item), source, held_ + item * layout_.slotSamples(), s);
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
    uint16_t* const held_;
    uint16_t* const copy_;
    unsigned char* const workers_;
    Footprints* const footprints_;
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
int teamFor(const Params& p)
{
    if (!smoothsAnything(p)) return parallel::teamFor(frameLength(p.width, p.height));
    return parallel::teamFor(int64_t{p.regionWidth} * p.regionHeight);
}

uint64_t scratchBytes(const Problem& problem, const Options& options)
{
    if (!smoothsAnything(problem.params)) return 0;
    const int team = resolvedTeam(problem, options);
    const Layout layout = makeLayout(problem, options, team);
    if (layout.parityCount == 0) return 0;
    return layout.heldBytes + layout.copyBytes + uint64_t(team) * layout.workerBytes;
}

uint64_t scratchBytes(const Problem& problem, int team)
{
    Options options;
    options.team = team;
    return scratchBytes(problem, options);
}

void run(const Problem& problem, const Options& options, void* scratch, Isa isa)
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
    Blur(problem, layout, options, team, scratch, isa).runPasses();
}

void run(const Problem& problem, int team, void* scratch, Isa isa)
{
    Options options;
    options.team = team;
    run(problem, options, scratch, isa);
}

bool boxBlur(const Params& params, const uint16_t* input, uint16_t* output, const Options& options, Isa isa)
{
    const Problem problem{input, output, params};
    const uint64_t bytes = scratchBytes(problem, options);
    void* scratch = nullptr;
    if (bytes > 0) {
        if (bytes > SIZE_MAX) return false;
        scratch = ::operator new(std::size_t(bytes), std::align_val_t{64}, std::nothrow);
        if (scratch == nullptr) return false;
    }
    run(problem, options, scratch, isa);
    if (scratch != nullptr) ::operator delete(scratch, std::align_val_t{64});
    return true;
}

}  // namespace lmv::boxblur
