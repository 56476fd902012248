// Diffusion schedule: which passes run, where each keeps its rows, and who computes which pixels
// when. What a diffused pixel is lives in the passes.
//
// The definition copies current into next before every pass and writes the output from the
// last frame in a pass of its own. Here every pass writes all pixels of its rows (interior pixels
// their new or kept value, the ring a copy), so no copy is needed; the first pass reads the input
// samples themselves and the last one writes the rounded, clamped output.
//
// A row of pass k depends only on rows of pass k - 1 at most two rows away, so the passes need
// not hold whole frames: they run together as a wavefront down the frame, each some rows behind
// the one before, and each keeps only the rows that the next one has still to read (see
// diffusion_schedule.hpp). The working memory is then a few dozen rows per pass, whatever the
// frame's height, and it stays in the caches instead of being streamed through memory. The whole
// call is one parallel region: threads claim row tasks in one order and wait only for the tasks
// that they depend on, not for every thread at the end of every pass. Every pixel of every pass is
// computed exactly once, from the same values, so the result is the same whatever the layout, the
// team or the distribution of the work.
#include "diffusion/diffusion.hpp"

#include <atomic>
#include <new>
#include <thread>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

#include "common/parallel.hpp"
#include "diffusion/diffusion_pass.hpp"
#include "diffusion/diffusion_schedule.hpp"

