// What the machine itself gives to the operations that bound the bilateral and the diffusion: a
// fixed amount of each loop shared out evenly among T threads started together, for each T given,
// with the parallel efficiency T1 / (T x TT) against one thread.
//
// Two kinds of loop. Register loops (no memory traffic): vector divisions as four dependent
// chains (bound by the divider's latency) and as sixteen independent ones (bound by its
// throughput, as the kernels' divisions are), multiplications and additions, and the C library's
// scalar `exp`. Kernel rows: the bilateral's filter row and the diffusion's pass row of the
// library itself, on a band of rows that stays in the caches, each thread on rows of its own and
// with no pool, no hand-out and no pass to end: what a perfect schedule of those rows would give.
// The vector loops use AVX2 where the processor has it (as the kernels do), SSE2 otherwise.
//
// A processor's speed may change from moment to moment when the machine is shared (a virtual
// machine whose processors are hardware threads of a host that runs other work): so the rounds
// take turns over every loop and count, and each figure is the lowest of the rounds. Then, on
// Linux, one thread on each processor in turn runs the bilateral's rows: the spread of those
// times is what one processor is worth at different moments and places, and fastest / mean is
// the efficiency that even a perfect schedule reaches against the fastest single processor.
//
// Usage: lmv_machine_scaling [--rounds R] [THREADS ...]
//   (default: 5 rounds; 1, 2, half and all of the processors)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include "bilateral/bilateral.hpp"
#include "bilateral/filter_row.hpp"
#include "common/cpu_features.hpp"
#include "common/parallel.hpp"
#include "diffusion/diffusion.hpp"
#include "diffusion/diffusion_pass.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define LMV_SCALING_X86 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

volatile double gSink;

#if defined(LMV_SCALING_X86)
// Four chains of vector divisions: in flight together, throughput-bound on the divider.
__attribute__((target("avx2"))) double divisionsAvx2(long steps, double seed)
{
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d a = _mm256_set1_pd(1.0 + seed), b = _mm256_set1_pd(2.0 + seed);
    __m256d c = _mm256_set1_pd(3.0 + seed), d = _mm256_set1_pd(4.0 + seed);
    for (long k = 0; k < steps; ++k) {
        a = _mm256_div_pd(one, _mm256_add_pd(a, half));
        b = _mm256_div_pd(one, _mm256_add_pd(b, half));
        c = _mm256_div_pd(one, _mm256_add_pd(c, half));
        d = _mm256_div_pd(one, _mm256_add_pd(d, half));
    }
    double out[4];
    _mm256_storeu_pd(out, _mm256_add_pd(_mm256_add_pd(a, b), _mm256_add_pd(c, d)));
    return out[0];
}

// Ten chains of vector multiplications and additions (no fused multiply-add).
__attribute__((target("avx2"))) double multipliesAvx2(long steps, double seed)
{
    const __m256d m = _mm256_set1_pd(0.9999999);
    const __m256d e = _mm256_set1_pd(1e-9);
    __m256d v[10];
    for (int i = 0; i < 10; ++i) v[i] = _mm256_set1_pd(1.0 + seed + i);
    for (long k = 0; k < steps; ++k)
        for (int i = 0; i < 10; ++i) v[i] = _mm256_add_pd(_mm256_mul_pd(v[i], m), e);
    __m256d sum = v[0];
    for (int i = 1; i < 10; ++i) sum = _mm256_add_pd(sum, v[i]);
    double out[4];
    _mm256_storeu_pd(out, sum);
    return out[0];
}
#endif

double divisionsScalar(long steps, double seed)
{
    double a = 1.0 + seed, b = 2.0 + seed, c = 3.0 + seed, d = 4.0 + seed;
    for (long k = 0; k < steps; ++k) {
        a = 1.0 / (a + 0.5);
        b = 1.0 / (b + 0.5);
        c = 1.0 / (c + 0.5);
        d = 1.0 / (d + 0.5);
    }
    return a + b + c + d;
}

