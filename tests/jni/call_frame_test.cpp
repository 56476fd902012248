// The call frame on its own: order and modes of release, scratch ownership, failure policy.
#include <gtest/gtest.h>

#include "jni/call_frame.hpp"
#include "support/fake_jni.hpp"
#include "support/scratch_faults.hpp"

namespace lmv {
namespace {

using testing::CountingAllocator;
using testing::FakeJvm;
using Trace = std::vector<std::string>;

// Each test runs once per parameter, because JNI lets a VM hand out either the array itself or a
// copy. Writes to the array itself show at once; writes to a copy reach the array only through a
// release that copies back.
class CallFrameTest : public ::testing::TestWithParam<FakeJvm::Elements> {};

TEST_P(CallFrameTest, ReleasesInTheOrderObtainedInputsWithoutCopyBack)
{
    FakeJvm jvm(GetParam());
    jshortArray in = jvm.shortArray("in", {1, 2, 3});
    jintArray out = jvm.intArray("out", {0, 0});
    jdoubleArray levels = jvm.doubleArray("levels", {0.5});
    CountingAllocator counting;
    {
        // The inner scope ends the frame's life before the checks below it, since the frame
        // releases its arrays and scratch when it is destroyed.
        jni::CallFrame frame(jvm.env(), "test", counting.allocator());
        const uint16_t* a = frame.shortInput(in);
        int32_t* b = frame.intOutput(out);
        double* scratch = frame.scratch<double>(16, true);
        const double* c = frame.doubleInput(levels);
        ASSERT_TRUE(frame.ok());
        ASSERT_TRUE(a && b && c && scratch);
        EXPECT_EQ(scratch[15], 0.0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(scratch) % jni::kScratchAlignment, 0u);
        // Gives 3 + 40 = 43 in the second element, which must be in the Java array after the
        // release.
        b[1] = a[2] + 40;
        EXPECT_EQ(counting.outstanding(), 1);
    }
    EXPECT_EQ(counting.outstanding(), 0);
    // Releases follow the order of acquisition, not the reverse. JNI_ABORT drops an input's copy
    // without writing it back, while mode 0 copies the output back and frees the buffer. Scratch
    // leaves no entry, as it involves no JNI call.
    EXPECT_EQ(jvm.trace(), (Trace{"GetShortArrayElements in", "GetIntArrayElements out", "GetDoubleArrayElements levels",
                                  "ReleaseShortArrayElements in JNI_ABORT", "ReleaseIntArrayElements out 0",
                                  "ReleaseDoubleArrayElements levels JNI_ABORT"}));
    EXPECT_EQ(jvm.ints(out), (std::vector<int32_t>{0, 43}));
    EXPECT_TRUE(jvm.protocolErrors().empty()) << jvm.protocolErrors().front();
    EXPECT_FALSE(jvm.exceptionPending());
}

TEST_P(CallFrameTest, FailedAccessReleasesWhatWasObtainedAndWritesNothing)
{
    FakeJvm jvm(GetParam());
    jshortArray in = jvm.shortArray("in", {1});
    jshortArray out = jvm.shortArray("out", {7});
    jshortArray guide = jvm.shortArray("guide", {1});
    // Positions count from 0: in is 0, out is 1, and guide, at 2, is the access that fails.
    jvm.failElementAccess(2);
    CountingAllocator counting;
    {
        jni::CallFrame frame(jvm.env(), "test", counting.allocator());
        frame.shortInput(in);
        uint16_t* o = frame.shortOutput(out);
        o[0] = 99;  // a failed call must not publish this
        EXPECT_EQ(frame.shortInput(guide), nullptr);
        EXPECT_FALSE(frame.ok());
        EXPECT_EQ(frame.scratch<int>(4), nullptr);  // nothing more happens after a failure
        EXPECT_EQ(counting.allocations(), 0);
    }
    EXPECT_EQ(jvm.pendingClass(), "java/lang/OutOfMemoryError");
    // The guide was never obtained, so it has no release. The output is now released with
    // JNI_ABORT instead of 0, which discards the 99.
    EXPECT_EQ(jvm.trace(), (Trace{"GetShortArrayElements in", "GetShortArrayElements out", "GetShortArrayElements guide",
                                  "ReleaseShortArrayElements in JNI_ABORT", "ReleaseShortArrayElements out JNI_ABORT"}));
    // With in-place elements the 99 went straight into the array and JNI_ABORT cannot undo it, so
    // only the copying VM can promise the old contents.
    if (GetParam() == FakeJvm::Elements::Copied) {
        EXPECT_EQ(jvm.shorts(out), (std::vector<uint16_t>{7}));
    }
    EXPECT_TRUE(jvm.protocolErrors().empty()) << jvm.protocolErrors().front();
}

TEST_P(CallFrameTest, FailedScratchRaisesOutOfMemoryNamingMethodAndSize)
{
    FakeJvm jvm(GetParam());
    jshortArray in = jvm.shortArray("in", {1});
    // The argument is the index, from 0, of the allocation to fail: the first request succeeds and
    // the second does not.
    CountingAllocator counting(1);
    {
        jni::CallFrame frame(jvm.env(), "nativeSomething", counting.allocator());
        frame.shortInput(in);
        EXPECT_NE(frame.scratch<uint64_t>(3), nullptr);
        // 1000 elements of 8 bytes make the 8000 bytes expected in the message; the 24 bytes
        // already granted are not added. That earlier block must still be freed with the frame.
        EXPECT_EQ(frame.scratch<uint64_t>(1000), nullptr);
        EXPECT_FALSE(frame.ok());
    }
    EXPECT_EQ(counting.outstanding(), 0);
    EXPECT_EQ(jvm.pendingClass(), "java/lang/OutOfMemoryError");
    EXPECT_NE(jvm.pendingMessage().find("nativeSomething"), std::string::npos) << jvm.pendingMessage();
    EXPECT_NE(jvm.pendingMessage().find("8000 bytes"), std::string::npos) << jvm.pendingMessage();
    EXPECT_TRUE(jvm.protocolErrors().empty()) << jvm.protocolErrors().front();
}

TEST_P(CallFrameTest, ScratchSizeThatOverflowsIsOutOfMemory)
{
    FakeJvm jvm(GetParam());
    CountingAllocator counting;
    {
        jni::CallFrame frame(jvm.env(), "nativeSomething", counting.allocator());
        // UINT64_MAX / 4 is 2^62 - 1, and 8 bytes for each comes to 2^65 - 8, which does not fit
        // in 64 bits. The count of 0 below shows that the allocator is not even asked, since
        // failed requests are counted too.
        EXPECT_EQ(frame.scratch<double>(UINT64_MAX / 4), nullptr);
    }
    EXPECT_EQ(counting.allocations(), 0);
    EXPECT_EQ(jvm.pendingClass(), "java/lang/OutOfMemoryError");
}

// An operation whose parameters need no scratch asks for 0 bytes like any other: nothing is
// allocated, and the call goes on.
TEST_P(CallFrameTest, ScratchOfNothingAllocatesNothing)
{
    FakeJvm jvm(GetParam());
    CountingAllocator counting(0);  // any allocation would fail
    {
        jni::CallFrame frame(jvm.env(), "nativeSomething", counting.allocator());
        // Null is the normal result for an empty request, so a caller has to tell failure by ok()
        // and not by the pointer.
        EXPECT_EQ(frame.scratch<unsigned char>(0), nullptr);
        EXPECT_TRUE(frame.ok());
    }
    EXPECT_EQ(counting.allocations(), 0);
    EXPECT_EQ(jvm.pendingClass(), "");
}

INSTANTIATE_TEST_SUITE_P(Vm, CallFrameTest, ::testing::Values(FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied),
                         [](const ::testing::TestParamInfo<FakeJvm::Elements>& vm) {
                             return vm.param == FakeJvm::Elements::InPlace ? "InPlace" : "Copying";
                         });

}  // namespace
}  // namespace lmv
