// Diffusion schedule: which passes run, where each keeps its rows, and who computes which pixels
// when. What a diffused pixel is lives in the passes.
//
// The definition copies current into next before every pass and writes the output from the
// last frame in a pass of its own. Here every pass writes all pixels of its rows (interior pixels
// their new or kept value, the ring a copy), so no copy is needed; the first pass reads the input
// samples themselves and the last one writes the rounded, clamped output.
//
// A row of pass k depends only on rows of pass k - 1 at most two rows away, so the passes need
// not hold whole frames: they run together as a wavefront down the frame, each a few rows behind
// the one before, and each keeps only the rows that the next one has still to read (see
// diffusion_schedule.hpp). The working memory is then some rows per pass, whatever the frame's
// height: no fresh pages to fault in for every call, and rows that mostly stay in the caches.
// The steps do not end at barriers: the whole wavefront is one parallel pass of small pieces
// (a few rows of one pass in one step), claimed in order, each waiting only for the pieces of the
// step before that it depends on. So a thread that finishes early goes on with the next step
// instead of waiting for the slowest piece of this one, and the steps can be small enough for the
// rows in flight to stay in the caches whatever the team. Every pixel of every pass is computed
// exactly once, from the same values, so the result is the same whatever the layout, the team or
// the distribution of the work.
#include "diffusion/diffusion.hpp"

#include <atomic>

#include "common/dispatch.hpp"
#include "common/parallel.hpp"
#include "diffusion/diffusion_pass.hpp"
#include "diffusion/diffusion_schedule.hpp"

namespace lmv::diffusion {
namespace {

// Rough units of work per pixel of a pass: eight neighbours, each with a division.
constexpr int64_t kWorkPerPixel = 40;

// Chunks of a step per thread of the team, and the fewest pixels of a chunk.
constexpr int64_t kChunksPerThread = 16;
constexpr int64_t kMinimumChunk = 2048;

// The wavefront: pieces of at least kPiecePixels pixels (some 40 microseconds of work with the
// 256-bit row), about kPiecesPerThread of them per thread in each step, over all its passes, so
// that enough pieces are ready at any time for the team. The rings of all passes together stay
// below kRingBytes where one row a step allows it.
constexpr int64_t kPiecePixels = 8192;
constexpr int64_t kPiecesPerThread = 3;
constexpr int64_t kRingBytes = 24 * 1024 * 1024;

// Pixels of a step per thread when the steps end at barriers (more passes than a wavefront
// tracks), which this amortises: about a millisecond of work a thread.
constexpr int64_t kStepPixelsPerThread = 128 * 1024;

// Parts of the scratch block begin at this alignment.
constexpr int64_t kAlignment = 64;

// One iteration on the very array it also writes would read samples that it has already
// replaced, so a call whose output is its input and that has a single iteration first copies
// the input. With more iterations the input is read only by the first pass and the output
// written only by the last, which trails it by (passes - 1) * lag >= rowsPerStep + 2 rows: a
// row of the output is written only after the first pass has read it for the last time.
bool needsLoad(const Problem& problem)
{
    return diffuses(problem) && problem.iterations == 1 && problem.input == problem.output;
}

int64_t ringStride(const Problem& problem, const detail::Layout& layout)
{
    const int64_t bytes = layout.ringRows * int64_t{problem.width} * int64_t{sizeof(double)};
    return (bytes + kAlignment - 1) / kAlignment * kAlignment;
}

// The rows every pass reads and writes, by pass and row.
class Levels {
public:
    Levels(const Problem& problem, void* scratch, const detail::Layout& layout)
        : problem_(problem), layout_(layout), passes_(detail::passCount(problem)),
          load_(needsLoad(problem)), rings_(static_cast<unsigned char*>(scratch)),
          stride_(ringStride(problem, layout))
    {
        pass_.guide = problem.guide;
        pass_.width = problem.width;
        pass_.height = problem.height;
        pass_.kappaBase = static_cast<double>(problem.kappaBase);
        pass_.kappaRange = static_cast<double>(problem.kappaRange);
        pass_.diffuses = diffuses(problem);
        copy_ = pass_;
        copy_.diffuses = false;
    }

    int64_t passes() const { return passes_; }

    // With a load, pass 0 copies the input and pass 1 diffuses it.
    const detail::Pass& pass(int64_t k) const { return k == 0 && load_ ? copy_ : pass_; }

    // Row y of pass k: it reads rows of pass k - 1 (the input for k = 0) and writes the ring of
    // pass k (the output for the last pass).
    detail::PassRow row(int64_t k, int64_t y) const
    {
        detail::PassRow row{};
        row.y = y;
        for (int64_t dy = -2; dy <= 2; ++dy) {
            const int64_t r = y + dy;
            if (r < 0 || r >= problem_.height) continue;
            if (k == 0) row.sourceSamples[dy + 2] = problem_.input + r * problem_.width;
            else row.source[dy + 2] = ringRow(k - 1, r);
        }
        if (k == passes_ - 1) row.targetSamples = problem_.output + y * problem_.width;
        else row.target = ringRow(k, y);
        return row;
    }

private:
    double* ringRow(int64_t k, int64_t r) const
    {
        unsigned char* ring = rings_ + (k % layout_.rings) * stride_;
        return reinterpret_cast<double*>(ring) + (r % layout_.ringRows) * problem_.width;
    }

