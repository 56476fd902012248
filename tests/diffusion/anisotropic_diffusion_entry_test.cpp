// nativeAnisotropicDiffusion through a fake JNIEnv: the array protocol, the working memory,
// argument checks and the failure paths.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "com_quendrel_lumivane_LmvNativeMethods.h"
#include "diffusion/diffusion.hpp"
#include "jni/entry_points.hpp"
#include "reference/diffusion_reference.hpp"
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

// The diffusion clamps its results to 0 to 65535, so an element that still holds a negative fill
// cannot be taken for a written sample.
constexpr int32_t kUntouched = -7;

// The defaults form a valid call: 13 x 11 = 143 samples, with 143 elements of input and guide. The
// lengths are fields of their own and do not follow width and height, so a test can make an array
// too short, or ask for a huge frame without allocating one.
struct DiffusionCall {
    int32_t width = 13;
    int32_t height = 11;
    int32_t iterations = 3;
    int32_t kappaBase = 200;
    int32_t kappaRange = 800;
    std::size_t inputLength = 13 * 11;
    std::size_t guideLength = 13 * 11;
    // Two elements more than the frame needs; they must come back as kUntouched, which shows a
    // write past the last sample.
    std::size_t outputLength = 13 * 11 + 2;
    bool nullInput = false;
    bool nullGuide = false;
    bool nullOutput = false;
    // When set, run() passes the input's handle a second time and looks at neither nullOutput nor
    // outputLength.
    bool outputIsInput = false;  // one Java array passed as both
};

// Owns the fake VM because `output` is a handle that result() reads through it. `input` and
// `guide` must keep the values from before the call, since expected() computes from them after it.
struct Outcome {
    std::unique_ptr<FakeJvm> jvm;
    jintArray output;
    std::vector<int32_t> input;
    std::vector<uint16_t> guide;
    std::vector<int32_t> result() const { return jvm->ints(output); }

    // What the definition gives for this call, in an array of the output's length.
    std::vector<int32_t> expected(const DiffusionCall& call) const
    {
        // The reference writes the frame's samples only, so what lies beyond them keeps the fill
        // and takes part in the comparison. For an output of 145 elements that is the last two.
        std::vector<int32_t> out(call.outputLength, kUntouched);
        // A shared array starts out as the input. The reference still reads from the separate
        // `input` vector, so its result cannot suffer from reading samples already overwritten.
        if (call.outputIsInput) out = input;
        reference::anisotropicDiffusion(input.data(), guide.data(), call.width, call.height, call.iterations,
                                        call.kappaBase, call.kappaRange, out.data());
        return out;
    }
};

// Builds the arrays, makes one call and returns what is needed to judge it. Without an allocator
// it goes through the exported JNI function; with one it calls the inner function that takes the
// allocator, so that scratch blocks can be counted or refused. A failAccess of 0, 1 or 2 fails the
// access to input, guide or output; -1 fails none.
Outcome run(const DiffusionCall& call, FakeJvm::Elements elements = FakeJvm::Elements::InPlace, int failAccess = -1,
            const jni::ScratchAllocator* allocator = nullptr)
{
    // The fixed seed gives calls of equal lengths the same samples, so a failure can be repeated.
    std::mt19937 rng(31);
    // Reaches below 0 and above 65535, so the clamp at both ends takes part in the comparisons.
    std::uniform_int_distribution<int32_t> sample(-300, 66000);
    Outcome out{std::make_unique<FakeJvm>(elements), nullptr, std::vector<int32_t>(call.inputLength),
                testing::randomSamples(call.guideLength, rng)};
    for (int32_t& v : out.input) v = sample(rng);
    FakeJvm& jvm = *out.jvm;
    jintArray input = call.nullInput ? nullptr : jvm.intArray("input", out.input);
    jshortArray guide = call.nullGuide ? nullptr : jvm.shortArray("guide", out.guide);
    // Handing over the same handle, not a second array with equal contents, is what makes the
    // entry point see one Java array under two parameters.
    if (call.outputIsInput) out.output = input;
    else out.output = call.nullOutput ? nullptr : jvm.intArray("output", std::vector<int32_t>(call.outputLength, kUntouched));
    jvm.failElementAccess(failAccess);
    if (allocator == nullptr) {
        Java_com_quendrel_lumivane_LmvNativeMethods_nativeAnisotropicDiffusion(
            jvm.env(), nullptr, input, guide, call.width, call.height, call.iterations, call.kappaBase,
            call.kappaRange, out.output);
    } else {
        jni::anisotropicDiffusion(jvm.env(), input, guide, call.width, call.height, call.iterations, call.kappaBase,
                                  call.kappaRange, out.output, *allocator);
    }
    return out;
}

