// The worker pool's waking and lifetime: a pass wakes every sleeping worker that its team wants,
// workers fall asleep soon after a call, idle workers end and come back, a refused thread is
// retried, and workers take the process's processors and priority rather than their starter's.
#include "common/parallel.hpp"
#include "common/parallel_testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace lmv::parallel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Teams of up to eight whatever the machine: the workers then share its processors, which a
// pass whose chunks wait for one another does not mind. Idle workers live for a minute unless a
// test says otherwise: a worker that wakes at the end of its lifetime looks for a pass, and would
// hide a wake that never came.
class PoolLifecycle : public ::testing::Test {
protected:
    static constexpr int kProcessors = 8;
    void SetUp() override
    {
        testing::overrideProcessors(kProcessors);
        testing::setIdleLifetime(60s);
    }
    void TearDown() override
    {
        testing::overrideProcessors(0);
        testing::setIdleLifetime(0ms);
        testing::refuseThreadStarts(0);
    }
};

template <typename Condition>
bool eventually(Condition&& condition, Clock::duration limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

// Runs a pass of `team` chunks in which each chunk waits, for `limit` at most, until `team`
// distinct threads hold a chunk. Returns how many came: `team` unless the pool failed to bring
// its workers (a thread blocked in its chunk claims no other, so each chunk has its own thread).
int gather(int team, Clock::duration limit = 1s)
{
    std::mutex mutex;
    std::condition_variable arrived;
    std::set<std::thread::id> threads;
    const Clock::time_point deadline = Clock::now() + limit;
    forEach(team, team, [&](int64_t, int) {
        std::unique_lock<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        arrived.notify_all();
        arrived.wait_until(lock, deadline, [&] { return static_cast<int>(threads.size()) >= team; });
    });
    return static_cast<int>(threads.size());
}

bool allAsleep(Clock::duration limit = 2s)
{
    return eventually([] { return testing::awakeWorkers() == 0; }, limit);
}

TEST_F(PoolLifecycle, APassWakesAsManySleepingWorkersAsItsTeamWants)
{
    for (const int team : {2, 3, kProcessors}) {
        ASSERT_EQ(gather(kProcessors), kProcessors) << "the pool did not grow to its size";
        ASSERT_TRUE(allAsleep());
        EXPECT_EQ(gather(team), team) << "a team of " << team << " after the workers fell asleep";
    }
}

TEST_F(PoolLifecycle, AnAnticipatedCallWakesItsWorkersBeforeItsFirstPass)
{
    ASSERT_EQ(gather(kProcessors), kProcessors);
    ASSERT_TRUE(allAsleep());
    const Anticipation anticipation(kProcessors);
    EXPECT_TRUE(eventually([] { return testing::awakeWorkers() >= kProcessors - 1; }, 2s));
    EXPECT_EQ(gather(kProcessors), kProcessors);
}

// A call whose first pass is too small for helpers (a short copy, a tiny table) runs it on its own
// thread; the workers it woke go on waiting awake for the pass after it, which wants them,
// instead of falling asleep a few microseconds into the small one.
TEST_F(PoolLifecycle, APassOnTheCallingThreadAloneLeavesTheWorkersWaitingAwake)
{
    ASSERT_EQ(gather(kProcessors), kProcessors);
    ASSERT_TRUE(allAsleep());
    const Anticipation anticipation(kProcessors);
    ASSERT_TRUE(eventually([] { return testing::awakeWorkers() >= kProcessors - 1; }, 2s));
    int64_t sum = 0;
    forEach(1, 1000, [&](int64_t k, int) { sum += k; });
    EXPECT_EQ(sum, 1000 * 999 / 2);
    std::this_thread::sleep_for(2ms);  // far beyond the spin of a worker whose wait has ended
    EXPECT_GE(testing::awakeWorkers(), kProcessors - 1);
    EXPECT_EQ(gather(kProcessors), kProcessors);
}

// After a call has returned, its workers spin for some microseconds and sleep: a call whose
// workers stayed awake would take cores from the rest of the application. A busy machine may
// hold a worker up for a scheduler period, so one round in three must show it.
TEST_F(PoolLifecycle, WorkersFallAsleepSoonAfterACallReturns)
{
    Clock::duration quickest = Clock::duration::max();
    for (int round = 0; round < 3; ++round) {
        {
            const Anticipation anticipation(kProcessors);
            std::atomic<int64_t> sum{0};
            forEach(kProcessors, 64, [&](int64_t k, int) { sum.fetch_add(k); });
            ASSERT_EQ(sum.load(), 64 * 63 / 2);
        }
        const Clock::time_point returned = Clock::now();
        ASSERT_TRUE(allAsleep(1s));
        const Clock::duration awake = Clock::now() - returned;
        if (awake < quickest) quickest = awake;
    }
    EXPECT_LT(quickest, 5ms) << "workers stayed awake for "
                             << std::chrono::duration_cast<std::chrono::microseconds>(quickest).count() << " us";
}

TEST_F(PoolLifecycle, IdleWorkersEndAndTheNextPassStartsThemAgain)
{
    testing::setIdleLifetime(30ms);
    ASSERT_EQ(gather(kProcessors), kProcessors);
    EXPECT_GE(poolThreads(), kProcessors - 1);
    EXPECT_TRUE(eventually([] { return poolThreads() == 0; }, 5s)) << poolThreads() << " workers left";
    EXPECT_EQ(gather(kProcessors), kProcessors);
    EXPECT_TRUE(eventually([] { return poolThreads() == 0; }, 5s));
}

TEST_F(PoolLifecycle, AfterRefusedThreadsThePoolGrowsAgain)
{
    testing::setIdleLifetime(20ms);
    ASSERT_TRUE(eventually([] { return poolThreads() == 0; }, 5s));
    testing::refuseThreadStarts(1 << 20);
    std::atomic<int64_t> sum{0};
    forEach(kProcessors, 1000, [&](int64_t k, int) { sum.fetch_add(k); });
    EXPECT_EQ(sum.load(), 1000 * 999 / 2) << "passes run on the calling thread when no worker starts";
    EXPECT_EQ(poolThreads(), 0);

    testing::refuseThreadStarts(0);  // the limit lifts
    EXPECT_TRUE(eventually(
        [] {
            forEach(kProcessors, kProcessors * 4, [](int64_t, int) {});
            return poolThreads() == kProcessors - 1;
        },
        5s));
    EXPECT_EQ(gather(kProcessors), kProcessors);
}

#if defined(__linux__)
cpu_set_t leaderMask()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(getpid(), sizeof(set), &set), 0);
    return set;
}

