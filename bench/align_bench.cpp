// Alignment cost pass: the fast kernel beside the plain scalar reference, 2048 x 2048 window.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "align/alignment.hpp"
#include "common/parallel.hpp"
#include "reference/align_reference.hpp"

namespace {

constexpr int32_t kWindow = 2048;

struct AlignmentFrames {
    std::vector<uint16_t> reference;
    std::vector<uint16_t> target;
};

const AlignmentFrames& framesFor(int32_t radius)
{
    static AlignmentFrames frames[2];
    AlignmentFrames& f = frames[radius == 16 ? 0 : 1];
    if (f.reference.empty()) {
        const int32_t side = kWindow + 2 * radius;
        std::mt19937 rng(static_cast<uint32_t>(radius));
        std::uniform_int_distribution<uint32_t> sample(0, 65535);
        f.reference.resize(std::size_t(side) * side);
        for (auto& v : f.reference) v = static_cast<uint16_t>(sample(rng));
        f.target.assign(f.reference.size(), 0);
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x)
                f.target[std::size_t(y) * side + x] =
                    x >= 4 && y >= 2 ? f.reference[std::size_t(y - 2) * side + x - 4] : uint16_t(sample(rng));
    }
    return f;
}

void setCounters(benchmark::State& state, int32_t radius)
{
    const double candidates = double(radius + 1) * (radius + 1);
    state.counters["diffs/s"] = benchmark::Counter(candidates * kWindow * kWindow * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void BM_AlignReference(benchmark::State& state)
{
    const int32_t radius = static_cast<int32_t>(state.range(0));
    const AlignmentFrames& f = framesFor(radius);
    for (auto _ : state) {
        auto costs = lmv::reference::alignmentCosts(f.reference.data(), f.target.data(), kWindow, kWindow, radius);
        benchmark::DoNotOptimize(costs.data());
    }
    setCounters(state, radius);
}

void BM_AlignKernel(benchmark::State& state)
{
    const int32_t radius = static_cast<int32_t>(state.range(0));
    const int threads = state.range(1) == 0 ? lmv::parallel::processors() : static_cast<int>(state.range(1));
    const AlignmentFrames& f = framesFor(radius);
    const lmv::align::Problem problem{f.reference.data(), f.target.data(), kWindow, kWindow, radius};
    std::vector<uint64_t> scratch(std::size_t(lmv::align::scratchBytes(problem, threads) / 8));
    for (auto _ : state) {
        const uint64_t* costs = lmv::align::computeCostTable(problem, threads, scratch.data(), lmv::bestIsa());
        benchmark::DoNotOptimize(lmv::align::selectShift(costs, radius));
    }
    state.counters["threads"] = threads;
    setCounters(state, radius);
}

}  // namespace

BENCHMARK(BM_AlignReference)->ArgName("r")->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
// Second argument: threads, 0 for all processors.
BENCHMARK(BM_AlignKernel)->ArgNames({"r", "threads"})->Args({16, 1})->Args({16, 0})->Args({32, 1})->Args({32, 2})->Args({32, 4})->Args({32, 8})->Args({32, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
