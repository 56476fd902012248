// What the pool's lifecycle and protocol tests share: a fixture of teams of eight on any machine,
// a wait for a condition, and a pass that counts the threads that came to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "common/parallel.hpp"
#include "common/parallel_testing.hpp"

namespace lmv::parallel {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Teams of up to eight whatever the machine: the workers then share its processors, which a
// pass whose chunks wait for one another does not mind. Idle workers live for a minute unless a
// test says otherwise: a worker that wakes at the end of its lifetime looks for a pass, and would
// hide a wake that never came.
class PoolLifecycle : public ::testing::Test {
public:
    static constexpr int kProcessors = 8;

protected:
    void SetUp() override
    {
        testing::overrideProcessors(kProcessors);
        testing::setIdleLifetime(60s);
    }
    void TearDown() override
    {
        for (const auto window :
             {testing::Window::ending, testing::Window::retire, testing::Window::wake, testing::Window::publish})
            testing::pauseIn(window, 0us);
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
inline int gather(int team, Clock::duration limit = 1s)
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

inline bool allAsleep(Clock::duration limit = 2s)
{
    return eventually([] { return testing::awakeWorkers() == 0; }, limit);
}

}  // namespace lmv::parallel