double multipliesScalar(long steps, double seed)
{
    double v[10];
    for (int i = 0; i < 10; ++i) v[i] = 1.0 + seed + i;
    for (long k = 0; k < steps; ++k)
        for (double& x : v) x = x * 0.9999999 + 1e-9;
    double sum = 0;
    for (double x : v) sum += x;
    return sum;
}

double exps(long steps, double seed)
{
    double sum = 0;
    double x = -seed;
    for (long k = 0; k < steps; ++k) {
        sum += std::exp(x);
        x = x * 0.999999 - 1e-7;
    }
    return sum;
}

#if defined(LMV_SCALING_X86)
// Sixteen independent chains of vector divisions: more than the divider can keep in flight, so
// bound by its throughput, as the kernels' divisions (of independent taps) are.
__attribute__((target("avx2"))) double independentDivisionsAvx2(long steps, double seed)
{
    constexpr int kChains = 16;
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d v[kChains];
    for (int i = 0; i < kChains; ++i) v[i] = _mm256_set1_pd(1.0 + seed + i);
    for (long k = 0; k < steps; ++k)
        for (__m256d& x : v) x = _mm256_div_pd(one, _mm256_add_pd(x, half));
    __m256d sum = v[0];
    for (int i = 1; i < kChains; ++i) sum = _mm256_add_pd(sum, v[i]);
    double out[4];
    _mm256_storeu_pd(out, sum);
    return out[0];
}
#endif

// --- kernel rows from the cache -------------------------------------------------------------

// A band of a frame at the width of a preview (3000 samples), as the efficiency benchmark fills
// it: a slow wave with noise, the guide three times the input. Its rows, the range table's part
// that they reach and each thread's own output stay in the caches.
constexpr int32_t kBandWidth = 3000;
constexpr int32_t kBandHeight = 40;
constexpr int kMaxThreads = 1024;

// The levels of the bilateral's rows and calls, as the efficiency benchmark gives them.
const double kBlack[4] = {512, 512, 512, 512};
const double kWhite[4] = {16383, 16383, 16383, 16383};

// A slow wave across each row with noise on top, as the efficiency benchmark fills its frames:
// the samples, the guide three times them, and the samples again as `Level`.
template <typename Level>
void fillWave(int64_t width, int64_t count, unsigned seed, std::vector<uint16_t>& samples,
              std::vector<uint16_t>& guide, std::vector<Level>& levels)
{
    samples.resize(count);
    guide.resize(count);
    levels.resize(count);
    unsigned noise = seed;
    for (int64_t k = 0; k < count; ++k) {
        noise = noise * 1103515245u + 12345u;
        const int value = 4000 + static_cast<int>(3000 * std::sin(double(k % width) * 0.01)) + int(noise >> 16) % 600;
        samples[k] = static_cast<uint16_t>(value);
        guide[k] = static_cast<uint16_t>(value * 3);
        levels[k] = static_cast<Level>(value);
    }
}

struct KernelBand {
    std::vector<uint16_t> samples;
    std::vector<uint16_t> guide;
    std::vector<double> levels;  // the samples as doubles, the source of a diffusion pass
    std::vector<double> kernel2, kernel4;  // the spatial kernels of radius 2 and 4
    std::vector<double> rangeTable;
    lmv::bilateral::Problem bilateral2{}, bilateral4{};
    lmv::bilateral::detail::FilterRowFn filterRow = nullptr;
    lmv::diffusion::detail::Pass diffusion{};
    lmv::diffusion::detail::PassRowFn passRow = nullptr;
    std::vector<std::vector<uint16_t>> filtered;  // per thread: a whole band of output rows
    std::vector<std::vector<double>> diffused;    // per thread: one target row
};

KernelBand gBand;

