// nativeBoxBlur through a fake JNIEnv: the array protocol, the early return, argument checks
// and the failure paths.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "com_quendrel_lumivane_LmvNativeMethods.h"
#include "jni/entry_points.hpp"
#include "reference/box_blur_reference.hpp"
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

constexpr uint16_t kPrior = 0x5A5A;  // what `output` holds before the call

struct BlurCall {
    int32_t width = 14;
    int32_t height = 9;
    int32_t kernelWidth = 5;
    int32_t kernelHeight = 3;
    int32_t regionX = 1;
    int32_t regionY = 2;
    int32_t regionWidth = 12;
    int32_t regionHeight = 7;
    int32_t colourClasses = 3;
    int32_t iterations = 2;
    std::size_t inputLength = 14 * 9;
    std::size_t outputLength = 14 * 9 + 5;  // elements beyond the frame must stay as they were
    bool nullInput = false;
    bool nullOutput = false;
    bool sameArray = false;  // one array passed as input and output
};

struct Outcome {
    std::unique_ptr<FakeJvm> jvm;
    jshortArray output;
    std::vector<uint16_t> input;
    std::vector<uint16_t> result() const { return jvm->shorts(output); }
};

Outcome run(const BlurCall& c, FakeJvm::Elements elements = FakeJvm::Elements::InPlace, int failAccess = -1,
            const jni::ScratchAllocator* allocator = nullptr)
{
    std::mt19937 rng(41);
    Outcome out{std::make_unique<FakeJvm>(elements), nullptr, testing::randomSamples(c.inputLength, rng)};
    FakeJvm& jvm = *out.jvm;
    jshortArray input = c.nullInput ? nullptr : jvm.shortArray("input", out.input);
    if (c.sameArray)
        out.output = input;
    else
        out.output = c.nullOutput ? nullptr : jvm.shortArray("output", std::vector<uint16_t>(c.outputLength, kPrior));
    jvm.failElementAccess(failAccess);
    if (allocator == nullptr) {
        Java_com_quendrel_lumivane_LmvNativeMethods_nativeBoxBlur(
            jvm.env(), nullptr, input, out.output, c.width, c.height, c.kernelWidth, c.kernelHeight, c.regionX,
            c.regionY, c.regionWidth, c.regionHeight, c.colourClasses, c.iterations);
    } else {
        jni::boxBlur(jvm.env(), input, out.output, c.width, c.height, c.kernelWidth, c.kernelHeight, c.regionX,
                     c.regionY, c.regionWidth, c.regionHeight, c.colourClasses, c.iterations, *allocator);
    }
    return out;
}

// The reference's result in an array of `length` elements that held `prior` before.
std::vector<uint16_t> expectedOutput(const BlurCall& c, const std::vector<uint16_t>& input,
                                     std::vector<uint16_t> prior)
{
    reference::boxBlur(input.data(), prior.data(), c.width, c.height, c.kernelWidth, c.kernelHeight, c.regionX,
                       c.regionY, c.regionWidth, c.regionHeight, c.colourClasses, c.iterations);
    return prior;
}

std::vector<uint16_t> expectedOutput(const BlurCall& c, const std::vector<uint16_t>& input)
{
    return expectedOutput(c, input, std::vector<uint16_t>(c.outputLength, kPrior));
}

const Trace kFullCall = {"GetShortArrayElements input", "GetShortArrayElements output",
                         "ReleaseShortArrayElements input JNI_ABORT", "ReleaseShortArrayElements output 0"};

TEST(BoxBlurEntry, ProtocolAndResultOnInPlaceAndCopyingVms)
{
    for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
        for (int32_t iterations : {1, 3}) {
            BlurCall call;
            call.iterations = iterations;
            CountingAllocator counting;
            const Outcome out = run(call, elements, -1, &counting.allocator());
            EXPECT_EQ(out.jvm->trace(), kFullCall);
            EXPECT_EQ(out.result(), expectedOutput(call, out.input)) << iterations;
            EXPECT_FALSE(out.jvm->exceptionPending()) << out.jvm->pendingMessage();
            EXPECT_GT(counting.allocations(), 0);
            EXPECT_EQ(counting.outstanding(), 0);
            expectCleanProtocol(*out.jvm);
        }
    }
}

