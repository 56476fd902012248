// Diffusion schedule: which passes run, what each reads and writes, and who computes which
// pixels when. What a diffused pixel is lives in the passes.
//
// The definition copies current into next before every pass and writes the output from the
// last frame in a pass of its own. Here every pass writes all pixels of its target (interior
// pixels their new or kept value, the ring a copy), so no copy is needed; the first pass reads
// the input samples themselves and the last one writes the rounded, clamped output. Pass k
// writes working frame k mod 2 (the output, if it is the last), so it replaces the values of
// pass k - 2 and reads those of pass k - 1.
//
// A pixel of pass k depends only on the pixels of pass k - 1 at most two rows away. So several
// passes can be run together, row by row in a wavefront, while the rows they need are still in
// the cache, instead of streaming both frames through memory once per pass: see runFused().
// Every pixel of every pass is still computed exactly once, from the same values, so the
// result is the same whatever the grouping.
#include "diffusion/diffusion.hpp"

#include <omp.h>

#include "diffusion/diffusion_pass.hpp"

namespace lmv::diffusion {
namespace {

// Below this many samples a call on the default team runs on the calling thread alone: starting
// the team and meeting at a barrier after every pass would cost more than it saves.
constexpr int64_t kParallelSamples = 32 * 1024;

// Unfused passes: chunks of a pass per thread of the team, and the fewest pixels of a chunk.
constexpr int64_t kChunksPerThread = 16;
constexpr int64_t kMinimumChunk = 2048;

// Fused passes: at most this many passes per group, and bands of rows per thread of the team.
// The wavefront of a group of g passes works on about 2g + 3 rows of each working frame at a
// time, which should stay within a thread's share of the caches.
constexpr int64_t kMaxFusedPasses = 8;
constexpr int64_t kBandsPerThread = 4;
constexpr int64_t kWavefrontBytes = 1024 * 1024;

detail::PassSpanFn passSpanFor(Isa isa)
{
#if defined(LMV_HAVE_AVX2)
    if (isa == Isa::Avx2 || isa == Isa::Avx512) return detail::passSpanAvx2;
#endif
    (void)isa;
    return detail::passSpanPortable;
}

// One iteration on the very array it also writes would read samples that it has already
// replaced, so a call whose output is its input and that has a single iteration first copies
// the input into a working frame. With more iterations the input is read only by the first
// pass and the output written only by the last, which never meet on a row (see runFused()).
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

// Passes per fused group: as many as the wavefront's rows allow in kWavefrontBytes, while
// every thread still gets two bands of at least 4g + 4 rows; below 2, the passes run one by one.
int64_t fusedPasses(const Schedule& s, int team)
{
    if (!diffuses(s.problem) || s.passes < 2) return 1;
    const int64_t byWidth = (kWavefrontBytes / (2 * int64_t{sizeof(double)} * s.problem.width) - 3) / 2;
    const int64_t byHeight = (s.problem.height / (2 * int64_t{team}) - 4) / 4;
    int64_t g = kMaxFusedPasses < s.passes ? kMaxFusedPasses : s.passes;
    if (byWidth < g) g = byWidth;
    if (byHeight < g) g = byHeight;
    return g < 2 ? 1 : g;
}

// The rows that one task computes for each pass of a group: rows lo + j * loStep up to
// hi + j * hiStep (exclusive) for the group's pass j = 0, 1, ...
struct Trapezoid {
    int64_t lo;
    int64_t hi;
    int64_t loStep;
    int64_t hiStep;
};

// Runs a trapezoid as a wavefront: row r of pass j at step r + 2j, the passes of a step in
// order. Row r of pass j reads rows r - 2 ... r + 2 of pass j - 1, the last of them written
// earlier in the same step; it replaces row r of pass j - 2, whose last reader, row r + 2 of
// pass j - 1, also came earlier in the step.
void runTrapezoid(const detail::Pass* group, int64_t count, const Trapezoid& t, int64_t width,
                  detail::PassSpanFn passSpan)
{
    bool any = false;
    int64_t first = 0;
    int64_t last = 0;
    for (int64_t j = 0; j < count; ++j) {
        const int64_t lo = t.lo + j * t.loStep;
        const int64_t hi = t.hi + j * t.hiStep;
        if (lo >= hi) continue;
        if (!any || lo + 2 * j < first) first = lo + 2 * j;
        if (!any || hi - 1 + 2 * j > last) last = hi - 1 + 2 * j;
        any = true;
    }
    if (!any) return;
    for (int64_t step = first; step <= last; ++step) {
        for (int64_t j = 0; j < count; ++j) {
            const int64_t r = step - 2 * j;
            if (r < t.lo + j * t.loStep || r >= t.hi + j * t.hiStep) continue;
            passSpan(group[j], r * width, (r + 1) * width);
        }
    }
}

// One group of `count` passes from pass k0 on, in two phases with a barrier between them. The
// frame's rows are cut into bands at rows y_1 < y_2 < ...; a band is at least 4 * count + 4
// rows high.
//  1. Each band computes what needs no row of another band: pass j of band [y_b, y_b+1) covers
//     rows y_b + 2j ... y_b+1 - 2j - 1 (no margin at the top and bottom of the frame), which
//     reads only rows of pass j - 1 that this band computed.
//  2. Each seam y_b fills the rest: pass j covers rows y_b - 2j ... y_b + 2j - 1, which reads
//     rows of pass j - 1 of this seam and of phase 1 on either side.
// The rows that a seam reads of pass j - 1 are not replaced in phase 1, where pass j + 1 keeps
// 2j + 2 rows away from y_b, and the seams lie far enough apart not to touch one another.
void runFused(const Schedule& s, int64_t k0, int64_t count, int64_t bands, detail::PassSpanFn passSpan)
{
    detail::Pass group[kMaxFusedPasses];
    for (int64_t j = 0; j < count; ++j) group[j] = s.pass(k0 + j);
    const int64_t width = s.problem.width;
    const int64_t height = s.problem.height;
#pragma omp for schedule(dynamic, 1)
    for (int64_t b = 0; b < bands; ++b) {
        const Trapezoid band{b * height / bands, (b + 1) * height / bands, b == 0 ? 0 : 2, b == bands - 1 ? 0 : -2};
        runTrapezoid(group, count, band, width, passSpan);
    }
#pragma omp for schedule(dynamic, 1)
    for (int64_t b = 1; b < bands; ++b) {
        const int64_t seam = b * height / bands;
        runTrapezoid(group, count, Trapezoid{seam, seam, -2, 2}, width, passSpan);
    }
}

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

// Unfused, a pass is cut into chunks of consecutive pixels, by linear index, a few dozen per
// thread; fused, a group's phases are cut into bands and seams. Either way the pieces are
// handed out one at a time, so that a thread that the system holds up takes fewer of them and
// the others do not wait for it at the barrier that ends each pass or phase. Each pixel of a
// pass is written by exactly one thread.
void diffuse(const Problem& problem, double* const* frames, int teamSize, Isa isa)
{
    const int64_t samples = frameSamples(problem);
    if (samples == 0) return;
    const detail::PassSpanFn passSpan = passSpanFor(isa);
    const bool load = needsLoad(problem);
    const int64_t passes = diffuses(problem) ? int64_t{problem.iterations} + (load ? 1 : 0) : 1;
    const Schedule schedule{problem, frames, load, passes};
    const int team = teamSize > 0 ? teamSize : samples >= kParallelSamples ? omp_get_max_threads() : 1;

    const int64_t fused = fusedPasses(schedule, team);
    const int64_t maxBands = problem.height / (4 * fused + 4);
    const int64_t bands = maxBands < kBandsPerThread * team ? maxBands : kBandsPerThread * team;
    const int64_t wanted = samples / (int64_t{team} * kChunksPerThread);
    const int64_t chunk = wanted > kMinimumChunk ? wanted : kMinimumChunk;
    const int64_t chunks = (samples + chunk - 1) / chunk;

#pragma omp parallel num_threads(team) if (team > 1)
    for (int64_t k0 = 0; k0 < passes; k0 += fused) {
        const int64_t count = passes - k0 < fused ? passes - k0 : fused;
        if (fused > 1) {
            runFused(schedule, k0, count, bands, passSpan);
            continue;
        }
        const detail::Pass pass = schedule.pass(k0);
#pragma omp for schedule(dynamic, 1)
        for (int64_t c = 0; c < chunks; ++c) {
            const int64_t begin = c * chunk;
            const int64_t end = begin + chunk < samples ? begin + chunk : samples;
            passSpan(pass, begin, end);
        }
    }
}

}  // namespace lmv::diffusion
