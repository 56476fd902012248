// Box blur schedule: which pass computes which rows of which plane, where the intermediate
// results live, and which row kernels run. What one row of a pass is lives in the row kernels.
//
// A call runs these passes one after another, each a parallel loop whose chunks the library's
// workers claim as they come free:
//  - Copy: the frame outside what the vertical passes write (rows outside the region, the
//    columns beside it, the region rows of a parity whose planes are both left alone), by frame
//    rows. Nothing to do when input and output are the same memory.
//  - Per iteration, horizontal: the horizontal means of every smoothed plane row, read straight
//    from the frame (every second sample of a frame row: `input` in the first iteration, `output`
//    after it) into the plane buffer. A chunk is a run of region rows, both planes of a row at once.
//  - Per iteration, vertical: the plane buffer's columns, walked from top to bottom with one
//    running sum per column, into `output`, interleaved with the other plane of the same row
//    parity. A chunk is a strip of columns over a band of rows; the strip is narrow enough that
//    the rows of its window stay in the worker's cache.
//
// No pass reads what it writes: the horizontal pass reads the frame and writes the plane buffer,
// the vertical pass reads the plane buffer and writes the frame (the frame samples it reads are
// those of planes left alone, which it writes back unchanged where it read them). That is what
// lets `input` and `output` be the same memory, and it needs nothing else: each pass has ended
// before the next one starts.
//
// Every sample is an exact integer function of its window, so neither the chunks nor the team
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

constexpr int64_t kSegment = 4096;            // plane columns a horizontal row gathers at a time
constexpr int64_t kWindowBytes = 256 * 1024;  // the rows of a strip's window, within a worker's L2
constexpr int64_t kChunksPerThread = 4;       // so that a worker held up elsewhere takes fewer
constexpr int64_t kVectorColumns = 16;        // columns of one step of the vector row kernels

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

// Everything a call derives from its parameters before the first pass; the passes only read it.
struct Layout {
    Plane planes[4];       // index px + 2 py
    int parities[2] = {};  // the row parities py that have a smoothed plane, in ascending order
    int parityCount = 0;
    int64_t rx = 0;
    int64_t ry = 0;
    int64_t smoothedRows = 0;  // region rows of those parities
    int64_t stripWidth = 1;    // plane columns per vertical chunk
    int64_t bandHeight = 1;    // plane rows per vertical chunk
    uint64_t planeBytes = 0;   // the plane buffer, a multiple of 64
    uint64_t workerBytes = 0;  // each worker's scratch, a multiple of 64

    int64_t lengthX() const { return 2 * rx + 1; }
    int64_t lengthY() const { return 2 * ry + 1; }
    int64_t strips(int py) const { return ceilDiv(planes[2 * py].width, stripWidth); }
    int64_t bands(int py) const { return ceilDiv(planes[2 * py].height, bandHeight); }
};

// A worker's scratch: the gathered samples of a horizontal row, or, in the vertical pass, the
// column sums and the output row of each plane of a strip. The passes never overlap, so both
// share one block.
int64_t gatheredBytes() { return 2 * kSegment * 2; }
int64_t sumsBytes(int64_t stripWidth) { return roundUp(stripWidth * 8, 64); }  // 64-bit for long windows
int64_t rowBytes(int64_t stripWidth) { return roundUp(stripWidth * 2, 64); }

// The strip: as wide as keeps the 2 ry + 2 rows of its window, for both planes, within
// kWindowBytes, and narrow enough that every worker gets several strips.
int64_t chooseStripWidth(const Layout& layout, int team)
{
    const int64_t widest = layout.planes[0].width;
    const int64_t windowRows = minOf(2 * layout.ry + 2, layout.planes[0].height);
    int64_t width = kWindowBytes / (4 * windowRows) / kVectorColumns * kVectorColumns;
    if (team > 1) {
        int64_t columns = 0;
        for (int k = 0; k < layout.parityCount; ++k) columns += layout.planes[2 * layout.parities[k]].width;
        width = minOf(width, roundUp(ceilDiv(columns, team * kChunksPerThread), kVectorColumns));
    }
    return maxOf(1, minOf(widest, maxOf(kVectorColumns, width)));
}

