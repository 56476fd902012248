// Box blur: the whole call on each kernel tier this CPU has (portable, avx2, avx512) at
// 3000 x 2000 and 6000 x 4000, on one thread and on all processors, beside the plain scalar
// reference; and each row kernel of each tier's table on its own, on rows in the cache. Whole
// frame region, colourClasses 3, kernels 5 x 5 and 31 x 31, 1 and 4 iterations. A call runs as
// a call does, scratch allocation included.
//
// Compare tiers within one run, interleaved and repeated (on a shared machine):
//   lmv_bench --benchmark_filter=BoxBlur --benchmark_repetitions=5
//             --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "boxblur/box_blur.hpp"
#include "boxblur/row_kernels.hpp"
#include "common/parallel.hpp"
#include "reference/box_blur_reference.hpp"

namespace {

using lmv::Isa;

struct FrameSize {
    int32_t width;
    int32_t height;
};

constexpr FrameSize kSizes[] = {{3000, 2000}, {6000, 4000}};

// Random samples enough for the largest frame; a smaller frame takes the first of them.
const std::vector<uint16_t>& samples()
{
    static const std::vector<uint16_t> v = [] {
        std::vector<uint16_t> s(std::size_t(kSizes[1].width) * kSizes[1].height);
        std::mt19937 rng(2026);
        std::uniform_int_distribution<uint32_t> sample(0, 65535);
        for (auto& x : s) x = static_cast<uint16_t>(sample(rng));
        return s;
    }();
    return v;
}

// Arguments of the whole-call cases: kernel size, iterations, threads (0: all processors), and
// the frame size's index in kSizes.
lmv::boxblur::Params paramsFor(const benchmark::State& state)
{
    const int32_t kernel = static_cast<int32_t>(state.range(0));
    const int32_t iterations = static_cast<int32_t>(state.range(1));
    const FrameSize size = kSizes[state.range(3)];
    return {size.width, size.height, kernel, kernel, 0, 0, size.width, size.height, 3, iterations};
}

void setCounters(benchmark::State& state, const lmv::boxblur::Params& p)
{
    state.counters["samples/s"] = benchmark::Counter(
        double(p.width) * p.height * p.iterations * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BoxBlurReference(benchmark::State& state)
{
    const lmv::boxblur::Params p = paramsFor(state);
    std::vector<uint16_t> output(std::size_t(p.width) * p.height);
    for (auto _ : state) {
        lmv::reference::boxBlur(samples().data(), output.data(), p.width, p.height, p.kernelWidth, p.kernelHeight,
                                p.regionX, p.regionY, p.regionWidth, p.regionHeight, p.colourClasses, p.iterations);
        benchmark::DoNotOptimize(output.data());
    }
    setCounters(state, p);
}

void wholeCall(benchmark::State& state, Isa isa)
{
    if (!lmv::cpuSupports(isa) || !lmv::builtWith(isa)) {
        state.SkipWithError("tier not available on this processor or in this build");
        return;
    }
    const lmv::boxblur::Params p = paramsFor(state);
    lmv::boxblur::Options options;
    options.team = state.range(2) == 0 ? lmv::parallel::processors() : static_cast<int>(state.range(2));
    std::vector<uint16_t> output(std::size_t(p.width) * p.height);
    for (auto _ : state) {
        if (!lmv::boxblur::boxBlur(p, samples().data(), output.data(), options, isa))
            state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["threads"] = options.team;
    setCounters(state, p);
}

void BM_BoxBlurPortable(benchmark::State& state) { wholeCall(state, Isa::Portable); }
void BM_BoxBlurAvx2(benchmark::State& state) { wholeCall(state, Isa::Avx2); }
void BM_BoxBlurAvx512(benchmark::State& state) { wholeCall(state, Isa::Avx512); }

void wholeCallCases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"kernel", "iterations", "threads", "size"});
    for (int64_t size : {0, 1})
        for (int64_t threads : {1, 0})
            for (int64_t kernel : {5, 31})
                for (int64_t iterations : {1, 4}) b->Args({kernel, iterations, threads, size});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_BoxBlurReference)
    ->ArgNames({"kernel", "iterations", "threads", "size"})
    ->Args({5, 1, 1, 0})->Args({31, 1, 1, 0})->Args({5, 4, 1, 0})->Args({31, 4, 1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BoxBlurPortable)->Apply(wholeCallCases);
BENCHMARK(BM_BoxBlurAvx2)->Apply(wholeCallCases);
BENCHMARK(BM_BoxBlurAvx512)->Apply(wholeCallCases);

// Row kernels in the cache: rows of `columns` plane columns (ranges 0), as a tile's rows are
// (a strip of a 3000-sample-wide frame on one thread, and a narrow strip of many threads), on
// the table rowKernelsFor() gives for a tier. A tier without a table of its own runs the one
// below it.
enum class RowKernel { Gather, SlidingMeans, Clear, Accumulate, Slide, Merge };

// A tile's rows and sums start on 64-byte boundaries (the library carves its scratch so), and
// here too: a 64-byte access that splits across cache lines costs more than the kernel.
template <typename T>
class AlignedRow {
public:
    explicit AlignedRow(int64_t count) : storage_(std::size_t(count) + 64 / sizeof(T)) {}
    T* data()
    {
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
        return storage_.data() + (64 - address % 64) % 64 / sizeof(T);
    }

private:
    std::vector<T> storage_;
};

struct RowData {
    explicit RowData(int64_t columns) : frameRow(2 * columns), left(columns), right(columns), out(2 * columns), sums(2 * columns)
    {
        std::mt19937 rng(5);
        std::uniform_int_distribution<uint32_t> sample(0, 65535);
        for (int64_t c = 0; c < 2 * columns; ++c) frameRow.data()[c] = static_cast<uint16_t>(sample(rng));
        for (int64_t c = 0; c < columns; ++c) left.data()[c] = static_cast<uint16_t>(sample(rng));
        for (int64_t c = 0; c < columns; ++c) right.data()[c] = static_cast<uint16_t>(sample(rng));
    }
    AlignedRow<uint16_t> frameRow, left, right, out;
    AlignedRow<uint32_t> sums;
};

void rowKernel(benchmark::State& state, Isa isa, RowKernel kernel)
{
    if (!lmv::cpuSupports(isa) || !lmv::builtWith(isa)) {
        state.SkipWithError("tier not available on this processor or in this build");
        return;
    }
    namespace detail = lmv::boxblur::detail;
    const detail::RowKernels& k = detail::rowKernelsFor(isa);
    const int64_t n = state.range(0);
    const detail::Divisor divisor = detail::makeDivisor(5);
    RowData d(n);
    uint64_t sum = 0;
    for (auto _ : state) {
        switch (kernel) {
        case RowKernel::Gather:  // one plane of a frame row, with a 5-sample window's edges
            k.gather(d.frameRow.data(), 2, n, -3, n + 5, d.out.data());
            break;
        case RowKernel::SlidingMeans:
            sum = k.slidingMeans(d.left.data(), d.right.data(), n, 5 * 65535, divisor, d.out.data());
            break;
        case RowKernel::Clear: k.clear(d.sums.data(), n); break;
        case RowKernel::Accumulate: k.accumulate(d.sums.data(), d.left.data(), n, 1); break;
        case RowKernel::Slide:
            // The same row added and subtracted keeps the sums where they are.
            k.slide(d.sums.data(), d.left.data(), d.left.data(), n, divisor, d.out.data());
            break;
        case RowKernel::Merge: k.merge(d.out.data(), d.frameRow.data(), d.left.data(), n, d.right.data(), n); break;
        }
        benchmark::DoNotOptimize(d.out.data());
        benchmark::DoNotOptimize(d.sums.data());
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
    state.counters["columns/s"] = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}

#define LMV_ROW_KERNEL_BENCHMARKS(Kernel)                                                               \
    void BM_BoxBlurRow##Kernel##Avx2(benchmark::State& state) { rowKernel(state, Isa::Avx2, RowKernel::Kernel); } \
    void BM_BoxBlurRow##Kernel##Avx512(benchmark::State& state)                                         \
    {                                                                                                   \
        rowKernel(state, Isa::Avx512, RowKernel::Kernel);                                               \
    }                                                                                                   \
    BENCHMARK(BM_BoxBlurRow##Kernel##Avx2)->ArgName("columns")->Arg(1500)->Arg(200);                    \
    BENCHMARK(BM_BoxBlurRow##Kernel##Avx512)->ArgName("columns")->Arg(1500)->Arg(200)

LMV_ROW_KERNEL_BENCHMARKS(Gather);
LMV_ROW_KERNEL_BENCHMARKS(SlidingMeans);
LMV_ROW_KERNEL_BENCHMARKS(Clear);
LMV_ROW_KERNEL_BENCHMARKS(Accumulate);
LMV_ROW_KERNEL_BENCHMARKS(Slide);
LMV_ROW_KERNEL_BENCHMARKS(Merge);

}  // namespace