// Input and guide are only read, so JNI_ABORT releases them without a copy-back; mode 0 copies the
// output back and frees the copy. The order matters to the test of failed accesses, which cuts its
// expected trace from the first three entries.
const Trace kFullCall = {"GetIntArrayElements input",
                         "GetShortArrayElements guide",
                         "GetIntArrayElements output",
                         "ReleaseIntArrayElements input JNI_ABORT",
                         "ReleaseShortArrayElements guide JNI_ABORT",
                         "ReleaseIntArrayElements output 0"};

// The rows in flight come from the call's scratch memory, one block: none when nothing moves or
// for a single pass from the input to the output, one for more.
TEST(AnisotropicDiffusionEntry, ProtocolResultAndWorkingMemoryOnInPlaceAndCopyingVms)
{
    struct Case {
        int32_t iterations;
        // How many scratch blocks the call may ask for, not a number of image frames.
        int frames;
    };
    // On a copying VM the results reach the Java array only through the final release; in place
    // they are written to it directly. Both must end with the same array.
    for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
        for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 1}, Case{6, 1}}) {
            DiffusionCall call;
            call.iterations = c.iterations;
            CountingAllocator counting;
            const Outcome out = run(call, elements, -1, &counting.allocator());
            EXPECT_EQ(out.jvm->trace(), kFullCall);
            EXPECT_EQ(out.result(), out.expected(call)) << c.iterations;
            EXPECT_EQ(counting.allocations(), c.frames) << c.iterations;
            // Each block that was handed out has been given back by the time the call returns.
            EXPECT_EQ(counting.outstanding(), 0);
            EXPECT_FALSE(out.jvm->exceptionPending());
            expectCleanProtocol(*out.jvm);
        }
    }
}

// One Java array as input and output: each pass must read only values of the iteration before.
TEST(AnisotropicDiffusionEntry, OneArrayAsInputAndOutputGivesTheDefinedResult)
{
    for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
        for (int32_t iterations : {1, 2, 3, 4}) {
            DiffusionCall call;
            call.iterations = iterations;
            call.outputIsInput = true;
            // The shared array has exactly 143 elements, so there is no untouched tail in this
            // test.
            call.outputLength = call.inputLength;
            const Outcome out = run(call, elements);
            EXPECT_EQ(out.result(), out.expected(call)) << iterations << " iterations";
            // The array is obtained twice and released twice. On a copying VM the release with
            // JNI_ABORT drops the input's copy, and only the release with 0 carries values back,
            // so the old samples cannot replace the results.
            EXPECT_EQ(out.jvm->trace(), (Trace{"GetIntArrayElements input", "GetShortArrayElements guide",
                                               "GetIntArrayElements input", "ReleaseIntArrayElements input JNI_ABORT",
                                               "ReleaseShortArrayElements guide JNI_ABORT",
                                               "ReleaseIntArrayElements input 0"}));
            expectCleanProtocol(*out.jvm);
        }
    }
}

