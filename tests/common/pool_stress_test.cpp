// Many callers at once, with gaps between their passes that land on each of the pool's waiting
// stages (spinning, the tail wait, asleep, ended), and a watchdog that fails the run on a hang.
// LMV_POOL_STRESS_SECONDS sets how long it runs (the CTest worker_pool_stress runs a minute). And
// one caller whose passes come just as its workers end, each pass gathering its whole team:
// LMV_POOL_RETIREMENT_SECONDS sets how long (20 s in worker_pool_stress).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

#include "common/pool_test_support.hpp"

namespace lmv::parallel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Clock::duration stressDuration(const char* variable = "LMV_POOL_STRESS_SECONDS")
{
    const char* seconds = std::getenv(variable);
    const long chosen = seconds != nullptr ? std::strtol(seconds, nullptr, 10) : 0;
    return chosen > 0 ? Clock::duration(std::chrono::seconds(chosen)) : Clock::duration(2s);
}

// Fails the whole process when no caller has finished a pass for `limit`: a lost wake or a slot
// that never drains would otherwise hang until the test runner's timeout, without saying where.
class Watchdog {
public:
    explicit Watchdog(Clock::duration limit) : thread_([this, limit] { watch(limit); }) {}
    ~Watchdog()
    {
        done_.store(true);
        thread_.join();
    }
    void progress() { passes_.fetch_add(1, std::memory_order_relaxed); }
    int64_t passes() const { return passes_.load(); }

private:
    void watch(Clock::duration limit)
    {
        int64_t last = -1;
        Clock::time_point since = Clock::now();
        while (!done_.load()) {
            std::this_thread::sleep_for(10ms);
            const int64_t now = passes_.load();
            if (now != last) {
                last = now;
                since = Clock::now();
            } else if (Clock::now() - since > limit) {
                std::fprintf(stderr, "worker pool stress: no pass finished for %lld s (%lld passes, %d workers, %d awake)\n",
                             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit).count()),
                             static_cast<long long>(now), poolThreads(), testing::awakeWorkers());
                std::abort();
            }
        }
    }

    std::atomic<bool> done_{false};
    std::atomic<int64_t> passes_{0};
    std::thread thread_;
};

// One pass with its contract checked: every index once, worker numbers below the team and held
// by one thread at a time. Returns the faults seen.
int checkedPass(int team, int64_t count, int64_t grain)
{
    std::vector<std::atomic<uint8_t>> visits(static_cast<size_t>(count));
    std::vector<std::atomic<int>> busy(static_cast<size_t>(team));
    std::atomic<int> faults{0};
    forChunks(team, count, grain, [&](int64_t begin, int64_t end, int worker) {
        if (worker < 0 || worker >= team || busy[static_cast<size_t>(worker)].fetch_add(1) != 0) {
            faults.fetch_add(1);
            return;
        }
        for (int64_t k = begin; k < end; ++k) visits[static_cast<size_t>(k)].fetch_add(1);
        busy[static_cast<size_t>(worker)].fetch_sub(1);
    });
    for (auto& visit : visits)
        if (visit.load() != 1) faults.fetch_add(1);
    return faults.load();
}

TEST(WorkerPoolStress, CallersWhosePassesStartWhileWorkersFallAsleepOrEnd)
{
    constexpr int kProcessors = 6;
    testing::overrideProcessors(kProcessors);
    testing::setIdleLifetime(3ms);  // workers end and start again all the time
    const Clock::time_point end = Clock::now() + stressDuration();
    std::atomic<int> faults{0};
    {
        Watchdog watchdog(20s);
        std::vector<std::thread> callers;
        for (int c = 0; c < 2 * kProcessors; ++c) {
            callers.emplace_back([&, c] {
                std::mt19937 random(static_cast<uint32_t>(c) * 7919u + 17u);
                // Gaps around the stages of a waiting worker: spinning (30 us), the tail wait
                // (250 us), asleep, and ended (the 3 ms lifetime).
                const Clock::duration gaps[] = {0us, 20us, 40us, 200us, 300us, 1ms, 2900us, 3100us, 6ms};
                while (Clock::now() < end) {
                    std::this_thread::sleep_for(gaps[random() % std::size(gaps)]);
                    const int team = 1 + static_cast<int>(random() % kProcessors);
                    const int passes = 1 + static_cast<int>(random() % 3);
                    const Anticipation anticipation(random() % 2 == 0 ? team : 1);
                    for (int p = 0; p < passes; ++p) {
                        const int64_t count = 1 + static_cast<int64_t>(random() % 2000);
                        const int64_t grain = 1 + static_cast<int64_t>(random() % 64);
                        faults.fetch_add(checkedPass(team, count, grain));
                        watchdog.progress();
                    }
                }
            });
        }
        for (std::thread& caller : callers) caller.join();
        std::printf("%lld passes\n", static_cast<long long>(watchdog.passes()));
    }
    testing::overrideProcessors(0);
    testing::setIdleLifetime(0ms);
    EXPECT_EQ(faults.load(), 0);
    EXPECT_LE(poolThreads(), kProcessors - 1);
}

// Passes that come just as the caller's workers reach the end of their lifetime (3 ms after the
// pass before), with the steps of the protocol whose order matters held apart for 100 us (an
// ending worker before and after it takes itself off the idle count, a caller between its ring and
// its count of idle workers), so that the
// windows in which the order matters are wide: each pass gathers its whole team, or waits 1 s and
// counts as short. PoolProtocol meets each window once, deliberately; this meets them
// wherever the threads happen to be.
using WorkerPoolRetirementStress = PoolLifecycle;

TEST_F(WorkerPoolRetirementStress, PassesThatComeAsTheirWorkersEndGetTheirTeams)
{
    testing::setIdleLifetime(3ms);
    testing::pauseIn(testing::Window::ending, 100us);
    testing::pauseIn(testing::Window::retire, 100us);
    testing::pauseIn(testing::Window::wake, 100us);
    const Clock::duration gaps[] = {2700us, 2900us, 3000us, 3030us, 3060us, 3100us, 3200us, 3400us};
    std::mt19937 random(29);
    const Clock::time_point end = Clock::now() + stressDuration("LMV_POOL_RETIREMENT_SECONDS");
    int64_t passes = 0;
    int64_t shortPasses = 0;
    int fewest = kProcessors;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(gaps[random() % std::size(gaps)]);
        const int came = gather(kProcessors, 1s);
        ++passes;
        if (came < kProcessors) ++shortPasses;
        if (came < fewest) fewest = came;
    }
    std::printf("%lld passes, %lld short, fewest threads %d of %d\n", static_cast<long long>(passes),
                static_cast<long long>(shortPasses), fewest, kProcessors);
    EXPECT_EQ(shortPasses, 0) << "fewest threads " << fewest << " of " << kProcessors;
}

}  // namespace
}  // namespace lmv::parallel