// A count parameter below 1 gives the copy of the first width * height samples, and the
// arrays are obtained and released as in a full call; the kernel sizes and the region are
// then never looked at.
TEST(BoxBlurEntry, CountParametersBelowOneReturnTheCopy)
{
    struct Case {
        const char* name;
        int32_t colourClasses, regionWidth, regionHeight, iterations;
        int32_t regionX, regionY, kernelWidth;
    };
    const Case cases[] = {
        {"colourClasses 0", 0, 12, 7, 2, 1, 2, 5},
        {"colourClasses -1", -1, 12, 7, 2, 1, 2, 5},
        {"regionWidth 0", 3, 0, 7, 2, 1, 2, 5},
        {"regionHeight negative", 3, 12, -7, 2, 1, 2, 5},
        {"iterations 0", 3, 12, 7, 0, 1, 2, 5},
        {"iterations INT_MIN", 3, 12, 7, INT_MIN, 1, 2, 5},
        {"iterations 0, region outside the frame", 3, 50, 70, 0, -4, 100, 5},
        {"iterations 0, kernel size below -1", 3, 12, 7, 0, 1, 2, -9},
        {"regionWidth 0, region at INT_MAX", 3, 0, 7, 2, INT_MAX, INT_MAX, 5},
    };
    for (const Case& c : cases) {
        BlurCall call;
        call.colourClasses = c.colourClasses;
        call.regionWidth = c.regionWidth;
        call.regionHeight = c.regionHeight;
        call.iterations = c.iterations;
        call.regionX = c.regionX;
        call.regionY = c.regionY;
        call.kernelWidth = c.kernelWidth;
        for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
            CountingAllocator counting;
            const Outcome out = run(call, elements, -1, &counting.allocator());
            std::vector<uint16_t> want = out.input;
            want.resize(call.outputLength, kPrior);
            EXPECT_EQ(out.jvm->trace(), kFullCall) << c.name;
            EXPECT_EQ(out.result(), want) << c.name;
            EXPECT_EQ(counting.allocations(), 0) << c.name;
            EXPECT_FALSE(out.jvm->exceptionPending()) << c.name << ": " << out.jvm->pendingMessage();
            expectCleanProtocol(*out.jvm);
        }
    }
}

// A frame size of 0 copies nothing and needs no elements; both sizes negative multiply to a
// positive count, which is copied like any other. (A negative product raises: see below.)
TEST(BoxBlurEntry, FrameSizesOfZeroOrLessCopyTheirProduct)
{
    struct Case {
        const char* name;
        int32_t width, height;
        std::size_t copied;
    };
    const Case cases[] = {
        {"width 0", 0, 9, 0},
        {"height 0 with a negative width", -4, 0, 0},
        {"both negative", -2, -3, 6},
    };
    for (const Case& c : cases) {
        BlurCall call;
        call.width = c.width;
        call.height = c.height;
        call.iterations = 0;
        call.inputLength = c.copied;
        call.outputLength = c.copied + 2;
        const Outcome out = run(call, FakeJvm::Elements::Copied);
        std::vector<uint16_t> want = out.input;
        want.resize(call.outputLength, kPrior);
        EXPECT_EQ(out.jvm->trace(), kFullCall) << c.name;
        EXPECT_EQ(out.result(), want) << c.name;
        EXPECT_FALSE(out.jvm->exceptionPending()) << c.name << ": " << out.jvm->pendingMessage();
        expectCleanProtocol(*out.jvm);
    }
}

TEST(BoxBlurEntry, OutOfContractArgumentsRaiseBeforeAnythingIsObtained)
{
    struct Case {
        const char* name;
        BlurCall call;
        const char* exception;
        const char* messagePart;
    };
    auto with = [](auto change) {
        BlurCall call;
        change(call);
        return call;
    };
    constexpr const char* kIae = "java/lang/IllegalArgumentException";
    constexpr const char* kBounds = "does not lie inside the frame, columns 0 .. 13 and rows 0 .. 8";
    const Case cases[] = {
        {"null input", with([](BlurCall& c) { c.nullInput = true; }), "java/lang/NullPointerException", "input"},
        {"null output", with([](BlurCall& c) { c.nullOutput = true; }), "java/lang/NullPointerException", "output"},
        {"null output, nothing to smooth", with([](BlurCall& c) { c.nullOutput = true; c.iterations = 0; }),
         "java/lang/NullPointerException", "output"},
        {"short input", with([](BlurCall& c) { c.inputLength = 125; }), "java/lang/ArrayIndexOutOfBoundsException",
         "input has 125 elements, 126 required"},
        {"short output, nothing to smooth", with([](BlurCall& c) { c.outputLength = 3; c.colourClasses = 0; }),
         "java/lang/ArrayIndexOutOfBoundsException", "output has 3 elements, 126 required"},
        {"frame beyond 2^31 - 1 samples", with([](BlurCall& c) { c.width = c.height = 65536; }), kIae,
         "4294967296 elements"},
        {"negative height", with([](BlurCall& c) { c.height = -3; c.iterations = 0; }), kIae, "negative"},
        {"width INT_MIN", with([](BlurCall& c) { c.width = INT_MIN; c.height = 1; c.iterations = 0; }), kIae,
         "negative"},
        {"frame of -65536 x -65536 samples", with([](BlurCall& c) { c.width = c.height = -65536; }), kIae,
         "4294967296 elements"},
        {"kernelWidth -2", with([](BlurCall& c) { c.kernelWidth = -2; }), kIae, "kernelWidth is -2"},
        {"kernelHeight INT_MIN", with([](BlurCall& c) { c.kernelHeight = INT_MIN; }), kIae,
         "kernelHeight is -2147483648"},
        {"regionX -1", with([](BlurCall& c) { c.regionX = -1; }), kIae, "columns -1 .. 10 and rows 2 .. 8"},
        {"regionY -2", with([](BlurCall& c) { c.regionY = -2; }), kIae, "columns 1 .. 12 and rows -2 .. 4"},
        {"region one column too wide", with([](BlurCall& c) { c.regionWidth = 14; }), kIae, kBounds},
        {"region one row too high", with([](BlurCall& c) { c.regionHeight = 8; }), kIae, "rows 2 .. 9"},
        {"region end beyond 32 bits", with([](BlurCall& c) { c.regionX = INT_MAX; c.regionWidth = INT_MAX; }), kIae,
         "columns 2147483647 .. 4294967293"},
        {"region of a frame of width 0", with([](BlurCall& c) { c.width = 0; c.inputLength = 0; }), kIae,
         "columns 0 .. -1"},
    };
    for (const Case& c : cases) {
        CountingAllocator counting;
        const Outcome out = run(c.call, FakeJvm::Elements::InPlace, -1, &counting.allocator());
        testing::expectRaisedBeforeAnyAccess(*out.jvm, c.exception, c.messagePart, "nativeBoxBlur", c.name);
        EXPECT_EQ(counting.allocations(), 0) << c.name;
    }
}