void prepareKernelBand(int threads)
{
    namespace bl = lmv::bilateral;
    KernelBand& b = gBand;
    const int64_t samples = int64_t{kBandWidth} * kBandHeight;
    fillWave(kBandWidth, samples, 1, b.samples, b.guide, b.levels);
    const bl::Levels levels = bl::scaleLevels(kBlack, kWhite);
    b.rangeTable.resize(bl::kRangeTableEntries);
    bl::computeRangeTable(levels, b.rangeTable.data(), 1);
    const bl::Window window = bl::processingWindow(kBandWidth, kBandHeight, 0, 0, kBandWidth, kBandHeight);
    auto problemOf = [&](int32_t radius, std::vector<double>& kernel) {
        const bl::KernelShape shape = bl::kernelShape(radius, kBandWidth, kBandHeight);
        kernel.resize(shape.entries());
        bl::computeKernel(radius, shape, kernel.data(), 1);
        return bl::Problem{b.samples.data(), b.guide.data(), nullptr, kBandWidth, kBandHeight, window, radius,
                           kernel.data(), shape, levels, b.rangeTable.data()};
    };
    b.bilateral2 = problemOf(2, b.kernel2);
    b.bilateral4 = problemOf(4, b.kernel4);
    b.diffusion = lmv::diffusion::detail::Pass{b.guide.data(), kBandWidth, kBandHeight, 200.0, 800.0, true};
    b.filterRow = lmv::bilateral::detail::filterRowFor(lmv::bestIsa());
    b.passRow = lmv::diffusion::detail::passRowFor(lmv::bestIsa());
    b.filtered.assign(threads, std::vector<uint16_t>(samples));
    b.diffused.assign(threads, std::vector<double>(kBandWidth));
}

// Rows 4 ... 35 of the band in turn, as a call's filter rows of radius 2 or 4, into the thread's
// own output band.
template <int32_t kRadius>
double bilateralRows(long rows, int thread)
{
    lmv::bilateral::Problem problem = kRadius == 2 ? gBand.bilateral2 : gBand.bilateral4;
    problem.output = gBand.filtered[thread].data();
    for (long k = 0; k < rows; ++k) gBand.filterRow(problem, 4 + k % 32);
    return problem.output[kBandWidth * 4];
}

// Rows 2 ... 37 of the band in turn, as a diffusion step's pass rows, into the thread's own row.
double diffusionRows(long rows, int thread)
{
    lmv::diffusion::detail::PassRow row{};
    row.target = gBand.diffused[thread].data();
    for (long k = 0; k < rows; ++k) {
        row.y = 2 + k % 36;
        for (int i = 0; i < 5; ++i) row.source[i] = gBand.levels.data() + (row.y - 2 + i) * kBandWidth;
        gBand.passRow(gBand.diffusion, row, 0, kBandWidth);
    }
    return row.target[kBandWidth / 2];
}

// --- whole calls on the library's pool ------------------------------------------------------

// The methods' own calls at preview size (3000 x 2000, filled as the band), as the entry points
// make them but without Java's arrays: on a team of T, these are what the rows above give once
// the schedule (the pool, the hand-out of rows, the ends of passes, the memory traffic) is added.
constexpr int32_t kFrameWidth = 3000;
constexpr int32_t kFrameHeight = 2000;

struct PreviewFrame {
    std::vector<uint16_t> samples, guide, output;
    std::vector<int32_t> levels, diffused;
    std::vector<double> scratch;  // 8-byte aligned; the calls want 64: see scratchAt()
};

PreviewFrame gFrame;

void preparePreviewFrame()
{
    PreviewFrame& f = gFrame;
    const int64_t samples = int64_t{kFrameWidth} * kFrameHeight;
    fillWave(kFrameWidth, samples, 7, f.samples, f.guide, f.levels);
    f.output.resize(samples);
    f.diffused.resize(samples);
}

void* scratchAt(uint64_t bytes)
{
    const std::size_t doubles = static_cast<std::size_t>(bytes / sizeof(double)) + 16;
    if (gFrame.scratch.size() < doubles) gFrame.scratch.resize(doubles);
    const auto at = reinterpret_cast<std::uintptr_t>(gFrame.scratch.data());
    return reinterpret_cast<void*>((at + 63) & ~std::uintptr_t{63});
}