// Bands of rows only when there are too few strips to go round, and never so short that
// starting a band's window (2 ry + 1 rows) costs more than a quarter of walking it.
int64_t chooseBandHeight(const Layout& layout, int team)
{
    const int64_t height = layout.planes[0].height;
    int64_t strips = 0;
    for (int k = 0; k < layout.parityCount; ++k) strips += layout.strips(layout.parities[k]);
    const int64_t wanted = int64_t{team} * kChunksPerThread;
    if (team <= 1 || strips >= wanted) return height;
    const int64_t bands = ceilDiv(wanted, strips);
    return maxOf(1, minOf(height, maxOf(ceilDiv(height, bands), 4 * layout.lengthY())));
}

Layout makeLayout(const Params& p, const Options& options, int team)
{
    Layout layout;
    layout.rx = p.kernelWidth / 2;
    layout.ry = p.kernelHeight / 2;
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
    layout.stripWidth = options.stripWidth > 0 ? options.stripWidth : chooseStripWidth(layout, team);
    layout.bandHeight = options.bandHeight > 0 ? options.bandHeight : chooseBandHeight(layout, team);
    layout.planeBytes = uint64_t(roundUp(offset * 2, 64));
    const int64_t vertical = 2 * sumsBytes(layout.stripWidth) + 2 * rowBytes(layout.stripWidth);
    layout.workerBytes = uint64_t(maxOf(gatheredBytes(), vertical));
    return layout;
}

