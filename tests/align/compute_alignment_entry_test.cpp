// nativeComputeAlignment through a fake JNIEnv: the array protocol, argument checks and the
// failure paths.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "com_quendrel_lumivane_LmvNativeMethods.h"
#include "jni/entry_points.hpp"
#include "reference/align_reference.hpp"
#include "support/fake_jni.hpp"
#include "support/protocol_expectations.hpp"
#include "support/scratch_faults.hpp"
#include "support/test_support.hpp"

namespace lmv {
namespace {

using testing::CountingAllocator;
using testing::expectCleanProtocol;
using testing::FakeJvm;
using Trace = std::vector<std::string>;

// The defaults describe a valid call, so a test changes only the fields it is about. A 12 x 10
// window with radius 2 needs frames of (12 + 4) x (10 + 4) = 16 x 14 = 224 samples.
struct AlignmentCall {
    int32_t windowWidth = 12;
    int32_t windowHeight = 10;
    int32_t radius = 2;
    int32_t threads = 2;
    // The lengths do not follow the window fields: a test that changes the window or the radius
    // has to set them itself if the call is to stay valid.
    std::size_t referenceLength = std::size_t(16) * 14;
    std::size_t targetLength = std::size_t(16) * 14;
    // One more than the two elements the call needs, so that the tests can see the third one left
    // alone.
    std::size_t shiftLength = 3;
    bool nullReference = false;
    bool nullTarget = false;
    bool nullShift = false;
};

// What a test inspects after the call. The fake VM is kept alive here because `shiftOut` is a
// handle into it, and the samples are kept so that the expected shift can be computed from the
// same data.
struct Outcome {
    std::unique_ptr<FakeJvm> jvm;
    jintArray shiftOut;
    std::vector<uint16_t> reference;
    std::vector<uint16_t> target;
    std::vector<int32_t> shift() const { return jvm->ints(shiftOut); }
};

// Builds the arrays, makes one call and returns the state it left. Without an allocator the call
// goes through the exported function; with one it goes to the inner function, the only one that
// accepts an allocator. A `failAccess` of -1 means that no element access fails, and 0 or 1 picks
// the access that does.
Outcome run(const AlignmentCall& call, FakeJvm::Elements elements = FakeJvm::Elements::InPlace,
            int failAccess = -1, const jni::ScratchAllocator* allocator = nullptr)
{
    // The fixed seed gives two runs with equal lengths the same samples, which the thread count
    // test relies on.
    std::mt19937 rng(99);
    // Braced initialisers are evaluated left to right, so the reference samples are drawn from the
    // generator before the target samples.
    Outcome out{std::make_unique<FakeJvm>(elements), nullptr, testing::randomSamples(call.referenceLength, rng),
                testing::randomSamples(call.targetLength, rng)};
    FakeJvm& jvm = *out.jvm;
    jshortArray reference = call.nullReference ? nullptr : jvm.shortArray("reference", out.reference);
    jshortArray target = call.nullTarget ? nullptr : jvm.shortArray("target", out.target);
    // -7 marks an element as unwritten: with the radii used here, at most 4, no shift can have
    // that value.
    out.shiftOut = call.nullShift ? nullptr : jvm.intArray("shiftOut", std::vector<int32_t>(call.shiftLength, -7));
    jvm.failElementAccess(failAccess);
    if (allocator == nullptr) {
        Java_com_quendrel_lumivane_LmvNativeMethods_nativeComputeAlignment(
            jvm.env(), nullptr, reference, target, call.windowWidth, call.windowHeight, call.radius, call.threads,
            out.shiftOut);
    } else {
        jni::computeAlignment(jvm.env(), reference, target, call.windowWidth, call.windowHeight, call.radius,
                              call.threads, out.shiftOut, *allocator);
    }
    return out;
}

// The JNI calls of a successful run, in order. The shift is written while both frames are held,
// and neither frame is copied back. Scratch allocations do not show up in this list.
const Trace kFullCall = {"GetShortArrayElements reference", "GetShortArrayElements target",
                         "SetIntArrayRegion shiftOut 0 2", "ReleaseShortArrayElements reference JNI_ABORT",
                         "ReleaseShortArrayElements target JNI_ABORT"};

TEST(ComputeAlignmentEntry, ProtocolAndResultOnInPlaceAndCopyingVms)
{
    // A VM may hand out its own storage or a copy of it; the sequence of calls and the result must
    // be the same for both.
    for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
        const AlignmentCall call;
        const Outcome out = run(call, elements);
        const reference::AlignmentResult expected =
            reference::computeAlignment(out.reference.data(), out.target.data(), 12, 10, 2);
        EXPECT_EQ(out.jvm->trace(), kFullCall);
        // The third element must still hold its filler.
        EXPECT_EQ(out.shift(), (std::vector<int32_t>{expected.dx, expected.dy, -7}));
        EXPECT_FALSE(out.jvm->exceptionPending());
        expectCleanProtocol(*out.jvm);
    }
}

// These calls are valid, not errors: the arrays are obtained and the shift is written as in any
// other call.
TEST(ComputeAlignmentEntry, ParametersThatLeaveNothingToCompareGiveTheZeroShift)
{
    struct Case {
        const char* name;
        int32_t windowWidth, windowHeight, radius;
        std::size_t frameLength;
    };
    // A required length of 0 lets the first four cases pass empty frames. Radius 0 still compares
    // the one candidate, the zero shift, over 12 x 10 = 120 samples.
    const Case cases[] = {
        {"negative radius", 12, 10, -3, 0},
        {"radius INT_MIN", 12, 10, INT_MIN, 0},
        {"zero window width", 0, 10, 2, 0},
        {"negative window height", 12, -5, 2, 0},
        {"radius 0", 12, 10, 0, 120},
    };
    for (const Case& c : cases) {
        AlignmentCall call;
        call.windowWidth = c.windowWidth;
        call.windowHeight = c.windowHeight;
        call.radius = c.radius;
        call.referenceLength = call.targetLength = c.frameLength;
        CountingAllocator counting;
        const Outcome out = run(call, FakeJvm::Elements::Copied, -1, &counting.allocator());
        EXPECT_EQ(out.jvm->trace(), kFullCall) << c.name;
        EXPECT_EQ(out.shift(), (std::vector<int32_t>{0, 0, -7})) << c.name;
        // The single candidate of radius 0 needs scratch for its cost. The other cases ask for 0
        // bytes, which CallFrame answers without going to the allocator.
        EXPECT_EQ(counting.allocations(), c.radius == 0 ? 1 : 0) << c.name;
        EXPECT_FALSE(out.jvm->exceptionPending()) << c.name;
        expectCleanProtocol(*out.jvm);
    }
}

TEST(ComputeAlignmentEntry, AnyThreadCountGivesTheSameShift)
{
    AlignmentCall call;
    call.radius = 4;
    // Radius 4 widens the frame to (12 + 8) x (10 + 8).
    call.referenceLength = call.targetLength = std::size_t(20) * 18;
    // This baseline uses the default of two threads; the loop covers one thread as well as counts
    // that are zero, negative or far too large.
    const std::vector<int32_t> serial = run(call).shift();
    for (int32_t threads : {INT_MIN, -1, 0, 1, 2, 4, 64, 100000, INT_MAX}) {
        call.threads = threads;
        EXPECT_EQ(run(call).shift(), serial) << threads;
    }
}

TEST(ComputeAlignmentEntry, OutOfContractArgumentsRaiseBeforeAnythingIsObtained)
{
    struct Case {
        const char* name;
        AlignmentCall call;
        const char* exception;
        const char* messagePart;
    };
    // Applies one change to a default call, so that each case departs from a valid call in just
    // the way its name says.
    auto with = [](auto change) {
        AlignmentCall call;
        change(call);
        return call;
    };
    // The last two cases keep arrays of 224 samples, so their IllegalArgumentException also shows
    // that the frame size is judged before the array lengths. For the first of them, 65536 + 4 =
    // 65540 and 65540 x 65540 = 4295491600. In the second, INT_MAX + 4 already exceeds 32 bits for
    // a single row.
    const Case cases[] = {
        {"null reference", with([](AlignmentCall& c) { c.nullReference = true; }), "java/lang/NullPointerException",
         "reference"},
        {"null target", with([](AlignmentCall& c) { c.nullTarget = true; }), "java/lang/NullPointerException", "target"},
        {"null shiftOut", with([](AlignmentCall& c) { c.nullShift = true; }), "java/lang/NullPointerException",
         "shiftOut"},
        {"short reference", with([](AlignmentCall& c) { c.referenceLength = 16 * 14 - 1; }),
         "java/lang/ArrayIndexOutOfBoundsException", "reference has 223 elements, 224 required"},
        {"short target", with([](AlignmentCall& c) { c.targetLength = 5; }),
         "java/lang/ArrayIndexOutOfBoundsException", "target has 5 elements, 224 required"},
        {"short shiftOut", with([](AlignmentCall& c) { c.shiftLength = 1; }),
         "java/lang/ArrayIndexOutOfBoundsException", "shiftOut has 1 element, 2 required"},
        {"frame beyond 2^31 - 1 samples", with([](AlignmentCall& c) { c.windowWidth = c.windowHeight = 65536; }),
         "java/lang/IllegalArgumentException", "4295491600"},
        {"row length beyond 32 bits", with([](AlignmentCall& c) { c.windowWidth = INT_MAX; }),
         "java/lang/IllegalArgumentException", "too large"},
    };
    for (const Case& c : cases) {
        const Outcome out = run(c.call);
        testing::expectRaisedBeforeAnyAccess(*out.jvm, c.exception, c.messagePart, "nativeComputeAlignment", c.name);
    }
}

// The call makes two element accesses, and each is made to fail in turn on both kinds of VM.
TEST(ComputeAlignmentEntry, FailedElementAccessAtEachPositionReleasesWhatWasObtained)
{
    for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
        for (int position = 0; position < 2; ++position) {
            CountingAllocator counting;
            const Outcome out = run(AlignmentCall{}, elements, position, &counting.allocator());
            // The failed Get is itself part of the trace, hence the + 1: position 0 leaves one
            // entry and position 1 leaves two.
            Trace expected(kFullCall.begin(), kFullCall.begin() + position + 1);
            // Only the reference is held when the second access fails; at position 0 there is
            // nothing to release.
            if (position == 1) expected.push_back("ReleaseShortArrayElements reference JNI_ABORT");
            EXPECT_EQ(out.jvm->trace(), expected) << position;
            EXPECT_EQ(out.jvm->pendingClass(), "java/lang/OutOfMemoryError");
            // The entry returns before it asks for scratch.
            EXPECT_EQ(counting.allocations(), 0);
            EXPECT_EQ(out.shift(), (std::vector<int32_t>{-7, -7, -7}));
            expectCleanProtocol(*out.jvm);
        }
    }
}