template <int32_t kRadius>
double bilateralCall(int team)
{
    PreviewFrame& f = gFrame;
    const lmv::bilateral::Call call{f.samples.data(), f.guide.data(), f.output.data(), kBlack, kWhite,
                                    kFrameWidth, kFrameHeight, 0, 0, kFrameWidth, kFrameHeight, kRadius};
    lmv::bilateral::run(call, team, scratchAt(lmv::bilateral::scratchBytes(call, team)));
    return f.output[kFrameWidth * 7 + 11];
}

double diffusionCall(int team)
{
    PreviewFrame& f = gFrame;
    const lmv::diffusion::Problem problem{f.levels.data(), f.guide.data(), f.diffused.data(), kFrameWidth,
                                          kFrameHeight, 5, 200, 800};
    lmv::diffusion::run(problem, team, scratchAt(lmv::diffusion::scratchBytes(problem, team)));
    return f.diffused[kFrameWidth * 7 + 11];
}

// --- timing ---------------------------------------------------------------------------------

// A loop shared out among threads of its own (run), or a whole call on a team of the pool (call).
struct Loop {
    const char* name;
    long steps;
    double (*run)(long steps, int thread);
    double (*call)(int team) = nullptr;
    const char* rows = nullptr;  // for a call: the name of the loop of its own rows
};

template <double (*kLoop)(long, double)>
double registerLoop(long steps, int thread)
{
    return kLoop(steps, thread * 1e-3);
}

// The wall time of `threads` threads started together, each running loop(steps / threads); or of
// `steps` calls on a team of `threads`.
double timed(int threads, const Loop& loop)
{
    if (loop.call != nullptr) {
        gSink = loop.call(threads);  // the pool's workers awake, the scratch in place
        const Clock::time_point start = Clock::now();
        for (long k = 0; k < loop.steps; ++k) gSink = loop.call(threads);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> team;
    for (int t = 0; t < threads; ++t)
        team.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load()) {
            }
            gSink = loop.run(loop.steps / threads, t);
        });
    while (ready.load() < threads) {
    }
    const Clock::time_point start = Clock::now();
    go.store(true);
    for (std::thread& thread : team) thread.join();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void printScaling(const std::vector<Loop>& loops, const std::vector<int>& counts, int rounds)
{
    // lowest[loop][count], over rounds that take turns over every loop and count
    std::vector<std::vector<double>> lowest(loops.size(), std::vector<double>(counts.size(), 1e300));
    for (int round = 0; round < rounds; ++round)
        for (std::size_t l = 0; l < loops.size(); ++l)
            for (std::size_t c = 0; c < counts.size(); ++c)
                lowest[l][c] = std::min(lowest[l][c], timed(counts[c], loops[l]));
    std::printf("| loop |");
    for (int t : counts) std::printf(" %d thread%s |", t, t == 1 ? "" : "s");
    std::printf("\n|---|");
    for (std::size_t k = 0; k < counts.size(); ++k) std::printf("---:|");
    std::printf("\n");
    for (std::size_t l = 0; l < loops.size(); ++l) {
        std::printf("| %s |", loops[l].name);
        const double one = lowest[l][0];
        for (std::size_t c = 0; c < counts.size(); ++c) {
            if (c == 0) std::printf(" %.1f ms |", one);
            else std::printf(" %.1f ms (%.2f) |", lowest[l][c], one / (counts[c] * lowest[l][c]));
        }
        std::printf("\n");
    }
    // What the schedule keeps of what its rows give: a call's efficiency over its rows'.
    std::printf("\n| call: its efficiency / its rows' |");
    for (std::size_t c = 1; c < counts.size(); ++c) std::printf(" %d threads |", counts[c]);
    std::printf("\n|---|");
    for (std::size_t c = 1; c < counts.size(); ++c) std::printf("---:|");
    std::printf("\n");
    auto efficiency = [&](std::size_t l, std::size_t c) { return lowest[l][0] / (counts[c] * lowest[l][c]); };
    for (std::size_t l = 0; l < loops.size(); ++l) {
        if (loops[l].rows == nullptr) continue;
        std::size_t r = 0;
        while (r < loops.size() && std::strcmp(loops[r].name, loops[l].rows) != 0) ++r;
        if (r == loops.size()) continue;
        std::printf("| %s |", loops[l].name);
        for (std::size_t c = 1; c < counts.size(); ++c) std::printf(" %.2f |", efficiency(l, c) / efficiency(r, c));
        std::printf("\n");
    }
}