int resolvedTeam(const Params& params, const Options& options)
{
    return options.team > 0 ? options.team : teamFor(params);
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

class Blur {
public:
    Blur(const Params& params, const Layout& layout, const Options& options, int team, const uint16_t* input,
         uint16_t* output, void* scratch)
        : p_(params),
          layout_(layout),
          team_(team),
          rowKernels_(kernelsFor(options.isa)),
          horizontal_(layout.lengthX() > detail::kMaxNarrowWindow ? detail::wideRowKernels() : rowKernels_),
          vertical_(layout.lengthY() > detail::kMaxNarrowWindow ? detail::wideRowKernels() : rowKernels_),
          divisorX_(detail::makeDivisor(layout.lengthX())),
          divisorY_(detail::makeDivisor(layout.lengthY())),
          input_(input),
          output_(output),
          regionOffset_(int64_t{params.regionY} * params.width + params.regionX),
          planes_(static_cast<uint16_t*>(scratch)),
          workers_(static_cast<unsigned char*>(scratch) + layout.planeBytes)
    {
    }

    void runPasses() const
    {
        copyOutside();
        for (int32_t it = 0; it < p_.iterations; ++it) {
            horizontalPass(it == 0 ? input_ : output_);
            verticalPass();
        }
    }

private:
    bool paritySmoothed(int64_t py) const
    {
        return layout_.planes[2 * py].smoothed || layout_.planes[2 * py + 1].smoothed;
    }

    unsigned char* workerScratch(int worker) const
    {
        assert(worker >= 0 && worker < team_);
        return workers_ + uint64_t(worker) * layout_.workerBytes;
    }

    // The frame rows y of [begin, end) outside what the vertical passes write.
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

    void copyOutside() const
    {
        if (input_ == output_) return;
        const int64_t copied = frameLength(p_.width, p_.height) - layout_.smoothedRows * p_.regionWidth;
        if (copied == 0) return;
        const int team = parallel::teamFor(copied);
        parallel::forChunks(team, p_.height, parallel::grainFor(p_.height, team, kChunksPerThread, 1),
                            [this](int64_t begin, int64_t end, int) { copyRows(begin, end); });
    }

    // Horizontal means of one plane row, `count` samples at row[i * step], into `out`,
    // gathering at most kSegment columns at a time and carrying the running sum across.
    void horizontalRow(const uint16_t* row, int64_t step, int64_t count, uint16_t* gathered, uint16_t* out) const
    {
        const int64_t rx = layout_.rx;
        if (rx == 0) {
            rowKernels_.gather(row, step, count, 0, count, out);
            return;
        }
        // The window of column -1; each step adds the sample entering on the right and drops
        // the one leaving on the left.
        uint64_t sum = clampedSum(row, step, count, -1 - rx, rx - 1);
        for (int64_t c = 0; c < count; c += kSegment) {
            const int64_t m = minOf(kSegment, count - c);
            const uint16_t* right;
            if (m + 2 * rx + 1 <= 2 * kSegment) {
                rowKernels_.gather(row, step, count, c - rx - 1, m + 2 * rx + 1, gathered);
                right = gathered + 2 * rx + 1;
            } else {
                rowKernels_.gather(row, step, count, c - rx - 1, m, gathered);
                rowKernels_.gather(row, step, count, c + rx, m, gathered + kSegment);
                right = gathered + kSegment;
            }
            sum = horizontal_.slidingMeans(gathered, right, m, sum, divisorX_, out + c);
        }
    }

    // Items: the plane rows j of the smoothed parities, parity after parity.
    void horizontalPass(const uint16_t* frame) const
    {
        const uint16_t* origin = frame + regionOffset_;
        const int64_t rows = layout_.smoothedRows;
        parallel::forChunks(team_, rows, parallel::grainFor(rows, team_, kChunksPerThread, 1),
                            [&](int64_t begin, int64_t end, int worker) {
                                uint16_t* gathered = reinterpret_cast<uint16_t*>(workerScratch(worker));
                                for (int64_t item = begin; item < end; ++item) {
                                    int64_t j = item;
                                    int k = 0;
                                    if (j >= layout_.planes[2 * layout_.parities[0]].height) {
                                        j -= layout_.planes[2 * layout_.parities[0]].height;
                                        k = 1;
                                    }
                                    const int py = layout_.parities[k];
                                    const uint16_t* frameRow = origin + (py + 2 * j) * int64_t{p_.width};
                                    for (int px = 0; px < 2; ++px) {
                                        const Plane& plane = layout_.planes[2 * py + px];
                                        if (!plane.smoothed) continue;
                                        horizontalRow(frameRow + px, 2, plane.width, gathered,
                                                      planes_ + plane.offset + j * plane.width);
                                    }
                                }
                            });
    }

    // Plane rows j0 .. j1 - 1 over plane columns c0 .. c0 + stripWidth - 1 of the two planes of
    // row parity py, merged into the frame rows of `output`.
    void verticalChunk(int py, int64_t c0, int64_t j0, int64_t j1, int worker) const
    {
        const int64_t ry = layout_.ry;
        const int64_t height = layout_.planes[2 * py].height;
        const int64_t stripWidth = layout_.stripWidth;
        unsigned char* scratch = workerScratch(worker);
        void* sums[2];
        uint16_t* rows[2];
        const uint16_t* source[2] = {nullptr, nullptr};  // horizontal results, column c0 of row 0
        int64_t stride[2] = {0, 0};
        int64_t columns[2];
        bool active[2];
        for (int px = 0; px < 2; ++px) {
            const Plane& plane = layout_.planes[2 * py + px];
            sums[px] = scratch + px * sumsBytes(stripWidth);
            rows[px] = reinterpret_cast<uint16_t*>(scratch + 2 * sumsBytes(stripWidth) + px * rowBytes(stripWidth));
            columns[px] = maxOf(0, minOf(c0 + stripWidth, plane.width) - c0);
            active[px] = plane.smoothed && columns[px] > 0;
            if (!active[px]) continue;
            source[px] = planes_ + plane.offset + c0;
            stride[px] = plane.width;
            // The window of row j0 - 1, its rows clamped to the plane.
            const int64_t a = j0 - 1 - ry;
            const int64_t b = j0 - 1 + ry;
            vertical_.clear(sums[px], columns[px]);
            for (int64_t k = clampRow(a, height), last = clampRow(b, height); k <= last; ++k)
                vertical_.accumulate(sums[px], source[px] + k * stride[px], columns[px], multiplicity(k, a, b, height));
        }
        const int64_t width = p_.width;
        for (int64_t j = j0; j < j1; ++j) {
            const int64_t add = minOf(j + ry, height - 1);
            const int64_t sub = maxOf(j - 1 - ry, 0);
            for (int px = 0; px < 2; ++px)
                if (active[px])
                    vertical_.slide(sums[px], source[px] + add * stride[px], source[px] + sub * stride[px], columns[px],
                                    divisorY_, rows[px]);
            const int64_t frameRow = regionOffset_ + (py + 2 * j) * width + 2 * c0;
            rowKernels_.merge(output_ + frameRow, input_ + frameRow, active[0] ? rows[0] : nullptr, columns[0],
                              active[1] ? rows[1] : nullptr, columns[1]);
        }
    }

    // Items: (strip, band) of the smoothed parities, parity after parity, bands of a strip
    // next to each other.
    void verticalPass() const
    {
        int64_t counts[2] = {0, 0};
        for (int k = 0; k < layout_.parityCount; ++k) {
            const int py = layout_.parities[k];
            counts[k] = layout_.strips(py) * layout_.bands(py);
        }
        parallel::forEach(team_, counts[0] + counts[1], [&](int64_t item, int worker) {
            const int k = item < counts[0] ? 0 : 1;
            const int py = layout_.parities[k];
            const int64_t index = item - (k == 0 ? 0 : counts[0]);
            const int64_t bands = layout_.bands(py);
            const int64_t j0 = (index % bands) * layout_.bandHeight;
            const int64_t j1 = minOf(j0 + layout_.bandHeight, layout_.planes[2 * py].height);
            verticalChunk(py, (index / bands) * layout_.stripWidth, j0, j1, worker);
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
    unsigned char* const workers_;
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

// A horizontal or vertical pass handles every region sample of the smoothed parities once.
int teamFor(const Params& params)
{
    if (!smoothsAnything(params)) return parallel::teamFor(frameLength(params.width, params.height));
    return parallel::teamFor(int64_t{params.regionWidth} * params.regionHeight);
}

uint64_t scratchBytes(const Params& params, const Options& options)
{
    if (!smoothsAnything(params)) return 0;
    const int team = resolvedTeam(params, options);
    const Layout layout = makeLayout(params, options, team);
    if (layout.parityCount == 0) return 0;
    return layout.planeBytes + uint64_t(team) * layout.workerBytes;
}

uint64_t scratchBytes(const Params& params, int team)
{
    Options options;
    options.team = team;
    return scratchBytes(params, options);
}

void run(const Params& params, const uint16_t* input, uint16_t* output, const Options& options, void* scratch)
{
    const int64_t samples = frameLength(params.width, params.height);
    assert(input == output || input + samples <= output || output + samples <= input);
    if (!smoothsAnything(params)) {
        copyFrame(input, output, samples);
        return;
    }
    const int team = resolvedTeam(params, options);
    const Layout layout = makeLayout(params, options, team);
    if (layout.parityCount == 0) {
        copyFrame(input, output, samples);
        return;
    }
    Blur(params, layout, options, team, input, output, scratch).runPasses();
}

void run(const Params& params, const uint16_t* input, uint16_t* output, int team, void* scratch)
{
    Options options;
    options.team = team;
    run(params, input, output, options, scratch);
}

bool boxBlur(const Params& params, const uint16_t* input, uint16_t* output, const Options& options)
{
    const uint64_t bytes = scratchBytes(params, options);
    void* scratch = nullptr;
    if (bytes > 0) {
        if (bytes > SIZE_MAX) return false;
        scratch = ::operator new(std::size_t(bytes), std::align_val_t{64}, std::nothrow);
        if (scratch == nullptr) return false;
    }
    run(params, input, output, options, scratch);
    if (scratch != nullptr) ::operator delete(scratch, std::align_val_t{64});
    return true;
}

}  // namespace lmv::boxblur
