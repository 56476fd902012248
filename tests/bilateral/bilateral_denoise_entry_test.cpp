// nativeBilateralDenoise through a fake JNIEnv: the array protocol (the level arrays come after
// the kernel), argument checks, the failure paths, and arrays passed twice.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "com_quendrel_lumivane_LmvNativeMethods.h"
#include "jni/entry_points.hpp"
#include "reference/bilateral_reference.hpp"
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

// Each test describes one call in a DenoiseCall and hands it to run, which builds the Java arrays
// in a FakeJvm, makes the call and returns an Outcome with the VM and the samples that went in.
// The tests then compare three things: the recorded trace of JNI calls, the pending exception, and
// the output array against the reference filter from expectedOutput. Output arrays start filled
// with one marker value, so a sample that should not have been written shows up. The trace is
// compared entry by entry, so the order in which arrays are obtained and released is part of what
// is tested.
constexpr uint16_t kUntouched = 0xFFF9;

// Says which of the three frame parameters receive the same Java array object; the level arrays
// are never shared.
enum class Shared { None, InputIsOutput, GuideIsOutput, AllThree, InputIsGuide };

// The defaults form a valid call, and tests change only the fields they are about. The lengths are
// fields of their own and do not follow width and height, so a test that resizes the frame must
// set them too. With the filter's margins of 4 before and 8 after the region, the default window
// is columns 0 to 21 of 23, which leaves column 22 as a plain copy of the input.
struct DenoiseCall {
    int32_t width = 23;
    int32_t height = 11;
    int32_t regionX = 2;
    int32_t regionY = 1;
    int32_t regionWidth = 12;
    int32_t regionHeight = 3;
    int32_t radius = 3;
    std::size_t inputLength = 23 * 11;
    std::size_t guideLength = 23 * 11;
    // Two samples more than the frame needs: a longer array must be accepted, and its tail must
    // keep the marker.
    std::size_t outputLength = 23 * 11 + 2;
    // Four levels are required, one for each phase. The two extra entries hold wild values (see
    // run), which would distort the result if they were mistaken for levels.
    std::size_t blackLength = 6;
    std::size_t whiteLength = 6;
    bool nullInput = false, nullGuide = false, nullBlack = false, nullWhite = false, nullOutput = false;
    Shared shared = Shared::None;
};

// Owns the VM, because outputArray is a handle into it and output() reads through it after run has
// returned. The vectors are what the arrays were filled from, and the tests use them as the
// samples from before the call.
struct Outcome {
    std::unique_ptr<FakeJvm> jvm;
    jshortArray outputArray;
    std::vector<uint16_t> input;
    std::vector<uint16_t> guide;
    std::vector<double> black;
    std::vector<double> white;
    std::vector<uint16_t> output() const { return jvm->shorts(outputArray); }
};

