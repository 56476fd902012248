// The orderings that the pool's waking and ending rest on, each met every time: a test holds one
// thread between two steps whose order matters (parallel_testing.hpp), long enough that another
// thread comes to the same place meanwhile, where timing alone would meet it once in thousands
// of passes. tests/model/ checks the same protocol exhaustively.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "common/pool_test_support.hpp"

namespace lmv::parallel {
namespace {

using PoolProtocol = PoolLifecycle;

// An ending worker takes itself off the idle count before it reads the ring count: a pass posted
// meanwhile either finds it gone from the count and starts another, or is heard by it. Here every
// worker is held between those two steps, and the pass comes while they are.
TEST_F(PoolProtocol, APassPostedWhileItsWorkersEndGetsItsTeam)
{
    testing::setIdleLifetime(50ms);
    testing::pauseIn(testing::Window::retire, 400ms);
    ASSERT_EQ(gather(kProcessors), kProcessors);
    std::this_thread::sleep_for(200ms);  // the workers' lifetimes end at 50 ms, they are held until 450
    EXPECT_EQ(gather(kProcessors, 2s), kProcessors);
    std::this_thread::sleep_for(300ms);  // the held workers end before the next test
}

// An ending worker looks at the ring count once it is off the idle count: a pass that rang and
// counted it idle just before (and so started no other) keeps it. Here every worker whose
// lifetime has ended is held before it takes itself off the count, and the pass comes then.
TEST_F(PoolProtocol, APassPostedAsItsWorkersBeginToEndKeepsThem)
{
    testing::setIdleLifetime(50ms);
    testing::pauseIn(testing::Window::ending, 400ms);
    ASSERT_EQ(gather(kProcessors), kProcessors);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(gather(kProcessors, 2s), kProcessors);
    std::this_thread::sleep_for(300ms);
}

// A caller rings before it counts the idle workers: a worker whose lifetime ends in between either
// hears the ring or is not counted. Here the caller is held between the two steps while the
// lifetimes of all its workers end.
TEST_F(PoolProtocol, APassWhoseWorkersEndWhileItWakesThemGetsItsTeam)
{
    testing::setIdleLifetime(300ms);
    ASSERT_EQ(gather(kProcessors), kProcessors);
    ASSERT_TRUE(allAsleep());  // else they find the next pass before any ring, as they leave this one
    testing::pauseIn(testing::Window::wake, 800ms);
    EXPECT_EQ(gather(kProcessors, 2s), kProcessors);
}

// A worker that has just left one pass reads the ring count and scans the slots; a pass posted in
// between, whose caller has not rung yet, it finds with nothing but the slot's own publication to
// order what the caller wrote before it. Here the second caller is held between publishing and
// ringing while the first pass's helper leaves. ThreadSanitizer reports the pass's fields as a
// race if the publication orders nothing; any build checks that the pass ran whole.
TEST_F(PoolProtocol, AWorkerThatFindsAPassBeforeItsRingSeesAllOfIt)
{
    ASSERT_EQ(gather(kProcessors), kProcessors);
    ASSERT_TRUE(allAsleep());
    std::atomic<bool> secondCallerGo{false};
    std::atomic<std::thread::id> firstHelper{};
    std::atomic<int> firstHelperChunks{0};
    std::vector<std::atomic<int>> visits(64);

    std::thread second([&] {
        while (!secondCallerGo.load(std::memory_order_acquire)) std::this_thread::yield();
        forChunks(2, static_cast<int64_t>(visits.size()), 8, [&](int64_t begin, int64_t end, int) {
            if (std::this_thread::get_id() == firstHelper.load()) firstHelperChunks.fetch_add(1);
            for (int64_t k = begin; k < end; ++k) visits[static_cast<size_t>(k)].fetch_add(1);
        });
    });

    const std::thread::id firstCaller = std::this_thread::get_id();
    forEach(2, 2, [&](int64_t, int) {
        if (std::this_thread::get_id() == firstCaller) {
            eventually([&] { return firstHelper.load() != std::thread::id{}; }, 2s);
            return;
        }
        firstHelper.store(std::this_thread::get_id());
        testing::pauseIn(testing::Window::publish, 300ms);
        secondCallerGo.store(true, std::memory_order_release);
        std::this_thread::sleep_for(50ms);  // the second caller has published and is held
    });
    second.join();
    testing::pauseIn(testing::Window::publish, 0us);
    EXPECT_GT(firstHelperChunks.load(), 0) << "the first pass's helper did not come to the second pass before its ring";
    for (size_t k = 0; k < visits.size(); ++k) ASSERT_EQ(visits[k].load(), 1) << "index " << k;
}

}  // namespace
}  // namespace lmv::parallel
