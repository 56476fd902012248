// Bilateral denoise: the fast kernel beside the plain scalar reference, region the whole frame,
// levels 512 / 16383 in every phase, guide equal to the input. Compare the times, or the pixel
// rates (px/s).
//
// BM_BilateralReference: the reference, far slower, on a band of 160 rows of the 6000-wide frame.
// BM_BilateralKernel: a 6000 x 4000 frame on the best tier (or the portable one), the passes as a
// call makes them (spatial kernel, range table, filter), under the names that older builds of the
// library also have.
// BM_BilateralTier/<tier>/<width>x<height>/r:<r>/threads:<n>: the filter pass alone (its kernel
// and range table made beforehand) on each tier this processor runs (portable, avx2, avx512),
// at 3000 x 2000 and 6000 x 4000, r = 2, 4, 8, on one thread and on every processor.
// BM_BilateralCall/<tier>/...: the whole call as the entry point makes it, run() on its scratch.
// BM_BilateralRow/<tier>/r:<r>: one filter row of 3000 pixels, its rows in the cache: the kernel
// itself, without the schedule and the memory around it.
// Run the tiers side by side, e.g. --benchmark_filter='Tier|Call' --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true, and compare the medians.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bilateral/bilateral.hpp"
#include "bilateral/filter_row.hpp"
#include "common/cpu_features.hpp"
#include "common/parallel.hpp"
#include "reference/bilateral_reference.hpp"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kBandRows = 160;
const double kBlack[4] = {512, 512, 512, 512};
const double kWhite[4] = {16383, 16383, 16383, 16383};

// A 14-bit scene of width x height: broad gradients with sensor-like noise.
const std::vector<uint16_t>& frame(int32_t width = kWidth, int32_t height = kHeight)
{
    static std::map<std::pair<int32_t, int32_t>, std::vector<uint16_t>> frames;
    std::vector<uint16_t>& samples = frames[{width, height}];
    if (samples.empty()) {
        std::mt19937 rng(6000);
        std::normal_distribution<double> noise(0.0, 120.0);
        samples.resize(std::size_t(width) * height);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const double v = 600.0 + 14000.0 * (double(x) / width) * (0.3 + 0.7 * double(y) / height) + noise(rng);
                samples[std::size_t(y) * width + x] = static_cast<uint16_t>(v < 0 ? 0 : v > 16383 ? 16383 : v);
            }
    }
    return samples;
}

