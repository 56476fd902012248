// Box blur kernel times for a side-by-side comparison of two builds of the library: a plain
// program (no benchmark library) that compiles against the box blur's header of this tree and of
// earlier ones, whose Options named the team differently, so that bench/box_blur_side_by_side.sh
// can build it against an old tree and run both in turn.
//
// Usage: lmv_box_blur_timing WIDTHxHEIGHT KERNEL ITERATIONS THREADS RUNS [GAP_US]
// Prints the median and the fastest of RUNS calls of boxBlur() (scratch allocation included, as
// a call has it), in milliseconds, after two calls of warm-up: "median fastest".
//
// Each call is timed as the kernel of a call from Java runs: the call begins GAP_US microseconds
// (default 2000) before the kernel, the time HotSpot takes to copy the arrays of a preview, in
// which the calling thread is busy; a library with an Anticipation (LMV_TIMING_ANTICIPATES) wakes
// its workers there, as its entry points do, and one without lets its threads wait as its runtime
// makes them. Only the kernel is timed. With GAP_US 0 the calls follow one another directly.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "boxblur/box_blur.hpp"
#if LMV_TIMING_ANTICIPATES
#include "common/parallel.hpp"
#endif

namespace {

// Options::team in this tree, Options::teamSize in the trees of the OpenMP era.
template <typename O>
auto setTeam(O& options, int team, int) -> decltype(options.team = team, void())
{
    options.team = team;
}
template <typename O>
auto setTeam(O& options, int team, long) -> decltype(options.teamSize = team, void())
{
    options.teamSize = team;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s WIDTHxHEIGHT KERNEL ITERATIONS THREADS RUNS [GAP_US]\n", argv[0]);
        return 2;
    }
    int width = 0;
    int height = 0;
    if (std::sscanf(argv[1], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) return 2;
    const int kernel = std::atoi(argv[2]);
    const int iterations = std::atoi(argv[3]);
    const int threads = std::atoi(argv[4]);
    const int runs = std::max(1, std::atoi(argv[5]));
    const std::chrono::microseconds gap{argc == 7 ? std::max(0, std::atoi(argv[6])) : 2000};

    std::vector<uint16_t> input(std::size_t(width) * height);
    std::mt19937 rng(2026);
    std::uniform_int_distribution<uint32_t> sample(0, 65535);
    for (auto& s : input) s = static_cast<uint16_t>(sample(rng));
    std::vector<uint16_t> output(input.size());

    const lmv::boxblur::Params params{width, height, kernel, kernel, 0, 0, width, height, 3, iterations};
    lmv::boxblur::Options options;
    setTeam(options, threads, 0);
    std::vector<double> times;
    for (int k = 0; k < runs + 2; ++k) {
#if LMV_TIMING_ANTICIPATES
        const lmv::parallel::Anticipation anticipation(threads);
#endif
        const auto called = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - called < gap) {
        }
        const auto start = std::chrono::steady_clock::now();
        if (!lmv::boxblur::boxBlur(params, input.data(), output.data(), options)) return 1;
        const auto end = std::chrono::steady_clock::now();
        if (k >= 2) times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f %.3f\n", times[times.size() / 2], times.front());
    return 0;
}
