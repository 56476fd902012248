// Diffusion schedule: which passes run, what each reads and writes, and who computes which
// pixels. What a diffused pixel is lives in the passes.
//
// The definition copies current into next before every pass and writes the output from the
// last frame in a pass of its own. Here every pass writes all pixels of its target (interior
// pixels their new or kept value, the ring a copy), so no copy is needed; the first pass reads
// the input samples themselves and the last one writes the rounded, clamped output. Pass k
// writes working frame k mod 2 (the output, if it is the last), so it replaces the values of
// pass k - 2 and reads those of pass k - 1.
//
// A pass costs 17 divisions a pixel, and streaming its frames through memory keeps up with
// that on every core at once; grouping several passes over bands of rows that stay in the
// cache gains nothing measurable, so the passes run one after another over the whole frame.
#include "diffusion/diffusion.hpp"


#include "common/parallel.hpp"
#include "diffusion/diffusion_pass.hpp"

namespace lmv::diffusion {
namespace {

// Rough units of work per pixel of a pass: eight neighbours, each with a division.
constexpr int64_t kWorkPerPixel = 40;

// Chunks of a pass per thread of the team, and the fewest pixels of a chunk.
constexpr int64_t kChunksPerThread = 16;
constexpr int64_t kMinimumChunk = 2048;

detail::PassSpanFn passSpanFor(Isa isa)
{
#if defined(LMV_HAVE_AVX2)
    if (isa == Isa::Avx2) return detail::passSpanAvx2;
#endif
    (void)isa;
    return detail::passSpanPortable;
}

// One iteration on the very array it also writes would read samples that it has already
// replaced, so a call whose output is its input and that has a single iteration first copies
// the input into a working frame. With more iterations the input is read only by the first
// pass and the output written only by the last.
bool needsLoad(const Problem& problem)
{
    return diffuses(problem) && problem.iterations == 1 && problem.input == problem.output;
}

struct Schedule {
    const Problem& problem;
    double* const* frames;
    bool load;
    int64_t passes;

    // Pass k of the call. Without a load, pass k is iteration k + 1: it reads the input (k = 0)
    // or the frame that pass k - 1 wrote, and writes frame k mod 2, or the output when it is the
    // last. With a load, pass 0 copies the input into frame 0 and pass 1 diffuses it into the
    // output.
    detail::Pass pass(int64_t k) const
    {
        detail::Pass p{};
        p.guide = problem.guide;
        p.width = problem.width;
        p.height = problem.height;
        p.kappaBase = static_cast<double>(problem.kappaBase);
        p.kappaRange = static_cast<double>(problem.kappaRange);
        p.diffuses = diffuses(problem) && !(load && k == 0);
        if (k == 0) p.sourceSamples = problem.input;
        else p.source = frames[(k - 1) & 1];
        if (k == passes - 1) p.targetSamples = problem.output;
        else p.target = frames[k & 1];
        return p;
    }
};

}  // namespace

int64_t frameSamples(const Problem& problem)
{
    if (problem.width <= 0 || problem.height <= 0) return 0;
    return int64_t{problem.width} * problem.height;
}

bool diffuses(const Problem& problem)
{
    return problem.iterations > 0 && problem.width >= 3 && problem.height >= 3;
}

int workingFrames(const Problem& problem)
{
    if (!diffuses(problem)) return 0;
    if (needsLoad(problem)) return 1;
    return problem.iterations >= 3 ? 2 : problem.iterations - 1;
}

void diffuse(const Problem& problem, double* const* frames, int teamSize)
{
    diffuse(problem, frames, teamSize, bestIsa());
}

// A pass is cut into chunks of consecutive pixels, by linear index, a few dozen per thread,
// handed out one at a time: a thread that the system holds up takes fewer of them, so that the
// others do not wait for it at the barrier that ends the pass. Chunks begin and end anywhere in
// a row; each pixel of a pass is written by exactly one thread.
void diffuse(const Problem& problem, double* const* frames, int teamSize, Isa isa)
{
    const int64_t samples = frameSamples(problem);
    if (samples == 0) return;
    const detail::PassSpanFn passSpan = passSpanFor(isa);
    const bool load = needsLoad(problem);
    const int64_t passes = diffuses(problem) ? int64_t{problem.iterations} + (load ? 1 : 0) : 1;
    const Schedule schedule{problem, frames, load, passes};
    const int team = teamSize > 0 ? teamSize : parallel::teamFor(samples * kWorkPerPixel);
    const int64_t chunk = parallel::grainFor(samples, team, kChunksPerThread, kMinimumChunk);
    for (int64_t k = 0; k < passes; ++k) {
        const detail::Pass pass = schedule.pass(k);
        parallel::forChunks(team, samples, chunk,
                            [&](int64_t begin, int64_t end, int) { passSpan(pass, begin, end); });
    }
}

}  // namespace lmv::diffusion
