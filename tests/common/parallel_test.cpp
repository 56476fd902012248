// The worker pool: every chunk runs exactly once, worker numbers are private to one thread for
// the length of a pass, and any number of concurrent callers share one bounded pool.
#include "common/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace lmv::parallel {
namespace {

// Runs one pass and checks its contract: each index visited once, chunks no longer than the grain
// and aligned to it, worker numbers below the team and never held by two threads at once.
void checkPass(int team, int64_t count, int64_t grain)
{
    std::vector<std::atomic<int>> visits(static_cast<size_t>(count > 0 ? count : 0));
    std::vector<std::atomic<int>> busy(static_cast<size_t>(team > 0 ? team : 1));
    std::atomic<int> faults{0};
    forChunks(team, count, grain, [&](int64_t begin, int64_t end, int worker) {
        if (worker < 0 || worker >= (team > 0 ? team : 1)) {
            faults.fetch_add(1);
            return;
        }
        if (busy[static_cast<size_t>(worker)].fetch_add(1) != 0) faults.fetch_add(1);
        if (begin % grain != 0 || end - begin > grain || end <= begin || end > count) faults.fetch_add(1);
        for (int64_t k = begin; k < end; ++k) visits[static_cast<size_t>(k)].fetch_add(1);
        busy[static_cast<size_t>(worker)].fetch_sub(1);
    });
    EXPECT_EQ(faults.load(), 0) << "team " << team << ", count " << count << ", grain " << grain;
    for (int64_t k = 0; k < count; ++k)
        ASSERT_EQ(visits[static_cast<size_t>(k)].load(), 1) << "index " << k << ", team " << team;
}

TEST(WorkerPool, EveryChunkRunsOnceOnAWorkerOfItsOwn)
{
    const struct {
        int team;
        int64_t count;
        int64_t grain;
    } cases[] = {
        {1, 1000, 7},   {2, 1000, 1},    {4, 1, 1},       {4, 3, 1},       {8, 100000, 64},
        {16, 4097, 4096}, {64, 10000, 3}, {0, 50, 5},      {-3, 50, 5},     {1000, 5000, 1},
    };
    for (const auto& c : cases) checkPass(c.team, c.count, c.grain);
}

TEST(WorkerPool, EmptyRangesRunNothing)
{
    int calls = 0;
    forChunks(8, 0, 4, [&](int64_t, int64_t, int) { ++calls; });
    forChunks(8, -5, 4, [&](int64_t, int64_t, int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(WorkerPool, AGrainBelowOneMeansOne)
{
    std::atomic<int64_t> sum{0};
    forChunks(4, 100, 0, [&](int64_t begin, int64_t end, int) { sum.fetch_add(end - begin == 1 ? begin : -1000); });
    EXPECT_EQ(sum.load(), 4950);
}

TEST(WorkerPool, APassInsideAChunkRunsOnItsThread)
{
    std::atomic<int> faults{0};
    std::atomic<int64_t> total{0};
    forEach(8, 64, [&](int64_t, int) {
        const std::thread::id outer = std::this_thread::get_id();
        forEach(8, 16, [&](int64_t inner, int worker) {
            if (std::this_thread::get_id() != outer || worker != 0) faults.fetch_add(1);
            total.fetch_add(inner);
        });
    });
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(total.load(), 64 * 120);
}

TEST(WorkerPool, ConcurrentCallersShareOneBoundedPool)
{
    constexpr int kCallers = 24;
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int round = 0; round < 30; ++round) {
                const int64_t count = 500 + 37 * c + round;
                std::vector<int64_t> out(static_cast<size_t>(count), -1);
                forChunks(processors(), count, 3, [&](int64_t begin, int64_t end, int) {
                    for (int64_t k = begin; k < end; ++k) out[static_cast<size_t>(k)] = k * k;
                });
                for (int64_t k = 0; k < count; ++k)
                    if (out[static_cast<size_t>(k)] != k * k) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(poolThreads(), processors() - 1 > 0 ? processors() - 1 : 0);
}

TEST(WorkerPool, AnAnticipatedPassRunsAsAnyOtherAndOneThatNeverComesEndsTheWait)
{
    {
        const Anticipation anticipation(processors());
        checkPass(processors(), 5000, 7);
        checkPass(processors(), 300, 1);  // a second pass after the anticipated one
    }
    {
        const Anticipation anticipation(processors());  // a call that computes nothing
    }
    {
        const Anticipation single(1);
        checkPass(1, 100, 10);
    }
    checkPass(processors(), 1000, 3);
}

// Chunks that wait for chunks of lower index within one pass (a wavefront): each chunk k waits
// until chunk k - lag has counted itself done, then reads what that chunk wrote (plain memory, so
// that a race detector sees any write not ordered before the read) and writes its own. With more
// threads than the lag allows to run at once, most chunks wait; a chain of lag 1 runs one chunk at
// a time. A chunk whose wait returned too early reads a value not yet written.
TEST(WorkerPool, ChunksWaitingForEarlierChunksSeeWhatTheyWrote)
{
    for (const int team : {1, 2, 8, 64})
        for (const int64_t lag : {int64_t{1}, int64_t{3}, int64_t{16}}) {
            constexpr int64_t kCount = 3000;
            std::vector<int64_t> value(kCount, -1);
            std::atomic<int64_t> done{0};
            std::atomic<int> faults{0};
            forEach(team, kCount, [&](int64_t k, int) {
                if (k >= lag) {
                    awaitCount(done, k - lag + 1);
                    if (value[static_cast<size_t>(k - lag)] != (k - lag) * 7) faults.fetch_add(1);
                }
                value[static_cast<size_t>(k)] = k * 7;
                // Count this chunk once all before it are counted, so that the count is a prefix.
                awaitCount(done, k);
                done.fetch_add(1, std::memory_order_release);
            });
            EXPECT_EQ(faults.load(), 0) << "team " << team << ", lag " << lag;
            EXPECT_EQ(done.load(), kCount);
        }
}

TEST(TeamSizing, FollowsTheWorkOfOnePassWithinTheProcessors)
{
    EXPECT_EQ(teamFor(0), 1);
    EXPECT_EQ(teamFor(-1), 1);
    EXPECT_EQ(teamFor(kWorkPerThread - 1), 1);
    EXPECT_EQ(teamFor(INT64_MAX), processors());
    if (processors() >= 2) {
        EXPECT_EQ(teamFor(2 * kWorkPerThread), 2);
    }
}

TEST(TeamSizing, ARequestIsOneBelowTwoAndCappedAtTheProcessors)
{
    EXPECT_EQ(teamForRequest(-5), 1);
    EXPECT_EQ(teamForRequest(0), 1);
    EXPECT_EQ(teamForRequest(1), 1);
    EXPECT_EQ(teamForRequest(2), processors() >= 2 ? 2 : 1);
    EXPECT_EQ(teamForRequest(2147483647), processors());
}

TEST(TeamSizing, GrainGivesAboutTheChunksAskedFor)
{
    EXPECT_EQ(grainFor(1600, 4, 4, 1), 100);
    EXPECT_EQ(grainFor(10, 4, 4, 8), 8);
    EXPECT_EQ(grainFor(0, 4, 4, 0), 1);
    EXPECT_EQ(grainFor(1000, 0, 0, 1), 1000);
}

}  // namespace
}  // namespace lmv::parallel