TEST(AnisotropicDiffusionEntry, FramesWithoutPixelsWriteNothingAndStillReleaseEverything)
{
    struct Case {
        const char* name;
        int32_t width, height;
    };
    // A negative width passes when there are no rows: -13 x 0 asks for no samples, whereas -13 x
    // 11 raises an IllegalArgumentException in the next test.
    const Case cases[] = {
        {"0 x 0", 0, 0}, {"no rows", 13, 0}, {"no columns", 0, 11}, {"no rows, negative width", -13, 0},
    };
    for (const Case& c : cases) {
        DiffusionCall call;
        call.width = c.width;
        call.height = c.height;
        // Empty input and guide arrays are long enough for zero samples. The output gets four
        // elements so that a stray write would show.
        call.inputLength = call.guideLength = 0;
        call.outputLength = 4;
        CountingAllocator counting;
        const Outcome out = run(call, FakeJvm::Elements::Copied, -1, &counting.allocator());
        EXPECT_EQ(out.jvm->trace(), kFullCall) << c.name;
        EXPECT_EQ(out.result(), std::vector<int32_t>(4, kUntouched)) << c.name;
        EXPECT_EQ(counting.allocations(), 0) << c.name;
        EXPECT_FALSE(out.jvm->exceptionPending()) << c.name;
        expectCleanProtocol(*out.jvm);
    }
}

TEST(AnisotropicDiffusionEntry, OutOfContractArgumentsRaiseBeforeAnythingIsObtained)
{
    struct Case {
        const char* name;
        DiffusionCall call;
        const char* exception;
        const char* messagePart;
    };
    // Each case starts from the valid defaults and changes only what it names, so the exception
    // can come from nothing else.
    auto with = [](auto change) {
        DiffusionCall call;
        change(call);
        return call;
    };
    // The sample count needs 64 bits: in 32 bits 65536 x 65536 would wrap to 0 and INT_MAX x 2 to
    // -2. Signs must be checked for each side, since -13 x -11 gives the valid-looking 143. A null
    // output is refused even for an empty frame, which needs no element of it.
    const Case cases[] = {
        {"null input", with([](DiffusionCall& c) { c.nullInput = true; }), "java/lang/NullPointerException", "input"},
        {"null guide", with([](DiffusionCall& c) { c.nullGuide = true; }), "java/lang/NullPointerException", "guide"},
        {"null output", with([](DiffusionCall& c) { c.nullOutput = true; }), "java/lang/NullPointerException",
         "output"},
        {"null output of an empty frame", with([](DiffusionCall& c) { c.nullOutput = true; c.width = 0; }),
         "java/lang/NullPointerException", "output"},
        {"short input", with([](DiffusionCall& c) { c.inputLength = 142; }),
         "java/lang/ArrayIndexOutOfBoundsException", "input has 142 elements, 143 required"},
        {"short guide", with([](DiffusionCall& c) { c.guideLength = 13; }),
         "java/lang/ArrayIndexOutOfBoundsException", "guide has 13 elements, 143 required"},
        {"short output", with([](DiffusionCall& c) { c.outputLength = 0; }),
         "java/lang/ArrayIndexOutOfBoundsException", "output has 0 elements, 143 required"},
        {"frame beyond 2^31 - 1 samples", with([](DiffusionCall& c) { c.width = c.height = 65536; }),
         "java/lang/IllegalArgumentException", "4294967296"},
        {"INT_MAX x 2", with([](DiffusionCall& c) { c.width = INT_MAX; c.height = 2; }),
         "java/lang/IllegalArgumentException", "4294967294"},
        {"negative width", with([](DiffusionCall& c) { c.width = -13; }), "java/lang/IllegalArgumentException",
         "-13 x 11 samples: sizes cannot be negative"},
        {"negative width and height", with([](DiffusionCall& c) { c.width = -13; c.height = -11; }),
         "java/lang/IllegalArgumentException", "cannot be negative"},
        {"INT_MIN rows", with([](DiffusionCall& c) { c.height = INT_MIN; }), "java/lang/IllegalArgumentException",
         "cannot be negative"},
    };
    for (const Case& c : cases) {
        // No allocator is passed, so these checks run through the exported function. The arrays
        // are sized by the length fields, so even the 65536 x 65536 case holds only 143 samples.
        const Outcome out = run(c.call);
        testing::expectRaisedBeforeAnyAccess(*out.jvm, c.exception, c.messagePart, "nativeAnisotropicDiffusion", c.name);
    }
}

