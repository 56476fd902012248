// Anisotropic diffusion: the fast kernel beside the plain scalar reference on a 6000 x 4000
// frame, kappaBase 200, kappaRange 800, guide equal to the input, 1, 5 and 20 iterations. The
// kernel runs the whole call's passes on scratch memory allocated once; the reference runs the
// definition literally (a copy of current before every pass, then the write-back). Compare the
// times, or the pixel rates (px/s: frame pixels times iterations per second).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "common/parallel.hpp"
#include "diffusion/diffusion.hpp"
#include "common/parallel.hpp"
#include "reference/diffusion_reference.hpp"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kKappaBase = 200;
constexpr int32_t kKappaRange = 800;

struct Scene {
    std::vector<int32_t> input;
    std::vector<uint16_t> guide;
};

// A 14-bit scene: broad gradients with sensor-like noise; the guide is the same frame.
const Scene& scene()
{
    static Scene s;
    if (s.input.empty()) {
        std::mt19937 rng(6000);
        std::normal_distribution<double> noise(0.0, 120.0);
        s.input.resize(std::size_t(kWidth) * kHeight);
        s.guide.resize(s.input.size());
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const double v = 600.0 + 14000.0 * (double(x) / kWidth) * (0.3 + 0.7 * double(y) / kHeight) + noise(rng);
                const int32_t sample = static_cast<int32_t>(v < 0 ? 0 : v > 16383 ? 16383 : v);
                s.input[std::size_t(y) * kWidth + x] = sample;
                s.guide[std::size_t(y) * kWidth + x] = static_cast<uint16_t>(sample);
            }
    }
    return s;
}

void setPixelRate(benchmark::State& state, int32_t iterations)
{
    state.counters["px/s"] = benchmark::Counter(double(kWidth) * kHeight * iterations * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

void BM_DiffusionReference(benchmark::State& state)
{
    const int32_t iterations = static_cast<int32_t>(state.range(0));
    const Scene& s = scene();
    std::vector<int32_t> output(s.input.size());
    for (auto _ : state) {
        lmv::reference::anisotropicDiffusion(s.input.data(), s.guide.data(), kWidth, kHeight, iterations, kKappaBase,
                                             kKappaRange, output.data());
        benchmark::DoNotOptimize(output.data());
    }
    setPixelRate(state, iterations);
}

// Second argument: threads, 0 for all processors. Third: 1 for the portable path.
void BM_DiffusionKernel(benchmark::State& state)
{
    namespace df = lmv::diffusion;
    const int32_t iterations = static_cast<int32_t>(state.range(0));
    const int threads = state.range(1) == 0 ? lmv::parallel::processors() : static_cast<int>(state.range(1));
    const lmv::Isa isa = state.range(2) == 1 ? lmv::Isa::Portable : lmv::bestIsa();
    const Scene& s = scene();
    std::vector<int32_t> output(s.input.size());
    const df::Problem problem{s.input.data(), s.guide.data(), output.data(), kWidth, kHeight, iterations, kKappaBase,
                              kKappaRange};
    const uint64_t bytes = df::scratchBytes(problem, threads);
    std::vector<double> scratch(bytes / sizeof(double) + 8);
    for (auto _ : state) {
        df::run(problem, threads, scratch.data(), isa);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["threads"] = threads;
    state.counters["scratch MiB"] = double(bytes) / (1024 * 1024);
    setPixelRate(state, iterations);
}

// Every case is repeated and its fastest run reported, which on a shared machine is the one
// that other work disturbed least.
double fastest(const std::vector<double>& times)
{
    double best = times.empty() ? 0.0 : times.front();
    for (double t : times) best = t < best ? t : best;
    return best;
}

}  // namespace

BENCHMARK(BM_DiffusionReference)->ArgName("iterations")->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)
    ->UseRealTime()->Iterations(1)->Repetitions(2)->ComputeStatistics("min", fastest)->ReportAggregatesOnly(true);
// Second argument: threads, 0 for all processors. Third: 1 for the portable path.
BENCHMARK(BM_DiffusionKernel)->ArgNames({"iterations", "threads", "portable"})
    ->ArgsProduct({{1, 5, 20}, {1, 0}, {0}})->Args({5, 1, 1})->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(5)->ComputeStatistics("min", fastest)->ReportAggregatesOnly(true);