// Element access number failAccess, counted from 0, is made to fail; -1 lets all of them succeed.
// Without an allocator the call goes through the exported JNI function, with one it goes straight
// to jni::bilateralDenoise.
Outcome run(const DenoiseCall& call, FakeJvm::Elements elements = FakeJvm::Elements::InPlace, int failAccess = -1,
            const jni::ScratchAllocator* allocator = nullptr)
{
    // The fixed seed gives equal calls equal samples. The braces of the initializer below evaluate
    // from left to right, so the input is drawn before the guide.
    std::mt19937 rng(321);
    Outcome out{std::make_unique<FakeJvm>(elements), nullptr, testing::randomSamples(call.inputLength, rng),
                testing::randomSamples(call.guideLength, rng), {512, 500, 520, 512, 1e9, -1e9},
                {16383, 9000, 30000, 16383, std::numeric_limits<double>::quiet_NaN(), 0}};
    // Cuts the six prepared levels down to the length asked for, for example to 3 or 0 in the
    // tests of short arrays.
    out.black.resize(call.blackLength);
    out.white.resize(call.whiteLength);
    FakeJvm& jvm = *out.jvm;
    // The string is the label under which the trace lists the array, so it has to match the names
    // in kFullCall.
    jshortArray input = call.nullInput ? nullptr : jvm.shortArray("input", out.input);
    jshortArray guide = call.nullGuide ? nullptr : jvm.shortArray("guide", out.guide);
    jdoubleArray black = call.nullBlack ? nullptr : jvm.doubleArray("blackLevels", out.black);
    jdoubleArray white = call.nullWhite ? nullptr : jvm.doubleArray("whiteLevels", out.white);
    out.outputArray = call.nullOutput ? nullptr : jvm.shortArray("output", std::vector<uint16_t>(call.outputLength, kUntouched));
    // Sharing is applied after the arrays exist, by replacing handles. The separate output or
    // guide array is then simply not passed, and the trace lists the shared array under the label
    // it was created with.
    switch (call.shared) {
    case Shared::None: break;
    case Shared::InputIsOutput: out.outputArray = input; break;
    case Shared::GuideIsOutput: out.outputArray = guide; break;
    case Shared::AllThree: out.outputArray = guide = input; break;
    case Shared::InputIsGuide: guide = input; break;
    }
    // Set just before the call, so that position 0 is the first array the native code obtains.
    jvm.failElementAccess(failAccess);
    if (allocator == nullptr) {
        Java_com_quendrel_lumivane_LmvNativeMethods_nativeBilateralDenoise(
            jvm.env(), nullptr, input, guide, call.width, call.height, call.regionX, call.regionY, call.regionWidth,
            call.regionHeight, call.radius, black, white, out.outputArray);
    } else {
        jni::bilateralDenoise(jvm.env(), input, guide, call.width, call.height, call.regionX, call.regionY,
                              call.regionWidth, call.regionHeight, call.radius, black, white, out.outputArray,
                              *allocator);
    }
    return out;
}

// The samples the call should leave in its output array (which starts as `initial`).
std::vector<uint16_t> expectedOutput(const DenoiseCall& call, const Outcome& out, const uint16_t* guide,
                                     std::vector<uint16_t> initial)
{
    // With a dimension of zero or less there is nothing to compute, and the output keeps its
    // starting samples. Otherwise the reference writes over `initial`, so whatever it does not
    // write, such as the tail beyond the frame, stays as it was.
    if (call.width > 0 && call.height > 0)
        reference::bilateralDenoise(out.input.data(), guide, call.width, call.height, call.regionX, call.regionY,
                                    call.regionWidth, call.regionHeight, call.radius, out.black.data(),
                                    out.white.data(), initial.data());
    return initial;
}

// For calls with distinct arrays: the guide is its own array and the output starts as markers.
std::vector<uint16_t> expectedOutput(const DenoiseCall& call, const Outcome& out)
{
    return expectedOutput(call, out, out.guide.data(), std::vector<uint16_t>(call.outputLength, kUntouched));
}

// Entries 0 to 4 obtain the arrays and entries 5 to 9 release them in the same order, so the
// release of array k is entry 5 + k; the failure test relies on this. Only the output is released
// with mode 0, which copies a buffer back to the Java array. JNI_ABORT drops the buffer, which
// suits arrays that are only read.
const Trace kFullCall = {"GetShortArrayElements input",
                         "GetShortArrayElements guide",
                         "GetShortArrayElements output",
                         "GetDoubleArrayElements blackLevels",
                         "GetDoubleArrayElements whiteLevels",
                         "ReleaseShortArrayElements input JNI_ABORT",
                         "ReleaseShortArrayElements guide JNI_ABORT",
                         "ReleaseShortArrayElements output 0",
                         "ReleaseDoubleArrayElements blackLevels JNI_ABORT",
                         "ReleaseDoubleArrayElements whiteLevels JNI_ABORT"};

TEST(BilateralDenoiseEntry, ProtocolAndResultOnInPlaceAndCopyingVms)
{
    // The window is the whole frame, 641 * 420 = 269220 pixels, against 4 * 65536 = 262144 entries
    // in the range table. The default call beside it has a window of only 22 x 11 pixels.
    DenoiseCall large;  // enough window pixels for the range table
    large.width = 641;
    large.height = 420;
    large.regionX = large.regionY = 0;
    large.regionWidth = 641;
    large.regionHeight = 420;
    large.radius = 2;
    large.inputLength = large.guideLength = 641 * 420;
    large.outputLength = 641 * 420 + 2;
    for (const DenoiseCall& call : {DenoiseCall{}, large}) {
        for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
            SCOPED_TRACE(::testing::Message() << call.width << " x " << call.height
                                            << (elements == FakeJvm::Elements::Copied ? ", copying VM" : ", in place"));
            const Outcome out = run(call, elements);
            // The same trace is expected of both kinds of VM: the native code has to release
            // in-place elements just as it releases copies.
            EXPECT_EQ(out.jvm->trace(), kFullCall);
            EXPECT_EQ(out.output(), expectedOutput(call, out));
            EXPECT_FALSE(out.jvm->exceptionPending()) << out.jvm->pendingMessage();
            expectCleanProtocol(*out.jvm);
        }
    }
}

