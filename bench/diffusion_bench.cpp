// Anisotropic diffusion: the fast kernel beside the plain scalar reference, kappaBase 200,
// kappaRange 800, guide equal to the input. The kernel runs the whole call's passes on scratch
// memory allocated once; the reference runs the definition literally (a copy of current before
// every pass, then the write-back). Compare the times, or the pixel rates (px/s: frame pixels
// times iterations per second).
//
// BM_DiffusionKernel: a 6000 x 4000 frame, 1, 5 and 20 iterations, on the best tier (or the
// portable one), under the names that older builds of the library also have.
// BM_DiffusionTier/<tier>/<width>x<height>/...: each tier this processor runs (portable, avx2,
// avx512) at 3000 x 2000 and 6000 x 4000, 5 iterations, on one thread and on every processor.
// BM_DiffusionRow/<tier>/width:<w>: one pass row of doubles into doubles, its rows in the cache:
// the kernel itself, without the schedule and the memory around it.
// Run the tiers side by side, e.g. --benchmark_filter='Tier|Row' --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true, and compare the medians.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/cpu_features.hpp"
#include "common/parallel.hpp"
#include "diffusion/diffusion.hpp"
#include "diffusion/diffusion_pass.hpp"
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

// A 14-bit scene of width x height: broad gradients with sensor-like noise; the guide is the same
// frame.
const Scene& scene(int32_t width = kWidth, int32_t height = kHeight)
{
    static std::map<std::pair<int32_t, int32_t>, Scene> scenes;
    Scene& s = scenes[{width, height}];
    if (s.input.empty()) {
        std::mt19937 rng(6000);
        std::normal_distribution<double> noise(0.0, 120.0);
        s.input.resize(std::size_t(width) * height);
        s.guide.resize(s.input.size());
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const double v = 600.0 + 14000.0 * (double(x) / width) * (0.3 + 0.7 * double(y) / height) + noise(rng);
                const int32_t sample = static_cast<int32_t>(v < 0 ? 0 : v > 16383 ? 16383 : v);
                s.input[std::size_t(y) * width + x] = sample;
                s.guide[std::size_t(y) * width + x] = static_cast<uint16_t>(sample);
            }
    }
    return s;
}

void setPixelRate(benchmark::State& state, int32_t iterations, int32_t width = kWidth, int32_t height = kHeight)
{
    state.counters["px/s"] = benchmark::Counter(double(width) * height * iterations * double(state.iterations()),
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

// The whole call's passes on one tier: width x height, `iterations`, on `threads` threads (0:
// every processor).
void diffusionOnTier(benchmark::State& state, lmv::Isa isa, int32_t width, int32_t height, int32_t iterations,
                     int threadsAsked)
{
    namespace df = lmv::diffusion;
    const int threads = threadsAsked == 0 ? lmv::parallel::processors() : threadsAsked;
    const Scene& s = scene(width, height);
    std::vector<int32_t> output(s.input.size());
    const df::Problem problem{s.input.data(), s.guide.data(), output.data(), width, height, iterations, kKappaBase,
                              kKappaRange};
    const uint64_t bytes = df::scratchBytes(problem, threads);
    std::vector<double> scratch(bytes / sizeof(double) + 8);
    for (auto _ : state) {
        df::run(problem, threads, scratch.data(), isa);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["threads"] = threads;
    state.counters["scratch MiB"] = double(bytes) / (1024 * 1024);
    setPixelRate(state, iterations, width, height);
}

// One interior row of a pass, doubles into doubles, from five source rows of the scene that stay
// in the cache.
void diffusionRowOnTier(benchmark::State& state, lmv::Isa isa, int32_t width)
{
    namespace dd = lmv::diffusion::detail;
    const int32_t height = 8;
    const Scene& s = scene(width, height);
    std::vector<double> source(s.input.begin(), s.input.end());
    std::vector<double> target(static_cast<std::size_t>(width));
    const dd::Pass pass{s.guide.data(), width, height, double(kKappaBase), double(kKappaRange), true};
    dd::PassRow row{};
    row.y = 4;
    for (int dy = -2; dy <= 2; ++dy) row.source[dy + 2] = source.data() + (row.y + dy) * width;
    row.target = target.data();
    const dd::PassRowFn passRow = dd::passRowFor(isa);
    for (auto _ : state) {
        passRow(pass, row, 0, width);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    // The counters of the other kernel benchmarks too, which the CSV format needs in every run.
    state.counters["threads"] = 1;
    state.counters["scratch MiB"] = 0;
    state.counters["px/s"] = benchmark::Counter(double(width) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The tiers that this build has and this processor runs, by their names in the benchmarks.
std::vector<lmv::Isa> runnableTiers()
{
    std::vector<lmv::Isa> tiers;
    for (lmv::Isa isa : lmv::kAllIsas)
        if (lmv::builtWith(isa) && lmv::cpuSupports(isa)) tiers.push_back(isa);
    return tiers;
}

[[maybe_unused]] const bool kTierBenchmarksRegistered = [] {
    for (lmv::Isa isa : runnableTiers()) {
        const std::string tier = lmv::isaName(isa);
        for (const auto& size : {std::pair<int32_t, int32_t>{3000, 2000}, std::pair<int32_t, int32_t>{6000, 4000}})
            for (int threads : {1, 0}) {
                const std::string name = "BM_DiffusionTier/" + tier + "/" + std::to_string(size.first) + "x" +
                                         std::to_string(size.second) + "/iterations:5/threads:" +
                                         (threads == 0 ? std::string("all") : std::to_string(threads));
                benchmark::RegisterBenchmark(name.c_str(), diffusionOnTier, isa, size.first, size.second, 5, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
        for (int32_t width : {3000, 6000}) {
            const std::string name = "BM_DiffusionRow/" + tier + "/width:" + std::to_string(width);
            benchmark::RegisterBenchmark(name.c_str(), diffusionRowOnTier, isa, width)->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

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
