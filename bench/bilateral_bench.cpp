// Bilateral denoise: the fast kernel beside the plain scalar reference on a 6000 x 4000 frame,
// region the whole frame, levels 512 / 16383 in every phase, guide equal to the input. The
// kernel runs on the whole frame, passes as a call makes them (spatial kernel, range table,
// filter); the reference, far slower, runs on a band of the frame's rows with the same width.
// Compare the pixel rates (px/s).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bilateral/bilateral.hpp"
#include "common/parallel.hpp"
#include "reference/bilateral_reference.hpp"

namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kBandRows = 160;
const double kBlack[4] = {512, 512, 512, 512};
const double kWhite[4] = {16383, 16383, 16383, 16383};

// A 14-bit scene: broad gradients with sensor-like noise.
const std::vector<uint16_t>& frame()
{
    static std::vector<uint16_t> samples;
    if (samples.empty()) {
        std::mt19937 rng(6000);
        std::normal_distribution<double> noise(0.0, 120.0);
        samples.resize(std::size_t(kWidth) * kHeight);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const double v = 600.0 + 14000.0 * (double(x) / kWidth) * (0.3 + 0.7 * double(y) / kHeight) + noise(rng);
                samples[std::size_t(y) * kWidth + x] = static_cast<uint16_t>(v < 0 ? 0 : v > 16383 ? 16383 : v);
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

}  // namespace

BENCHMARK(BM_BilateralReference)->ArgName("r")->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BilateralKernel)
    ->ArgNames({"r", "threads", "portable"})
    ->Args({2, 1, 0})->Args({2, 0, 0})->Args({4, 1, 0})->Args({4, 0, 0})->Args({8, 1, 0})->Args({8, 0, 0})
    ->Args({8, 2, 0})->Args({8, 4, 0})->Args({8, 8, 0})->Args({2, 1, 1})->Args({8, 1, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