TEST(BilateralDenoiseEntry, ParametersThatLeaveNothingToComputeStillTakeAndReleaseEveryArray)
{
    struct Case {
        const char* name;
        int32_t width, height, radius, regionX;
        std::size_t frameLength;
        bool copies;  // false: the output keeps what it held
    };
    // Two outcomes are mixed here. A frame without samples needs no elements, even where a 32-bit
    // product of its sides would overflow, and writes nothing. A real frame with a radius of zero
    // or less, or with a window outside it, still gets its input copied: region column 40 less the
    // margin of 4 is 36, beyond the 23 columns.
    const Case cases[] = {
        {"width 0, empty frames", 0, 11, 3, 2, 0, false},
        {"negative height", 23, -4, 3, 2, 0, false},
        {"width INT_MIN", INT_MIN, 11, 3, 2, 0, false},
        {"width 0, height INT_MAX", 0, INT_MAX, 3, 2, 0, false},
        {"negative radius", 23, 11, -1, 2, 253, true},
        {"radius INT_MIN", 23, 11, INT_MIN, 2, 253, true},
        {"radius 0", 23, 11, 0, 2, 253, true},
        {"window beyond the frame", 23, 11, 3, 40, 253, true},
    };
    for (const Case& c : cases) {
        for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
            DenoiseCall call;
            call.width = c.width;
            call.height = c.height;
            call.radius = c.radius;
            call.regionX = c.regionX;
            call.inputLength = call.guideLength = c.frameLength;
            // The two spare samples remain even for empty frames, so a stray write has somewhere
            // to show.
            call.outputLength = c.frameLength + 2;
            const Outcome out = run(call, elements);
            EXPECT_EQ(out.jvm->trace(), kFullCall) << c.name;
            std::vector<uint16_t> expected(call.outputLength, kUntouched);
            // Only the frame's samples are replaced; the last two of `expected` keep the marker.
            if (c.copies) std::copy(out.input.begin(), out.input.end(), expected.begin());
            EXPECT_EQ(out.output(), expected) << c.name;
            EXPECT_FALSE(out.jvm->exceptionPending()) << c.name << ": " << out.jvm->pendingMessage();
            expectCleanProtocol(*out.jvm);
        }
    }
}

TEST(BilateralDenoiseEntry, OutOfContractArgumentsRaiseBeforeAnythingIsObtained)
{
    struct Case {
        const char* name;
        DenoiseCall call;
        const char* exception;
        const char* messagePart;
    };
    // Applies one change to a valid default call and returns the result, so each row departs from
    // a working call only in what its lambda sets.
    auto with = [](auto change) {
        DenoiseCall call;
        change(call);
        return call;
    };
    const char* npe = "java/lang/NullPointerException";
    const char* aioobe = "java/lang/ArrayIndexOutOfBoundsException";
    const Case cases[] = {
        {"null input", with([](DenoiseCall& c) { c.nullInput = true; }), npe, "input is null"},
        {"null guide", with([](DenoiseCall& c) { c.nullGuide = true; }), npe, "guide is null"},
        {"null blackLevels", with([](DenoiseCall& c) { c.nullBlack = true; }), npe, "blackLevels is null"},
        {"null whiteLevels", with([](DenoiseCall& c) { c.nullWhite = true; }), npe, "whiteLevels is null"},
        {"null output", with([](DenoiseCall& c) { c.nullOutput = true; }), npe, "output is null"},
        {"null output of an empty frame", with([](DenoiseCall& c) { c.nullOutput = true; c.width = 0; }), npe,
         "output is null"},
        {"short input", with([](DenoiseCall& c) { c.inputLength = 252; }), aioobe, "input has 252 elements, 253 required"},
        {"short guide", with([](DenoiseCall& c) { c.guideLength = 0; }), aioobe, "guide has 0 elements, 253 required"},
        {"short output", with([](DenoiseCall& c) { c.outputLength = 200; }), aioobe,
         "output has 200 elements, 253 required"},
        {"three black levels", with([](DenoiseCall& c) { c.blackLength = 3; }), aioobe,
         "blackLevels has 3 elements, 4 required"},
        {"no white levels, empty frame",
         with([](DenoiseCall& c) {
             // The levels are checked even when the frame has no samples to filter, just as a null
             // output is refused for a width of 0.
             c.whiteLength = 0;
             c.height = 0;
         }),
         aioobe, "whiteLevels has 0 elements, 4 required"},
        {"frame beyond 2^31 - 1 samples",
         with([](DenoiseCall& c) {
             // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would then pass every length
             // check. The arrays still hold only 253 samples, so the expected exception also shows
             // that the frame size is judged before the lengths.
             c.width = 65536;
             c.height = 65536;
         }),
         "java/lang/IllegalArgumentException", "width * height is 4294967296 elements"},
    };
    for (const Case& c : cases) {
        const Outcome out = run(c.call);
        testing::expectRaisedBeforeAnyAccess(*out.jvm, c.exception, c.messagePart, "nativeBilateralDenoise", c.name);
    }
}

