// Calls of all four entry points from several threads at once, each with its own JNIEnv (as
// Java threads have), give exactly the results of the same calls made one after the other.
// Run under ThreadSanitizer, this is also the race check of the kernels and the call frame.
#include <gtest/gtest.h>

#include <thread>

#include "hardening/method_calls.hpp"
#include "support/scratch_faults.hpp"

namespace lmv {
namespace {

using testing::CountingAllocator;
using testing::FakeJvm;

TEST(ConcurrentCalls, SameResultsAsSerialCalls)
{
    const std::vector<testing::MethodCall> calls = testing::allMethodCalls();
    constexpr int kThreads = 6;
    constexpr int kCallsPerThread = 8;
    auto callFor = [&](int thread, int k) { return (thread + k) % static_cast<int>(calls.size()); };
    auto seedFor = [](int thread, int k) { return static_cast<uint32_t>(100 * thread + k); };

    std::vector<std::vector<std::vector<int32_t>>> serial(kThreads), concurrent(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kCallsPerThread; ++k) {
            FakeJvm jvm;
            CountingAllocator scratch;
            serial[t].push_back(calls[callFor(t, k)].run(jvm, scratch.allocator(), seedFor(t, k)));
            ASSERT_FALSE(jvm.exceptionPending()) << jvm.pendingMessage();
        }
    }

    std::vector<std::thread> threads;
    std::vector<std::string> failures(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kCallsPerThread; ++k) {
                FakeJvm jvm(k % 2 ? FakeJvm::Elements::Copied : FakeJvm::Elements::InPlace);
                CountingAllocator scratch;
                concurrent[t].push_back(calls[callFor(t, k)].run(jvm, scratch.allocator(), seedFor(t, k)));
                if (!jvm.protocolErrors().empty()) failures[t] = jvm.protocolErrors().front();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        EXPECT_EQ(concurrent[t], serial[t]) << "thread " << t;
    }
}

}  // namespace
}  // namespace lmv
