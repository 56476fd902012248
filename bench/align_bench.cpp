// Alignment cost pass on each kernel tier this CPU runs, side by side: frames of 3000 x 2000 and
// 6000 x 4000 samples with the windows the Java call gives them (the frame less the margin of r
// on every side), several radii, one thread and all processors; the plain scalar reference
// beside them on the smaller frame. Run the cases interleaved and repeated, e.g.
//   lmv_bench --benchmark_filter=Align --benchmark_repetitions=5
//             --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// and compare the medians of the tiers case by case (diffs/s: absolute differences per second).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "align/alignment.hpp"
#include "common/parallel.hpp"
#include "reference/align_reference.hpp"

namespace {

struct AlignmentFrames {
    int32_t width;
    int32_t height;
    std::vector<uint16_t> reference;
    std::vector<uint16_t> target;
};

// Random samples, and a target that holds the reference's content moved by (4, 2): a shift the
// search finds, with costs as large as real frames give them elsewhere.
AlignmentFrames makeFrames(int32_t width, int32_t height)
{
    AlignmentFrames f{width, height, {}, {}};
    std::mt19937 rng(static_cast<uint32_t>(width));
    std::uniform_int_distribution<uint32_t> sample(0, 65535);
    f.reference.resize(std::size_t(width) * height);
    for (auto& v : f.reference) v = static_cast<uint16_t>(sample(rng));
    f.target.resize(f.reference.size());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            f.target[std::size_t(y) * width + x] =
                x >= 4 && y >= 2 ? f.reference[std::size_t(y - 2) * width + x - 4] : uint16_t(sample(rng));
    return f;
}

const AlignmentFrames& framesFor(int32_t width)
{
    static const AlignmentFrames small = makeFrames(3000, 2000);
    static const AlignmentFrames large = makeFrames(6000, 4000);
    return width == small.width ? small : large;
}

// The problem of the Java call on frames of f's size: the window is the frame less its margins.
lmv::align::Problem problemFor(const AlignmentFrames& f, int32_t radius)
{
    return {f.reference.data(), f.target.data(), f.width - 2 * radius, f.height - 2 * radius, radius};
}

void setCounters(benchmark::State& state, const lmv::align::Problem& problem)
{
    const double candidates = double(problem.searchRadius + 1) * (problem.searchRadius + 1);
    state.counters["diffs/s"] =
        benchmark::Counter(candidates * problem.windowWidth * problem.windowHeight * double(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_AlignReference(benchmark::State& state)
{
    const lmv::align::Problem p = problemFor(framesFor(static_cast<int32_t>(state.range(0))),
                                             static_cast<int32_t>(state.range(2)));
    for (auto _ : state) {
        auto costs = lmv::reference::alignmentCosts(p.reference, p.target, p.windowWidth, p.windowHeight,
                                                    p.searchRadius);
        benchmark::DoNotOptimize(costs.data());
    }
    setCounters(state, p);
}

// Arguments: frame width (the height is two thirds of it), radius, threads (0: all processors),
// tier (an index into lmv::kAllIsas).
void BM_AlignCostTable(benchmark::State& state)
{
    const lmv::Isa isa = lmv::kAllIsas[state.range(4)];
    if (!lmv::builtWith(isa) || !lmv::cpuSupports(isa)) {
        state.SkipWithError("tier not runnable here");
        return;
    }
    const lmv::align::Problem p = problemFor(framesFor(static_cast<int32_t>(state.range(0))),
                                             static_cast<int32_t>(state.range(2)));
    const int threads = state.range(3) == 0 ? lmv::parallel::processors() : static_cast<int>(state.range(3));
    std::vector<uint64_t> scratch(std::size_t(lmv::align::scratchBytes(p, threads) / 8));
    for (auto _ : state) {
        const uint64_t* costs = lmv::align::computeCostTable(p, threads, scratch.data(), isa);
        benchmark::DoNotOptimize(lmv::align::selectShift(costs, p.searchRadius));
    }
    state.counters["threads"] = threads;
    setCounters(state, p);
}

// The tiers of one case side by side, so that an interleaved run compares them under one load.
void tierCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width", "height", "r", "threads", "tier"});
    const int64_t frames[][2] = {{3000, 2000}, {6000, 4000}};
    for (const auto& frame : frames)
        for (int64_t radius : {2, 8, 16, 32})
            for (int64_t threads : {1, 0})
                for (int64_t tier = 0; tier < 3; ++tier) {
                    // The portable kernel only where it takes less than a few seconds.
                    if (tier == 0 && (frame[0] > 3000 || radius > 16)) continue;
                    b->Args({frame[0], frame[1], radius, threads, tier});
                }
}

}  // namespace

BENCHMARK(BM_AlignReference)->ArgNames({"width", "height", "r"})->Args({3000, 2000, 16})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AlignCostTable)->Apply(tierCases)->Unit(benchmark::kMillisecond)->UseRealTime();