TEST(BilateralDenoiseEntry, FailedElementAccessAtEachPositionReleasesWhatWasObtained)
{
    for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
        for (int position = 0; position < 5; ++position) {
            CountingAllocator counting;
            const Outcome out = run(DenoiseCall{}, elements, position, &counting.allocator());
            // The failed access is itself in the trace, hence position + 1 entries. For position 3
            // that is input, guide, output and blackLevels, followed by the releases of the first
            // three only.
            Trace expected(kFullCall.begin(), kFullCall.begin() + position + 1);
            for (int k = 0; k < position; ++k) {
                std::string release = kFullCall[std::size_t(5 + k)];
                if (k == 2) release = "ReleaseShortArrayElements output JNI_ABORT";  // a failed call writes nothing
                expected.push_back(release);
            }
            EXPECT_EQ(out.jvm->trace(), expected) << position;
            EXPECT_EQ(out.jvm->pendingClass(), "java/lang/OutOfMemoryError") << position;
            // Whatever the position of the failure, no scratch memory may still be held when the
            // call returns.
            EXPECT_EQ(counting.outstanding(), 0) << position;
            EXPECT_EQ(out.output(), std::vector<uint16_t>(253 + 2, kUntouched)) << position;
            expectCleanProtocol(*out.jvm);
        }
    }
}