#if defined(__linux__)
// One thread on each processor of this process in turn, `rounds` times, running the bilateral's
// rows: the fastest, median and slowest time per row over all of them, and fastest / mean.
void printProcessorSpread(int rounds)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    constexpr long kRows = 300;
    std::vector<double> perRow;
    for (int round = 0; round < rounds; ++round)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            std::thread probe([&] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                const Clock::time_point start = Clock::now();
                gSink = bilateralRows<2>(kRows, 0);
                perRow.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kRows);
            });
            probe.join();
        }
    if (perRow.empty()) return;
    std::sort(perRow.begin(), perRow.end());
    double mean = 0;
    for (double t : perRow) mean += t / double(perRow.size());
    std::printf("\nOne thread on each processor in turn, %d rounds: a bilateral row (r = 2) takes %.1f us at the"
                " fastest, %.1f the median, %.1f the slowest; fastest / mean = %.2f\n",
                rounds, perRow.front(), perRow[perRow.size() / 2], perRow.back(), perRow.front() / mean);
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    std::vector<int> counts;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--rounds") == 0 && k + 1 < argc) rounds = std::atoi(argv[++k]);
        else counts.push_back(std::atoi(argv[k]));
    }
    if (counts.empty()) {
        const int n = lmv::parallel::processors();
        for (int t : {1, 2, n / 2, n})
            if (t >= 1 && (counts.empty() || t > counts.back())) counts.push_back(t);
    }
    if (counts.front() != 1) counts.insert(counts.begin(), 1);
    const int most = *std::max_element(counts.begin(), counts.end());
    if (rounds < 1 || most > kMaxThreads) {
        std::fprintf(stderr, "usage: lmv_machine_scaling [--rounds R] [THREADS ...] (1 ... %d threads)\n", kMaxThreads);
        return 2;
    }
    bool avx2 = false;
#if defined(LMV_SCALING_X86)
    avx2 = __builtin_cpu_supports("avx2");
#endif
    std::vector<Loop> loops;
#if defined(LMV_SCALING_X86)
    if (avx2) {
        loops.push_back({"vector divisions, 4 dependent chains (AVX2)", 20000000, registerLoop<divisionsAvx2>});
        loops.push_back({"vector divisions, 16 independent chains (AVX2)", 5000000, registerLoop<independentDivisionsAvx2>});
        loops.push_back({"vector multiplications and additions (AVX2)", 60000000, registerLoop<multipliesAvx2>});
    }
#endif
    if (!avx2) {
        loops.push_back({"divisions", 20000000, registerLoop<divisionsScalar>});
        loops.push_back({"multiplications and additions", 60000000, registerLoop<multipliesScalar>});
    }
    loops.push_back({"exp, the C library's", 20000000, registerLoop<exps>});
    prepareKernelBand(most);
    const char* rows2 = "bilateral filter rows r = 2, from the cache";
    const char* rows4 = "bilateral filter rows r = 4, from the cache";
    const char* passRows = "diffusion pass rows, from the cache";
    loops.push_back({rows2, 6000, bilateralRows<2>});
    loops.push_back({rows4, 3000, bilateralRows<4>});
    loops.push_back({passRows, 6000, diffusionRows});
    preparePreviewFrame();
    loops.push_back({"bilateral call r = 2, 3000 x 2000", 3, nullptr, bilateralCall<2>, rows2});
    loops.push_back({"bilateral call r = 4, 3000 x 2000", 2, nullptr, bilateralCall<4>, rows4});
    loops.push_back({"diffusion call, 5 iterations, 3000 x 2000", 1, nullptr, diffusionCall, passRows});
    printScaling(loops, counts, rounds);
#if defined(__linux__)
    printProcessorSpread(rounds);
#endif
    return 0;
}