TEST(ComputeAlignmentEntry, FailedCostTableAllocationRaisesOutOfMemoryAndReleasesBothFrames)
{
    // With 0 the very first allocation is refused, and a call makes just one.
    CountingAllocator counting(0);
    const Outcome out = run(AlignmentCall{}, FakeJvm::Elements::Copied, -1, &counting.allocator());
    // No SetIntArrayRegion appears, so the shift array keeps its filler.
    EXPECT_EQ(out.jvm->trace(), (Trace{"GetShortArrayElements reference", "GetShortArrayElements target",
                                       "ReleaseShortArrayElements reference JNI_ABORT",
                                       "ReleaseShortArrayElements target JNI_ABORT"}));
    EXPECT_EQ(out.jvm->pendingClass(), "java/lang/OutOfMemoryError");
    // The message must name both the method and the size. Nine costs of 8 bytes are 72 bytes,
    // which fill two 64-byte lines, or 128 bytes; three such tables come to 384.
    EXPECT_NE(out.jvm->pendingMessage().find("nativeComputeAlignment"), std::string::npos);
    // The 3 x 3 cost table and a partial table for each of the two threads, 64-byte lines each.
    EXPECT_NE(out.jvm->pendingMessage().find("384 bytes"), std::string::npos) << out.jvm->pendingMessage();
    EXPECT_EQ(counting.outstanding(), 0);
    EXPECT_EQ(out.shift(), (std::vector<int32_t>{-7, -7, -7}));
    expectCleanProtocol(*out.jvm);
}

}  // namespace
}  // namespace lmv