// The call's scratch is one block, allocated once all five arrays are held: its size names the
// parts the call needs (the kernel, 32 bytes rounded up to 64; the range table of 2097152 bytes;
// a copy of 560000 bytes of an input that is the output).
TEST(BilateralDenoiseEntry, FailedScratchAllocationRaisesOutOfMemoryAndReleasesEverything)
{
    // The radius stays at 3, so the kernel is 2 x 2 doubles, 32 bytes. The sizes then add up as 64
    // + 2097152 = 2097216, and with the copy of 700 * 400 two-byte samples as 2097216 + 560000 =
    // 2657216.
    DenoiseCall large;
    large.width = 700;
    large.height = 400;
    large.regionX = large.regionY = 0;
    large.regionWidth = 700;
    large.regionHeight = 400;
    large.inputLength = large.guideLength = 700 * 400;
    large.outputLength = 700 * 400 + 2;
    DenoiseCall aliased = large;
    aliased.shared = Shared::InputIsOutput;
    struct Case {
        const char* name;
        DenoiseCall call;
        // The leading space keeps \" 64 bytes\" from matching the end of a longer number.
        const char* bytes;
    };
    const Case cases[] = {
        {"kernel", DenoiseCall{}, " 64 bytes"},
        {"kernel and range table", large, " 2097216 bytes"},
        {"kernel, copy of an input that is the output, range table", aliased, " 2657216 bytes"},
    };
    for (const Case& c : cases) {
        // With 0 the very first request is refused, yet it is counted, which is why one allocation
        // and none outstanding are expected below.
        CountingAllocator counting(0);
        const Outcome out = run(c.call, FakeJvm::Elements::InPlace, -1, &counting.allocator());
        // The trace goes by the label given at creation, so a shared array appears twice as
        // \"input\".
        const std::string outputName = c.call.shared == Shared::InputIsOutput ? "input" : "output";
        // All five arrays are obtained before the scratch is requested, so all five must be
        // released. The output goes with JNI_ABORT too, since nothing was computed that could be
        // copied back.
        const Trace expected = {"GetShortArrayElements input",
                                "GetShortArrayElements guide",
                                "GetShortArrayElements " + outputName,
                                "GetDoubleArrayElements blackLevels",
                                "GetDoubleArrayElements whiteLevels",
                                "ReleaseShortArrayElements input JNI_ABORT",
                                "ReleaseShortArrayElements guide JNI_ABORT",
                                "ReleaseShortArrayElements " + outputName + " JNI_ABORT",
                                "ReleaseDoubleArrayElements blackLevels JNI_ABORT",
                                "ReleaseDoubleArrayElements whiteLevels JNI_ABORT"};
        EXPECT_EQ(out.jvm->trace(), expected) << c.name;
        EXPECT_EQ(out.jvm->pendingClass(), "java/lang/OutOfMemoryError") << c.name;
        EXPECT_NE(out.jvm->pendingMessage().find("nativeBilateralDenoise"), std::string::npos) << c.name;
        EXPECT_NE(out.jvm->pendingMessage().find(c.bytes), std::string::npos) << c.name << ": " << out.jvm->pendingMessage();
        EXPECT_EQ(counting.allocations(), 1) << c.name;
        EXPECT_EQ(counting.outstanding(), 0) << c.name;
        // When the input is the output, untouched means the input's own samples, without any
        // marker.
        const std::vector<uint16_t> untouched =
            c.call.shared == Shared::InputIsOutput ? out.input : std::vector<uint16_t>(c.call.outputLength, kUntouched);
        EXPECT_EQ(out.output(), untouched) << c.name;
        expectCleanProtocol(*out.jvm);
    }
}

// One Java array passed as two or three of the frames gives what distinct arrays holding the
// same samples give, whether the VM hands out the array itself or a copy.
TEST(BilateralDenoiseEntry, AnArrayPassedTwiceGivesTheResultOfDistinctArrays)
{
    // The three lengths are equal, with no spare samples, because any of these arrays may stand in
    // for another. The region covers the whole frame.
    DenoiseCall base;
    base.width = 41;
    base.height = 30;
    base.regionX = base.regionY = 0;
    base.regionWidth = 41;
    base.regionHeight = 30;
    base.radius = 4;
    base.inputLength = base.guideLength = base.outputLength = 41 * 30;
    for (Shared shared : {Shared::InputIsOutput, Shared::GuideIsOutput, Shared::AllThree, Shared::InputIsGuide}) {
        for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
            SCOPED_TRACE(::testing::Message() << "sharing " << int(shared)
                                            << (elements == FakeJvm::Elements::Copied ? ", copying VM" : ", in place"));
            DenoiseCall call = base;
            call.shared = shared;
            const Outcome out = run(call, elements);
            // Only in these two cases does the guide parameter receive the input array; in the
            // others the guide has samples of its own.
            const bool sharedGuide = shared == Shared::AllThree || shared == Shared::InputIsGuide;
            const uint16_t* guide = sharedGuide ? out.input.data() : out.guide.data();
            // What the array passed as output holds before the call: markers, the input or the
            // guide.
            std::vector<uint16_t> initial(call.outputLength, kUntouched);
            if (shared == Shared::InputIsOutput || shared == Shared::AllThree) initial = out.input;
            if (shared == Shared::GuideIsOutput) initial = out.guide;
            const std::vector<uint16_t> expected = expectedOutput(call, out, guide, initial);
            const std::vector<uint16_t> written = out.output();
            EXPECT_EQ(written, expected);
            // Makes sure the case has a visible effect; if filtering changed nothing, the
            // comparison above would say little about sharing.
            EXPECT_NE(written, initial);
            EXPECT_FALSE(out.jvm->exceptionPending()) << out.jvm->pendingMessage();
            expectCleanProtocol(*out.jvm);
        }
    }
}

}  // namespace
}  // namespace lmv