TEST(AnisotropicDiffusionEntry, FailedElementAccessAtEachPositionReleasesWhatWasObtained)
{
    const Trace releases = {"ReleaseIntArrayElements input JNI_ABORT", "ReleaseShortArrayElements guide JNI_ABORT"};
    for (FakeJvm::Elements elements : {FakeJvm::Elements::InPlace, FakeJvm::Elements::Copied}) {
        // One position for each of the three arrays, in the order in which they are obtained.
        for (int position = 0; position < 3; ++position) {
            CountingAllocator counting;
            const Outcome out = run(DiffusionCall{}, elements, position, &counting.allocator());
            // The failed access is in the trace as well, hence position + 1 entries, followed by
            // one release for each array obtained before it. Position 1 gives: get input, get
            // guide, release input.
            Trace expected(kFullCall.begin(), kFullCall.begin() + position + 1);
            expected.insert(expected.end(), releases.begin(), releases.begin() + position);
            EXPECT_EQ(out.jvm->trace(), expected) << position;
            EXPECT_EQ(out.jvm->pendingClass(), "java/lang/OutOfMemoryError");
            // The default three iterations need a block, so a count of zero shows that scratch
            // memory is requested only after all three arrays have been obtained.
            EXPECT_EQ(counting.allocations(), 0);
            EXPECT_EQ(out.result(), std::vector<int32_t>(13 * 11 + 2, kUntouched));
            expectCleanProtocol(*out.jvm);
        }
    }
}

// A failed scratch block: OutOfMemoryError with its size, the output released without copy-back,
// nothing written, nothing left allocated. One iteration on one array that the VM hands out in
// place needs the block too, for the copy of the input.
TEST(AnisotropicDiffusionEntry, FailedWorkingMemoryRaisesOutOfMemoryAndLeavesTheOutputAlone)
{
    DiffusionCall call;
    const diffusion::Problem problem{nullptr, nullptr, nullptr, call.width, call.height, call.iterations,
                                     call.kappaBase, call.kappaRange};
    const std::string bytes = std::to_string(diffusion::scratchBytes(problem, diffusion::teamFor(problem.width, problem.height))) + " bytes";
    {
        CountingAllocator counting(0);
        const Outcome out = run(DiffusionCall{}, FakeJvm::Elements::Copied, -1, &counting.allocator());
        EXPECT_EQ(out.jvm->trace(), (Trace{"GetIntArrayElements input", "GetShortArrayElements guide",
                                           "GetIntArrayElements output", "ReleaseIntArrayElements input JNI_ABORT",
                                           "ReleaseShortArrayElements guide JNI_ABORT",
                                           "ReleaseIntArrayElements output JNI_ABORT"}));
        EXPECT_EQ(out.jvm->pendingClass(), "java/lang/OutOfMemoryError");
        EXPECT_NE(out.jvm->pendingMessage().find("nativeAnisotropicDiffusion"), std::string::npos);
        EXPECT_NE(out.jvm->pendingMessage().find(bytes), std::string::npos) << out.jvm->pendingMessage();
        EXPECT_EQ(counting.outstanding(), 0);
        EXPECT_EQ(out.result(), std::vector<int32_t>(13 * 11 + 2, kUntouched));
        expectCleanProtocol(*out.jvm);
    }
    {
        call.iterations = 1;
        call.outputIsInput = true;
        call.outputLength = call.inputLength;
        CountingAllocator counting(0);
        const Outcome out = run(call, FakeJvm::Elements::InPlace, -1, &counting.allocator());
        EXPECT_EQ(out.jvm->pendingClass(), "java/lang/OutOfMemoryError");
        EXPECT_EQ(counting.allocations(), 1);
        EXPECT_EQ(counting.outstanding(), 0);
        EXPECT_EQ(out.result(), out.input);
        expectCleanProtocol(*out.jvm);
    }
}

}  // namespace
}  // namespace lmv
