// The worker pool's waking and lifetime: a pass wakes every sleeping worker that its team wants,
// workers fall asleep soon after a call, idle workers end and come back, a refused thread is
// retried, and workers take the process's processors and priority rather than their starter's.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/pool_test_support.hpp"

#if defined(__linux__)
#include <dirent.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define LMV_TESTS_UNDER_TSAN
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LMV_TESTS_UNDER_TSAN  // which supports no new threads in the child of a threaded fork
#endif
#endif

namespace lmv::parallel {
namespace {

#if defined(__linux__)
// The CPU time of the calling thread.
Clock::duration threadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

std::vector<pid_t> tasksOfThisProcess()
{
    std::vector<pid_t> tasks;
    if (DIR* folder = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') tasks.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        closedir(folder);
    }
    return tasks;
}
#endif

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

// The delay before the pool tries again after a refused thread doubles with each refusal in a
// row, and starts from its first once a thread has started: after each round of refusals the
// pool grows back as quickly as after the first (four refusals: tries after 10, 20, 40 and 80 ms).
TEST_F(PoolLifecycle, AfterEachRoundOfRefusedThreadsThePoolGrowsBackAsQuicklyAsAfterTheFirst)
{
    testing::setIdleLifetime(20ms);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(eventually([] { return poolThreads() == 0; }, 5s)) << "round " << round;
        testing::refuseThreadStarts(4);
        const Clock::time_point refused = Clock::now();
        const bool grew = eventually(
            [] {
                forEach(kProcessors, kProcessors * 4, [](int64_t, int) {});
                return poolThreads() == kProcessors - 1;
            },
            5s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - refused);
        EXPECT_TRUE(grew) << "round " << round << ": " << poolThreads() << " workers";
        EXPECT_LT(took, 1s) << "round " << round << ": the pool grew back after " << took.count() << " ms";
    }
}

// After a burst, a trickle of small passes keeps only the workers it uses: the doorbell wakes the
// workers that slept last, and the others end once their lifetime has passed without a pass,
// however often the doorbell rang for the trickle meanwhile. Passes of two every 20 ms: seven
// workers taken in turn would each take part every 140 ms, within their lifetime, and stay.
TEST_F(PoolLifecycle, ATrickleOfSmallPassesAfterABurstKeepsOnlyTheWorkersItUses)
{
    testing::setIdleLifetime(200ms);
    ASSERT_EQ(gather(kProcessors), kProcessors);
    ASSERT_EQ(poolThreads(), kProcessors - 1);
    int shortTeams = 0;
    auto trickle = [&] {
        if (gather(2) != 2) ++shortTeams;
        std::this_thread::sleep_for(20ms);
    };
    const bool shrank = eventually(
        [&] {
            trickle();
            return poolThreads() <= 1;
        },
        3s);
    EXPECT_TRUE(shrank) << poolThreads() << " workers left for passes of two";
    for (int k = 0; k < 25; ++k) trickle();  // 0.5 s, more than two lifetimes: the hot worker stays
    EXPECT_EQ(poolThreads(), 1);
    EXPECT_EQ(shortTeams, 0);
}

#if defined(__linux__)
// The calling thread waits for a helper that holds the pass's last chunk awake for the tail wait
// only, then asleep: a caller that spun for as long as a pass is in flight (its own included)
// would burn a processor for the whole of a preempted helper's delay.
TEST_F(PoolLifecycle, ACallerWaitingForASlowHelperSleeps)
{
    ASSERT_EQ(gather(kProcessors), kProcessors);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> helperHasAChunk{false};
    Clock::duration callerCpu{};
    forEach(2, 2, [&](int64_t, int) {
        if (std::this_thread::get_id() != caller) {
            helperHasAChunk.store(true);
            std::this_thread::sleep_for(300ms);
            return;
        }
        eventually([&] { return helperHasAChunk.load(); }, 2s);
        callerCpu = -threadCpuTime();
    });
    callerCpu += threadCpuTime();
    ASSERT_TRUE(helperHasAChunk.load());
    EXPECT_LT(callerCpu, 50ms) << "the caller spun for "
                               << std::chrono::duration_cast<std::chrono::microseconds>(callerCpu).count()
                               << " us of the helper's 300 ms";
}

std::vector<pid_t> workerThreadIds()
{
    std::vector<pid_t> workers;
    for (const pid_t task : tasksOfThisProcess()) {
        char name[32] = {};
        const std::string path = "/proc/self/task/" + std::to_string(task) + "/comm";
        if (FILE* comm = std::fopen(path.c_str(), "r")) {
            if (std::fgets(name, sizeof name, comm) != nullptr && std::string(name) == "lmv-worker\n")
                workers.push_back(task);
            std::fclose(comm);
        }
    }
    return workers;
}

// A signal (a profiler's, a debugger's) wakes a sleeping worker early, with no ring: it sleeps on
// for what is left of its lifetime instead of starting it anew, and so still ends.
TEST_F(PoolLifecycle, WorkersWokenBySignalsStillEndAtTheEndOfTheirLifetime)
{
    struct sigaction ignore {};
    ignore.sa_handler = [](int) {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = 0;  // no SA_RESTART: a sleeping worker's wait returns early
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previous), 0);
    testing::setIdleLifetime(100ms);
    ASSERT_EQ(gather(kProcessors), kProcessors);
    int signals = 0;
    const bool ended = eventually(
        [&] {
            for (const pid_t worker : workerThreadIds())
                if (syscall(SYS_tgkill, getpid(), worker, SIGUSR1) == 0) ++signals;
            std::this_thread::sleep_for(5ms);
            return poolThreads() == 0;
        },
        2s);
    std::this_thread::sleep_for(50ms);  // every signal sent has been handled
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(ended) << poolThreads() << " workers left after " << signals << " signals";
    EXPECT_GT(signals, 0);
}

