// What the machine itself gives to the operations that bound the bilateral and the diffusion: a
// fixed amount of each loop shared out evenly among T threads started together, for each T given,
// with the parallel efficiency T1 / (T x TT) against one thread. No memory traffic: every loop
// works in registers. The vector loops use AVX2 where the processor has it (as the kernels do),
// SSE2 otherwise; `exp` is the C library's, scalar, as the kernels call it.
//
// Usage: lmv_machine_scaling [THREADS ...]   (default: 1 2, half and all of the processors)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "common/parallel.hpp"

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

// The median wall time of three runs of `threads` threads, each running loop(steps / threads).
double timed(int threads, long steps, double (*loop)(long, double))
{
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> team;
        for (int t = 0; t < threads; ++t)
            team.emplace_back([&, t] {
                ready.fetch_add(1);
                while (!go.load()) {
                }
                gSink = loop(steps / threads, t * 1e-3);
            });
        while (ready.load() < threads) {
        }
        const Clock::time_point start = Clock::now();
        go.store(true);
        for (std::thread& thread : team) thread.join();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> counts;
    for (int k = 1; k < argc; ++k) counts.push_back(std::atoi(argv[k]));
    if (counts.empty()) {
        const int n = lmv::parallel::processors();
        for (int t : {1, 2, n / 2, n})
            if (t >= 1 && (counts.empty() || t > counts.back())) counts.push_back(t);
    }
    if (counts.front() != 1) counts.insert(counts.begin(), 1);
    bool avx2 = false;
#if defined(LMV_SCALING_X86)
    avx2 = __builtin_cpu_supports("avx2");
#endif
    struct Loop {
        const char* name;
        long steps;
        double (*run)(long, double);
    };
    std::vector<Loop> loops;
#if defined(LMV_SCALING_X86)
    if (avx2) {
        loops.push_back({"vector divisions (AVX2)", 20000000, divisionsAvx2});
        loops.push_back({"vector multiplications and additions (AVX2)", 60000000, multipliesAvx2});
    }
#endif
    if (!avx2) {
        loops.push_back({"divisions", 20000000, divisionsScalar});
        loops.push_back({"multiplications and additions", 60000000, multipliesScalar});
    }
    loops.push_back({"exp, the C library's", 20000000, exps});

    std::printf("| loop |");
    for (int t : counts) std::printf(" %d thread%s |", t, t == 1 ? "" : "s");
    std::printf("\n|---|");
    for (std::size_t k = 0; k < counts.size(); ++k) std::printf("---:|");
    std::printf("\n");
    for (const Loop& loop : loops) {
        std::printf("| %s |", loop.name);
        double one = 0;
        for (int t : counts) {
            const double ms = timed(t, loop.steps, loop.run);
            if (t == 1) one = ms;
            if (t == 1) std::printf(" %.1f ms |", ms);
            else std::printf(" %.1f ms (%.2f) |", ms, one / (t * ms));
        }
        std::printf("\n");
    }
    return 0;
}