void pinToOneProcessor()
{
    const cpu_set_t process = leaderMask();
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &process)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
}

// These use the process's real processors.
class ProcessProcessors : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::overrideProcessors(0);
        const cpu_set_t process = leaderMask();
        if (CPU_COUNT(&process) < 2) GTEST_SKIP() << "the process may use one processor only";
    }
    void TearDown() override { testing::setIdleLifetime(0ms); }
};

TEST_F(ProcessProcessors, AThreadPinnedToOneProcessorStillGetsTheProcessesTeam)
{
    const cpu_set_t process = leaderMask();
    int seen = 0;
    std::thread pinned([&] {
        pinToOneProcessor();
        std::this_thread::sleep_for(300ms);  // past the pool's refresh of the count
        seen = processors();
    });
    pinned.join();
    EXPECT_EQ(seen, CPU_COUNT(&process));
}

TEST_F(ProcessProcessors, TheCountFollowsAChangeOfTheProcessesAffinity)
{
    if (getpid() != static_cast<pid_t>(syscall(SYS_gettid))) GTEST_SKIP() << "not on the process's leader";
    const cpu_set_t process = leaderMask();
    pinToOneProcessor();  // the leader's mask is the process's
    EXPECT_TRUE(eventually([] { return processors() == 1; }, 2s)) << processors();
    ASSERT_EQ(sched_setaffinity(0, sizeof(process), &process), 0);
    EXPECT_TRUE(eventually([&] { return processors() == CPU_COUNT(&process); }, 2s)) << processors();
}

TEST_F(ProcessProcessors, WorkersStartedByAPinnedLowPriorityThreadTakeTheProcessesSettings)
{
    testing::setIdleLifetime(20ms);
    ASSERT_TRUE(eventually([] { return poolThreads() == 0; }, 5s));
    const cpu_set_t process = leaderMask();
    const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    const int team = processors() < 4 ? processors() : 4;

    std::mutex mutex;
    std::set<std::thread::id> workers;
    int wrongMasks = 0;
    int wrongNice = 0;
    std::thread starter([&] {
        pinToOneProcessor();
        ASSERT_EQ(setpriority(PRIO_PROCESS, 0, processNice + 5), 0);
        const std::thread::id self = std::this_thread::get_id();
        const Clock::time_point deadline = Clock::now() + 5s;
        forEach(team, team, [&](int64_t, int) {
            cpu_set_t mine;
            CPU_ZERO(&mine);
            sched_getaffinity(0, sizeof(mine), &mine);
            const int nice = getpriority(PRIO_PROCESS, 0);
            std::unique_lock<std::mutex> lock(mutex);
            if (std::this_thread::get_id() != self) {
                workers.insert(std::this_thread::get_id());
                if (!CPU_EQUAL(&mine, &process)) ++wrongMasks;
                if (nice != processNice) ++wrongNice;
            }
            lock.unlock();
            // Hold the chunk until the others have theirs, so that workers, not the starter, run them.
            while (Clock::now() < deadline) {
                {
                    const std::lock_guard<std::mutex> check(mutex);
                    if (static_cast<int>(workers.size()) >= team - 1) break;
                }
                std::this_thread::sleep_for(100us);
            }
        });
    });
    starter.join();
    EXPECT_EQ(static_cast<int>(workers.size()), team - 1);
    EXPECT_EQ(wrongMasks, 0) << "workers kept their starter's processor";
    EXPECT_EQ(wrongNice, 0) << "workers kept their starter's nice value";
}
#endif

}  // namespace
}  // namespace lmv::parallel