#if !defined(LMV_TESTS_UNDER_TSAN)
// The exit status of a child that fork() made and that checks that its passes get their teams.
int forkedChildsPassesGetTheirTeams()
{
    const pid_t child = fork();
    if (child == 0) {
        const bool fresh = poolThreads() == 0;
        const bool teams = gather(PoolLifecycle::kProcessors, 2s) == PoolLifecycle::kProcessors &&
                           gather(PoolLifecycle::kProcessors, 2s) == PoolLifecycle::kProcessors;
        const bool counted = poolThreads() == PoolLifecycle::kProcessors - 1;
        _exit(fresh && teams && counted ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that fork() made without exec has none of the parent's workers, nor its other threads:
// its pool starts afresh, whether the fork came between passes or while other threads' passes
// were in flight (slots taken, workers asleep on the doorbell or holding its locks).
TEST_F(PoolLifecycle, AForkedChildsPassesGetTheirTeams)
{
    // qemu-user (the runs on emulated processors) fails an assertion of its own when a process
    // with threads running forks.
    if (const char* emulator = std::getenv("LMV_TEST_EMULATOR"))
        GTEST_SKIP() << "skipped under " << emulator << ", which cannot fork a process with threads";
    ASSERT_EQ(gather(kProcessors), kProcessors);
    ASSERT_TRUE(allAsleep());
    EXPECT_EQ(forkedChildsPassesGetTheirTeams(), 0) << "forked between passes";

    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c)
        callers.emplace_back([&] {
            std::vector<int64_t> out(4096);
            while (!stop.load())
                forEach(kProcessors, static_cast<int64_t>(out.size()), [&](int64_t k, int) { out[static_cast<size_t>(k)] = k; });
        });
    for (int fork = 0; fork < 5; ++fork) {
        std::this_thread::sleep_for(3ms);
        EXPECT_EQ(forkedChildsPassesGetTheirTeams(), 0) << "forked while passes were in flight, fork " << fork;
    }
    stop.store(true);
    for (std::thread& caller : callers) caller.join();
}
#endif
#endif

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

// Whether a thread of this process that raised its nice value may lower it again.
bool mayLowerANiceValue()
{
    bool allowed = false;
    std::thread probe([&] {
        const int nice = getpriority(PRIO_PROCESS, 0);
        allowed = setpriority(PRIO_PROCESS, 0, nice + 1) == 0 && setpriority(PRIO_PROCESS, 0, nice) == 0;
    });
    probe.join();
    return allowed;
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
    // Without CAP_SYS_NICE a thread may lower its nice value only down to RLIMIT_NICE's floor
    // (for most users, not below where it is): a worker then keeps the nice value it was started with.
    if (!mayLowerANiceValue()) GTEST_SKIP() << "nice value unchecked: this process may not lower a thread's nice value";
    EXPECT_EQ(wrongNice, 0) << "workers kept their starter's nice value";
}
#endif

}  // namespace
}  // namespace lmv::parallel
