// Box blur: the fast kernel beside the plain scalar reference on a 6000 x 4000 frame, whole
// frame region, colourClasses 3, kernels 5 x 5 and 31 x 31, 1 and 4 iterations. The kernel
// runs as a call does, scratch allocation included.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "boxblur/box_blur.hpp"
#include "common/parallel.hpp"
#include "reference/box_blur_reference.hpp"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

const std::vector<uint16_t>& frame()
{
    static const std::vector<uint16_t> samples = [] {
        std::vector<uint16_t> v(std::size_t(kWidth) * kHeight);
        std::mt19937 rng(2026);
        std::uniform_int_distribution<uint32_t> sample(0, 65535);
        for (auto& s : v) s = static_cast<uint16_t>(sample(rng));
        return v;
    }();
    return samples;
}

lmv::boxblur::Params paramsFor(const benchmark::State& state)
{
    const int32_t kernel = static_cast<int32_t>(state.range(0));
    const int32_t iterations = static_cast<int32_t>(state.range(1));
    return {kWidth, kHeight, kernel, kernel, 0, 0, kWidth, kHeight, 3, iterations};
}

void setCounters(benchmark::State& state, const lmv::boxblur::Params& p)
{
    state.counters["samples/s"] = benchmark::Counter(double(kWidth) * kHeight * p.iterations * double(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

void BM_BoxBlurReference(benchmark::State& state)
{
    const lmv::boxblur::Params p = paramsFor(state);
    std::vector<uint16_t> output(frame().size());
    for (auto _ : state) {
        lmv::reference::boxBlur(frame().data(), output.data(), p.width, p.height, p.kernelWidth, p.kernelHeight,
                                p.regionX, p.regionY, p.regionWidth, p.regionHeight, p.colourClasses, p.iterations);
        benchmark::DoNotOptimize(output.data());
    }
    setCounters(state, p);
}

void kernelBenchmark(benchmark::State& state, lmv::Isa isa)
{
    const lmv::boxblur::Params p = paramsFor(state);
    lmv::boxblur::Options options;
    options.team = state.range(2) == 0 ? lmv::parallel::processors() : static_cast<int>(state.range(2));
    std::vector<uint16_t> output(frame().size());
    for (auto _ : state) {
        if (!lmv::boxblur::boxBlur(p, frame().data(), output.data(), options, isa)) state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["threads"] = options.team;
    setCounters(state, p);
}

void BM_BoxBlurKernel(benchmark::State& state) { kernelBenchmark(state, lmv::bestIsa()); }
void BM_BoxBlurKernelPortable(benchmark::State& state) { kernelBenchmark(state, lmv::Isa::Portable); }

// Arguments: kernel size, iterations[, threads (0: all processors)].
BENCHMARK(BM_BoxBlurReference)
    ->ArgNames({"kernel", "iterations"})
    ->Args({5, 1})->Args({31, 1})->Args({5, 4})->Args({31, 4})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoxBlurKernel)
    ->ArgNames({"kernel", "iterations", "threads"})
    ->Args({5, 1, 1})->Args({31, 1, 1})->Args({5, 4, 1})->Args({31, 4, 1})
    ->Args({5, 1, 0})->Args({31, 1, 0})->Args({5, 4, 0})->Args({31, 4, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoxBlurKernelPortable)
    ->ArgNames({"kernel", "iterations", "threads"})
    ->Args({5, 1, 1})->Args({31, 1, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
