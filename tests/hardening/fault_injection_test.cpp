// Every entry point with a failed element access at each position and a failed scratch
// allocation at each allocation: every obtained array released exactly once and in order, the
// documented exception pending, no output written, no scratch memory left behind (and, in the
// AddressSanitizer build, no leak anywhere).
#include <gtest/gtest.h>

#include "hardening/method_calls.hpp"
#include "support/scratch_faults.hpp"

namespace lmv {
namespace {

using testing::CountingAllocator;
using testing::FakeJvm;

struct Counts {
    int accesses;
    int allocations;
    std::vector<int32_t> output;
};

Counts cleanRun(const testing::MethodCall& call)
{
    FakeJvm jvm(FakeJvm::Elements::Copied);
    CountingAllocator scratch;
    std::vector<int32_t> output = call.run(jvm, scratch.allocator(), 5);
    EXPECT_FALSE(jvm.exceptionPending()) << call.name << ": " << jvm.pendingMessage();
    EXPECT_TRUE(jvm.protocolErrors().empty()) << call.name;
    return {jvm.elementAccesses(), scratch.allocations(), output};
}

TEST(FaultInjection, FailedElementAccessAtEveryPosition)
{
    for (const testing::MethodCall& call : testing::allMethodCalls()) {
        const Counts counts = cleanRun(call);
        ASSERT_GT(counts.accesses, 0) << call.name;
        for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
            for (int position = 0; position < counts.accesses; ++position) {
                SCOPED_TRACE(::testing::Message() << call.name << " access " << position);
                FakeJvm jvm(elements);
                jvm.failElementAccess(position);
                CountingAllocator scratch;
                const std::vector<int32_t> output = call.run(jvm, scratch.allocator(), 5);
                EXPECT_EQ(jvm.pendingClass(), "java/lang/OutOfMemoryError");
                EXPECT_EQ(jvm.elementAccesses(), position + 1);  // nothing more is asked for
                const std::vector<std::string> errors = jvm.protocolErrors();
                EXPECT_TRUE(errors.empty()) << errors.front();
                EXPECT_EQ(scratch.outstanding(), 0);
                if (elements == FakeJvm::Elements::Copied) {
                    EXPECT_NE(output, counts.output);  // the output array kept its old contents
                }
            }
        }
    }
}

TEST(FaultInjection, FailedScratchAllocationAtEveryAllocation)
{
    for (const testing::MethodCall& call : testing::allMethodCalls()) {
        const Counts counts = cleanRun(call);
        for (int failing = 0; failing < counts.allocations; ++failing) {
            SCOPED_TRACE(::testing::Message() << call.name << " allocation " << failing);
            FakeJvm jvm(FakeJvm::Elements::Copied);
            CountingAllocator scratch(failing);
            call.run(jvm, scratch.allocator(), 5);
            EXPECT_EQ(jvm.pendingClass(), "java/lang/OutOfMemoryError");
            EXPECT_NE(jvm.pendingMessage().find(call.name), std::string::npos) << jvm.pendingMessage();
            EXPECT_NE(jvm.pendingMessage().find("bytes"), std::string::npos) << jvm.pendingMessage();
            const std::vector<std::string> errors = jvm.protocolErrors();
            EXPECT_TRUE(errors.empty()) << errors.front();
            EXPECT_EQ(scratch.outstanding(), 0);
            EXPECT_EQ(scratch.allocations(), failing + 1);  // nothing more is asked for
        }
    }
}

}  // namespace
}  // namespace lmv