TEST(BoxBlurEntry, FailedElementAccessAtEachPositionReleasesWhatWasObtained)
{
    for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
        for (int32_t iterations : {0, 2}) {  // the early return obtains the same arrays
            for (int position = 0; position < 2; ++position) {
                BlurCall call;
                call.iterations = iterations;
                CountingAllocator counting;
                const Outcome out = run(call, elements, position, &counting.allocator());
                Trace expected(kFullCall.begin(), kFullCall.begin() + position + 1);
                if (position == 1) expected.push_back("ReleaseShortArrayElements input JNI_ABORT");
                EXPECT_EQ(out.jvm->trace(), expected) << position;
                EXPECT_EQ(out.jvm->pendingClass(), "java/lang/OutOfMemoryError");
                EXPECT_EQ(counting.allocations(), 0);
                EXPECT_EQ(out.result(), std::vector<uint16_t>(call.outputLength, kPrior));
                expectCleanProtocol(*out.jvm);
            }
        }
    }
}

// Each scratch allocation of a call in turn fails: OutOfMemoryError naming the method and the
// size, both arrays released, output not written (also on a VM that hands out the array itself).
TEST(BoxBlurEntry, FailedScratchAllocationRaisesOutOfMemoryAndWritesNothing)
{
    BlurCall call;
    call.iterations = 3;
    CountingAllocator probe;
    run(call, FakeJvm::Elements::Copied, -1, &probe.allocator());
    ASSERT_GT(probe.allocations(), 0);
    for (int failAt = 0; failAt < probe.allocations(); ++failAt) {
        for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
            CountingAllocator counting(failAt);
            const Outcome out = run(call, elements, -1, &counting.allocator());
            EXPECT_EQ(out.jvm->trace(), (Trace{"GetShortArrayElements input", "GetShortArrayElements output",
                                               "ReleaseShortArrayElements input JNI_ABORT",
                                               "ReleaseShortArrayElements output JNI_ABORT"}))
                << failAt;
            EXPECT_EQ(out.jvm->pendingClass(), "java/lang/OutOfMemoryError") << failAt;
            EXPECT_NE(out.jvm->pendingMessage().find("nativeBoxBlur: cannot allocate"), std::string::npos)
                << out.jvm->pendingMessage();
            EXPECT_NE(out.jvm->pendingMessage().find("bytes"), std::string::npos) << out.jvm->pendingMessage();
            EXPECT_EQ(counting.outstanding(), 0);
            EXPECT_EQ(out.result(), std::vector<uint16_t>(call.outputLength, kPrior));
            expectCleanProtocol(*out.jvm);
        }
    }
}

// One array as both input and output: the result is the blur of what it held, whether the VM
// hands out the array itself (the same memory twice) or copies.
TEST(BoxBlurEntry, OneArrayAsInputAndOutput)
{
    for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
        for (int32_t iterations : {1, 2, 5}) {
            // Large enough for a team of workers, each with tiles of its own.
            BlurCall call;
            call.width = 256;
            call.height = 512;
            call.regionX = 3;
            call.regionY = 1;
            call.regionWidth = 250;
            call.regionHeight = 508;
            call.inputLength = 256 * 512;
            call.sameArray = true;
            call.iterations = iterations;
            call.colourClasses = 2;
            const Outcome out = run(call, elements);
            EXPECT_EQ(out.result(), expectedOutput(call, out.input, out.input)) << iterations;
            EXPECT_FALSE(out.jvm->exceptionPending()) << out.jvm->pendingMessage();
            EXPECT_EQ(out.jvm->trace(), (Trace{"GetShortArrayElements input", "GetShortArrayElements input",
                                               "ReleaseShortArrayElements input JNI_ABORT",
                                               "ReleaseShortArrayElements input 0"}));
        }
    }
}

}  // namespace
}  // namespace lmv