void setPixelRate(benchmark::State& state, int64_t pixels)
{
    state.counters["px/s"] = benchmark::Counter(double(pixels) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BilateralReference(benchmark::State& state)
{
    const int32_t radius = static_cast<int32_t>(state.range(0));
    const std::vector<uint16_t>& input = frame();
    const uint16_t* band = input.data() + std::size_t(kHeight / 2) * kWidth;
    std::vector<uint16_t> output(std::size_t(kWidth) * kBandRows);
    for (auto _ : state) {
        lmv::reference::bilateralDenoise(band, band, kWidth, kBandRows, 0, 0, kWidth, kBandRows, radius, kBlack, kWhite,
                                         output.data());
        benchmark::DoNotOptimize(output.data());
    }
    setPixelRate(state, int64_t{kWidth} * kBandRows);
}

// Second argument: threads, 0 for all processors. Third: 1 for the portable path.
void BM_BilateralKernel(benchmark::State& state)
{
    namespace bl = lmv::bilateral;
    const int32_t radius = static_cast<int32_t>(state.range(0));
    const int threads = state.range(1) == 0 ? lmv::parallel::processors() : static_cast<int>(state.range(1));
    const lmv::Isa isa = state.range(2) == 1 ? lmv::Isa::Portable : lmv::bestIsa();
    const std::vector<uint16_t>& input = frame();
    std::vector<uint16_t> output(input.size());
    const bl::KernelShape shape = bl::kernelShape(radius, kWidth, kHeight);
    std::vector<double> kernel(std::size_t(shape.entries()));
    std::vector<double> table(bl::kRangeTableEntries);
    const bl::Window window = bl::processingWindow(kWidth, kHeight, 0, 0, kWidth, kHeight);
    for (auto _ : state) {
        bl::computeKernel(radius, shape, kernel.data(), threads);
        const bl::Levels levels = bl::scaleLevels(kBlack, kWhite);
        const bool tabulated = bl::wantsRangeTable(window, radius);
        if (tabulated) bl::computeRangeTable(levels, table.data(), threads);
        const bl::Problem problem{input.data(), input.data(), output.data(), kWidth, kHeight, window, radius,
                                  kernel.data(), shape,        levels,        tabulated ? table.data() : nullptr};
        bl::filterFrame(problem, threads, isa);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["threads"] = threads;
    state.SetLabel(lmv::isaName(isa));
    setPixelRate(state, int64_t{kWidth} * kHeight);
}

// What the filter pass reads besides the frames, made once: the kernel and the range table.
struct Prepared {
    std::vector<double> kernel;
    std::vector<double> table;
    lmv::bilateral::Problem problem;
};

Prepared prepare(const std::vector<uint16_t>& input, uint16_t* output, int32_t width, int32_t height, int32_t radius)
{
    namespace bl = lmv::bilateral;
    Prepared p;
    const bl::KernelShape shape = bl::kernelShape(radius, width, height);
    p.kernel.resize(std::size_t(shape.entries()));
    bl::computeKernel(radius, shape, p.kernel.data(), 1);
    const bl::Levels levels = bl::scaleLevels(kBlack, kWhite);
    p.table.resize(bl::kRangeTableEntries);
    bl::computeRangeTable(levels, p.table.data(), 1);
    p.problem = bl::Problem{input.data(), input.data(), output, width, height,
                            bl::processingWindow(width, height, 0, 0, width, height), radius, p.kernel.data(), shape,
                            levels, p.table.data()};
    return p;
}

// The filter pass of width x height on `isa`, on `threadsAsked` threads (0: every processor).
void filterOnTier(benchmark::State& state, lmv::Isa isa, int32_t width, int32_t height, int32_t radius, int threadsAsked)
{
    const int threads = threadsAsked == 0 ? lmv::parallel::processors() : threadsAsked;
    const std::vector<uint16_t>& input = frame(width, height);
    std::vector<uint16_t> output(input.size());
    const Prepared prepared = prepare(input, output.data(), width, height, radius);
    for (auto _ : state) {
        lmv::bilateral::filterFrame(prepared.problem, threads, isa);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["threads"] = threads;
    setPixelRate(state, int64_t{width} * height);
}

// The whole call of width x height on `isa`: run() on scratch allocated once.
void callOnTier(benchmark::State& state, lmv::Isa isa, int32_t width, int32_t height, int32_t radius, int threadsAsked)
{
    namespace bl = lmv::bilateral;
    const int threads = threadsAsked == 0 ? lmv::parallel::processors() : threadsAsked;
    const std::vector<uint16_t>& input = frame(width, height);
    std::vector<uint16_t> output(input.size());
    const bl::Call call{input.data(), input.data(), output.data(), kBlack, kWhite, width, height, 0, 0, width, height,
                        radius};
    const int team = threads < bl::teamFor(call.geometry()) ? threads : bl::teamFor(call.geometry());
    std::vector<double> scratch(bl::scratchBytes(call, team) / sizeof(double) + 8);
    const uintptr_t at = reinterpret_cast<uintptr_t>(scratch.data());
    void* aligned = scratch.data() + (64 - at % 64) % 64 / sizeof(double);
    for (auto _ : state) {
        bl::run(call, team, aligned, isa);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["threads"] = team;
    setPixelRate(state, int64_t{width} * height);
}

// Interior rows 8 ... 39 of a 3000-wide band in turn, their taps in the cache.
void rowOnTier(benchmark::State& state, lmv::Isa isa, int32_t radius)
{
    const int32_t width = 3000;
    const int32_t height = 48;
    const std::vector<uint16_t>& input = frame(width, height);
    std::vector<uint16_t> output(input.size());
    const Prepared prepared = prepare(input, output.data(), width, height, radius);
    const lmv::bilateral::detail::FilterRowFn filterRow = lmv::bilateral::detail::filterRowFor(isa);
    int64_t y = 0;
    for (auto _ : state) {
        filterRow(prepared.problem, 8 + y++ % 32);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    setPixelRate(state, width);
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
            for (int32_t radius : {2, 4, 8})
                for (int threads : {1, 0}) {
                    const std::string shape = tier + "/" + std::to_string(size.first) + "x" +
                                              std::to_string(size.second) + "/r:" + std::to_string(radius) +
                                              "/threads:" + (threads == 0 ? std::string("all") : std::to_string(threads));
                    benchmark::RegisterBenchmark(("BM_BilateralTier/" + shape).c_str(), filterOnTier, isa, size.first,
                                                 size.second, radius, threads)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                    benchmark::RegisterBenchmark(("BM_BilateralCall/" + shape).c_str(), callOnTier, isa, size.first,
                                                 size.second, radius, threads)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
        for (int32_t radius = 1; radius <= 8; ++radius) {
            const std::string name = "BM_BilateralRow/" + tier + "/r:" + std::to_string(radius);
            benchmark::RegisterBenchmark(name.c_str(), rowOnTier, isa, radius)->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace

BENCHMARK(BM_BilateralReference)->ArgName("r")->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BilateralKernel)
    ->ArgNames({"r", "threads", "portable"})
    ->Args({2, 1, 0})->Args({2, 0, 0})->Args({4, 1, 0})->Args({4, 0, 0})->Args({8, 1, 0})->Args({8, 0, 0})
    ->Args({8, 2, 0})->Args({8, 4, 0})->Args({8, 8, 0})->Args({2, 1, 1})->Args({8, 1, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