    const Problem& problem_;
    detail::Layout layout_;
    int64_t passes_;
    bool load_;
    unsigned char* rings_;
    int64_t stride_;
    detail::Pass pass_{};
    detail::Pass copy_{};
};

// The passes that have rows inside the frame in a step: first ... last (none if first > last).
struct StepPasses {
    int64_t first;
    int64_t last;
};

StepPasses passesOfStep(int64_t step, const detail::Layout& layout, int64_t passes, int64_t height)
{
    // Pass k's rows begin at step * rowsPerStep - k * lag; it has some inside the frame when
    // that lies below height and rowsPerStep rows on lies above 0.
    const int64_t top = step * layout.rowsPerStep;
    const int64_t fromBottom = top - height + 1;  // k * lag >= fromBottom
    int64_t first = fromBottom <= 0 ? 0 : (fromBottom + layout.lag - 1) / layout.lag;
    int64_t last = (top + layout.rowsPerStep - 1) / layout.lag;
    if (last > passes - 1) last = passes - 1;
    return {first, last};
}

constexpr KernelTable<detail::PassRowFn> kPassRows{detail::passRowPortable, LMV_AVX2_KERNEL(detail::passRowAvx2),
                                                   LMV_AVX512_KERNEL(detail::passRowAvx512)};

// The 512-bit row computes a pixel in about half the time of the 256-bit one, so its pieces take
// twice the rows of a step (half as many pieces, the same rows in flight): each is still some 40
// microseconds of work. A piece reads rows + 4 rows of the pass before it for its rows, mostly
// from the caches of the other cores whose threads wrote them; the longer the piece, the fewer
// such rows for each row it writes, and the fewer hand-offs between threads.
int64_t piecesOnTier(int64_t pieces, Isa isa)
{
    return kPassRows.tierAt(isa) == Isa::Avx512 ? (pieces + 1) / 2 : pieces;
}

}  // namespace

namespace detail {

PassRowFn passRowFor(Isa isa) { return kPassRows.at(isa); }

int64_t passCount(const Problem& problem)
{
    if (!diffuses(problem)) return 1;
    return int64_t{problem.iterations} + (needsLoad(problem) ? 1 : 0);
}

Layout pipelinedLayout(const Problem& problem, int64_t rowsPerStep, int64_t pieces)
{
    const int64_t passes = passCount(problem);
    return Layout{rowsPerStep, rowsPerStep + 2, 2 * rowsPerStep + 4, passes - 1,
                  passes <= kMaxWavefrontPasses ? pieces : 0};
}

Layout passByPassLayout(const Problem& problem)
{
    const int64_t passes = passCount(problem);
    const int64_t height = problem.height > 0 ? problem.height : 1;
    return Layout{height, height, height, passes - 1 < 2 ? passes - 1 : 2};
}

// Rows per step: in a wavefront, enough for `pieces` pieces a pass, each of a few rows, with
// pieces enough in a step for every thread; with barriers, enough work for the team between two
// of them. Within the ring budget (at least one row), and never rings that would hold more rows
// than the frames of the pass-by-pass layout, which takes over when not even one row a step fits
// (many passes on a low frame). The tier changes only how the rows of a step are cut into pieces,
// never the rows in flight: every tier needs the same scratch memory.
Layout layoutFor(const Problem& problem, int team, Isa isa)
{
    const int64_t passes = passCount(problem);
    if (passes < 2) return passByPassLayout(problem);
    const int64_t width = problem.width;
    const int64_t threads = team > 1 ? team : 1;
    const int64_t frameRows = passByPassLayout(problem).rings * int64_t{problem.height};
    const int64_t byFrames = (frameRows / (passes - 1) - 4) / 2;
    const bool wavefront = passes <= kMaxWavefrontPasses;
    const int64_t pieces = (kPiecesPerThread * threads + passes - 1) / passes;
    const int64_t byWork = wavefront ? pieces * ((kPiecePixels + width - 1) / width)
                                     : (threads * kStepPixelsPerThread + passes * width - 1) / (passes * width);
    const int64_t byBudget = (kRingBytes / int64_t{sizeof(double)} / width / (passes - 1) - 4) / 2;
    int64_t rows = byWork < byBudget ? byWork : byBudget;
    if (rows < 1) rows = 1;
    if (rows > byFrames) rows = byFrames;
    if (rows < 1) return passByPassLayout(problem);
    return pipelinedLayout(problem, rows, piecesOnTier(pieces < rows ? pieces : rows, isa));
}

uint64_t scratchBytes(const Problem& problem, const Layout& layout)
{
    if (frameSamples(problem) == 0 || layout.rings <= 0) return 0;
    return static_cast<uint64_t>(layout.rings) * static_cast<uint64_t>(ringStride(problem, layout));
}

// A step is one parallel pass over the rows that its passes compute, taken together as one
// range of pixels (pass by pass, row by row), cut into chunks a few dozen per thread that are
// handed out one at a time: a thread that the system holds up takes fewer of them, so that the
// others do not wait for it at the barrier that ends the step. Chunks begin and end anywhere in
// a row; each pixel of a step is written by exactly one thread.
//
// A wavefront (layout.pieces >= 1) is a single parallel pass instead, over every piece of every
// step: piece i of pass k in step s has index (s * passes + k) * pieces + i, and the threads
// claim them in that order, one at a time. Pass k of step s reads rows that step s - 1 (and
// earlier ones) wrote in passes k - 1 (its source) and k (with the source rows of step s - 2), and
// overwrites ring rows that pass k + 1 read in step s - 1; so a piece waits until step s - 1 has
// finished those three passes, counted per pass in pieces. A pass's pieces finish in step order
// (each waits for its own pass of the step before), so "step s - 1 has finished pass j" is "pass
// j has finished s * pieces pieces". Pieces whose rows lie outside the frame compute nothing but
// wait and count like the others. Every piece waits only for pieces of lower index, which their
// threads have claimed: the lowest unfinished piece can always go on.
void diffuse(const Problem& problem, void* scratch, int team, Isa isa, const Layout& layout)
{
    if (frameSamples(problem) == 0) return;
    const PassRowFn passRow = passRowFor(isa);
    const Levels levels(problem, scratch, layout);
    const int64_t passes = levels.passes();
    const int64_t width = problem.width;
    const int64_t height = problem.height;
    const int64_t rows = layout.rowsPerStep;
    const int64_t lastStep = (height - 1 + (passes - 1) * layout.lag) / rows;
    if (layout.pieces >= 1 && passes <= kMaxWavefrontPasses) {
        struct alignas(64) Finished {
            std::atomic<int64_t> pieces{0};
        };
        Finished finished[kMaxWavefrontPasses];
        const int64_t pieces = layout.pieces;
        parallel::forEach(team, (lastStep + 1) * passes * pieces, [&](int64_t item, int) {
            const int64_t piece = item % pieces;
            const int64_t k = item / pieces % passes;
            const int64_t step = item / (pieces * passes);
            if (step > 0) {
                for (int64_t j = k > 0 ? k - 1 : 0; j <= k + 1 && j < passes; ++j)
                    parallel::awaitCount(finished[j].pieces, step * pieces);
            }
            const int64_t top = step * rows - k * layout.lag;
            const int64_t begin = top + piece * rows / pieces;
            const int64_t end = top + (piece + 1) * rows / pieces;
            for (int64_t y = begin > 0 ? begin : 0; y < end && y < height; ++y)
                passRow(levels.pass(k), levels.row(k, y), 0, width);
            finished[k].pieces.fetch_add(1, std::memory_order_release);
        });
        return;
    }
    for (int64_t step = 0; step <= lastStep; ++step) {
        const StepPasses active = passesOfStep(step, layout, passes, height);
        if (active.first > active.last) continue;
        const int64_t top = step * rows;
        const int64_t pixels = (active.last - active.first + 1) * rows * width;
        const int64_t grain = parallel::grainFor(pixels, team, kChunksPerThread, kMinimumChunk);
        parallel::forChunks(team, pixels, grain, [&](int64_t begin, int64_t end, int) {
            for (int64_t i = begin; i < end;) {
                const int64_t item = i / width;
                const int64_t x0 = i - item * width;
                const int64_t x1 = end - item * width < width ? end - item * width : width;
                i = item * width + x1;
                const int64_t k = active.first + item / rows;
                const int64_t y = top - k * layout.lag + item % rows;
                if (y < 0 || y >= height) continue;
                passRow(levels.pass(k), levels.row(k, y), x0, x1);
            }
        });
    }
}

}  // namespace detail

int64_t frameSamples(const Problem& problem)
{
    if (problem.width <= 0 || problem.height <= 0) return 0;
    return int64_t{problem.width} * problem.height;
}

bool diffuses(const Problem& problem)
{
    return problem.iterations > 0 && problem.width >= 3 && problem.height >= 3;
}

int teamFor(int32_t width, int32_t height)
{
    const int64_t samples = width <= 0 || height <= 0 ? 0 : int64_t{width} * height;
    return parallel::teamFor(samples * kWorkPerPixel);
}

uint64_t scratchBytes(const Problem& problem, int team)
{
    return detail::scratchBytes(problem, detail::layoutFor(problem, team, Isa::Portable));
}

void run(const Problem& problem, int team, void* scratch, Isa isa)
{
    detail::diffuse(problem, scratch, team, isa, detail::layoutFor(problem, team, isa));
}

}  // namespace lmv::diffusion