namespace lmv::diffusion {
namespace {

// Rough units of work per pixel of a pass: eight neighbours, each with a division.
constexpr int64_t kWorkPerPixel = 40;

// Pass by pass: chunks of a pass per thread of the team, and the fewest pixels of a chunk.
constexpr int64_t kChunksPerThread = 16;
constexpr int64_t kMinimumChunk = 2048;

// Wavefront: the fewest pixels of a task (whole rows), and what the rings of all passes together
// may take before the slack between the passes is cut down. A task that waits spins this many
// times before it yields its processor.
constexpr int64_t kTaskPixels = 4096;
constexpr int64_t kRingBytes = 24 * 1024 * 1024;
constexpr int kSpinsBeforeYield = 256;

// Parts of the scratch block begin at this alignment.
constexpr int64_t kAlignment = 64;

int64_t aligned(int64_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

detail::PassRowFn passRowFor(Isa isa)
{
#if defined(LMV_HAVE_AVX2)
    if (isa == Isa::Avx2 || isa == Isa::Avx512) return detail::passRowAvx2;
#endif
    (void)isa;
    return detail::passRowPortable;
}

// One iteration on the very array it also writes would read samples that it has already
// replaced, so a call whose output is its input and that has a single iteration first copies
// the input. With more iterations the input is read only by the first pass and the output
// written only by the last, which writes a row only once the first pass has read it for the last
// time (see Wavefront).
bool needsLoad(const Problem& problem)
{
    return diffuses(problem) && problem.iterations == 1 && problem.input == problem.output;
}

int64_t ringRows(const Problem& problem, const detail::Layout& layout)
{
    return layout.wavefront ? layout.ringTasks * layout.rowsPerTask : int64_t{problem.height};
}

int64_t ringStride(const Problem& problem, const detail::Layout& layout)
{
    return aligned(ringRows(problem, layout) * int64_t{problem.width} * int64_t{sizeof(double)});
}

int64_t ringsBytes(const Problem& problem, const detail::Layout& layout)
{
    return layout.rings * ringStride(problem, layout);
}

// The rows every pass reads and writes, by pass and row.
class Levels {
public:
    Levels(const Problem& problem, void* scratch, const detail::Layout& layout)
        : problem_(problem), layout_(layout), passes_(detail::passCount(problem)),
          load_(needsLoad(problem)), rings_(static_cast<unsigned char*>(scratch)),
          stride_(ringStride(problem, layout)), ringRows_(ringRows(problem, layout))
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
        return reinterpret_cast<double*>(ring) + (r % ringRows_) * problem_.width;
    }

    const Problem& problem_;
    detail::Layout layout_;
    int64_t passes_;
    bool load_;
    unsigned char* rings_;
    int64_t stride_;
    int64_t ringRows_;
    detail::Pass pass_{};
    detail::Pass copy_{};
};

void pause()
{
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// The wavefront's tasks, their order and what each waits for. Task b of pass k computes rows
// b * rowsPerTask ... of that pass; it is the k-th task of step b + k * lag. Each ring slot of
// each pass has a flag: the last task that finished in it (-1 for none).
//  - Before it starts, a task waits for the task before it in its slot (b - ringTasks), so that
//    the tasks of one slot finish in order and a flag at b or above means that task b is done;
//    for the tasks of pass k - 1 that it reads (b - reach ... b + reach); and, unless it is the
//    last pass, for the tasks of pass k + 1 that read the rows it replaces.
//  - Every task it waits for comes earlier in the order (lag >= reach, ringTasks > reach + lag),
//    and the tasks are claimed in that order, so the earliest unfinished task that a thread holds
//    never waits: the wavefront always moves on, on any number of threads.
//  - The last pass writes a row of the output only after everything it depends on, which takes in
//    every task of the first pass that reads that row of the input: a call whose output is its
//    input reads each input row before it is replaced.
class Wavefront {
public:
    Wavefront(const Levels& levels, const detail::Layout& layout, int64_t height, int64_t width,
              detail::PassRowFn passRow, void* flags)
        : levels_(levels), layout_(layout), height_(height), width_(width), passRow_(passRow),
          tasks_((height + layout.rowsPerTask - 1) / layout.rowsPerTask), reach_(detail::reach(layout.rowsPerTask)),
          flags_(static_cast<std::atomic<int64_t>*>(flags))
    {
        const int64_t passes = levels.passes();
        for (int64_t k = 0; k < passes * layout.ringTasks; ++k) new (&flags_[k]) std::atomic<int64_t>(-1);
        order_ = (tasks_ + layout.lag * (passes - 1)) * passes;
    }

    // Claims tasks until none is left.
    void work()
    {
        const int64_t passes = levels_.passes();
        for (;;) {
            const int64_t t = next_.fetch_add(1, std::memory_order_relaxed);
            if (t >= order_) return;
            const int64_t k = t % passes;
            const int64_t b = t / passes - k * layout_.lag;
            if (b < 0 || b >= tasks_) continue;
            await(k, b - layout_.ringTasks);
            for (int64_t j = -reach_; j <= reach_; ++j) {
                if (k > 0) await(k - 1, b + j);
                if (k < passes - 1) await(k + 1, b - layout_.ringTasks + j);
            }
            run(k, b);
            flag(k, b).store(b, std::memory_order_release);
        }
    }

private:
    std::atomic<int64_t>& flag(int64_t k, int64_t b) const { return flags_[k * layout_.ringTasks + b % layout_.ringTasks]; }

    void await(int64_t k, int64_t b) const
    {
        if (b < 0 || b >= tasks_) return;
        const std::atomic<int64_t>& f = flag(k, b);
        for (int spins = 0; f.load(std::memory_order_acquire) < b; ++spins) {
            if (spins < kSpinsBeforeYield) pause();
            else std::this_thread::yield();
        }
    }

    void run(int64_t k, int64_t b) const
    {
        const int64_t end = (b + 1) * layout_.rowsPerTask < height_ ? (b + 1) * layout_.rowsPerTask : height_;
        for (int64_t y = b * layout_.rowsPerTask; y < end; ++y) passRow_(levels_.pass(k), levels_.row(k, y), 0, width_);
    }

    const Levels& levels_;
    const detail::Layout& layout_;
    int64_t height_;
    int64_t width_;
    detail::PassRowFn passRow_;
    int64_t tasks_;
    int64_t reach_;
    std::atomic<int64_t>* flags_;
    int64_t order_ = 0;
    std::atomic<int64_t> next_{0};
};

}  // namespace

namespace detail {

int64_t passCount(const Problem& problem)
{
    if (!diffuses(problem)) return 1;
    return int64_t{problem.iterations} + (needsLoad(problem) ? 1 : 0);
}

Layout wavefrontLayout(const Problem& problem, int64_t rowsPerTask, int64_t lagSlack, int64_t ringSlack)
{
    const int64_t lag = reach(rowsPerTask) + lagSlack;
    return Layout{true, rowsPerTask, lag, reach(rowsPerTask) + lag + 1 + ringSlack, passCount(problem) - 1};
}

Layout passByPassLayout(const Problem& problem)
{
    const int64_t passes = passCount(problem);
    return Layout{false, 0, 0, 0, passes - 1 < 2 ? passes - 1 : 2};
}

// Rows a task: at least kTaskPixels pixels. Slack: each pass about two tasks per thread behind
// the one before, so that what a task reads is mostly finished by the time it is claimed, and as
// much again in the rings, so that what it replaces has mostly been read; less where the rings
// would take more than kRingBytes. The pass-by-pass layout takes over where even the least
// wavefront would hold more rows than its frames.
Layout layoutFor(const Problem& problem, int team)
{
    const int64_t passes = passCount(problem);
    if (passes < 2) return passByPassLayout(problem);
    const int64_t width = problem.width;
    const int64_t height = problem.height;
    int64_t rows = (kTaskPixels + width - 1) / width;
    if (rows > height) rows = height;
    int64_t slack = (2 * int64_t{team > 1 ? team : 1} + passes - 1) / passes;
    Layout layout = wavefrontLayout(problem, rows, slack, slack);
    while (slack > 0 && ringsBytes(problem, layout) > kRingBytes) {
        --slack;
        layout = wavefrontLayout(problem, rows, slack, slack);
    }
    const int64_t frameRows = passByPassLayout(problem).rings * height;
    if ((passes - 1) * ringRows(problem, layout) > frameRows) return passByPassLayout(problem);
    return layout;
}

uint64_t scratchBytes(const Problem& problem, const Layout& layout)
{
    if (frameSamples(problem) == 0 || layout.rings <= 0) return 0;
    const int64_t flags = layout.wavefront ? aligned(passCount(problem) * layout.ringTasks * 8) : 0;
    return static_cast<uint64_t>(ringsBytes(problem, layout) + flags);
}

// Pass by pass, a pass is cut into chunks of consecutive pixels, by linear index, a few dozen
// per thread, handed out one at a time: a thread that the system holds up takes fewer of them,
// so that the others do not wait for it at the barrier that ends the pass. Chunks begin and end
// anywhere in a row; each pixel of a pass is written by exactly one thread.
void diffuse(const Problem& problem, void* scratch, int team, Isa isa, const Layout& layout)
{
    const int64_t samples = frameSamples(problem);
    if (samples == 0) return;
    const PassRowFn passRow = passRowFor(isa);
    const Levels levels(problem, scratch, layout);
    const int64_t width = problem.width;
    if (layout.wavefront) {
        Wavefront wavefront(levels, layout, problem.height, width, passRow,
                            static_cast<unsigned char*>(scratch) + ringsBytes(problem, layout));
        parallel::forChunks(team, team > 1 ? team : 1, 1, [&](int64_t, int64_t, int) { wavefront.work(); });
        return;
    }
    const int64_t grain = parallel::grainFor(samples, team, kChunksPerThread, kMinimumChunk);
    for (int64_t k = 0; k < levels.passes(); ++k) {
        parallel::forChunks(team, samples, grain, [&](int64_t begin, int64_t end, int) {
            for (int64_t i = begin; i < end;) {
                const int64_t y = i / width;
                const int64_t x0 = i - y * width;
                const int64_t x1 = end - y * width < width ? end - y * width : width;
                i = y * width + x1;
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

int teamFor(const Problem& problem) { return parallel::teamFor(frameSamples(problem) * kWorkPerPixel); }

uint64_t scratchBytes(const Problem& problem, int team)
{
    return detail::scratchBytes(problem, detail::layoutFor(problem, team));
}

void diffuse(const Problem& problem, void* scratch, int team, Isa isa)
{
    detail::diffuse(problem, scratch, team, isa, detail::layoutFor(problem, team));
}

}  // namespace lmv::diffusion
