// nativeAnisotropicDiffusion with fuzzer-chosen sizes, parameters, arrays and failures.
#include "fuzz_support.hpp"

#include "jni/entry_points.hpp"
#include "reference/diffusion_reference.hpp"

using namespace lmv;

// Decodes one fuzz input into a call, makes the call against a fake JVM, then works out from the
// arguments and the injected failures which exception has to be pending. fuzzing::checkCall aborts
// on a mismatch. After that the output array is compared with the plain reference, or with its own
// earlier contents when the call had to fail.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int32_t width = fuzzing::pickInt(in, -2, 40);
    const int32_t height = fuzzing::pickInt(in, -2, 30);
    const int32_t iterations = fuzzing::pickInt(in, -1, 5);
    const int32_t kappaBase = fuzzing::pickInt(in, -300, 3000);
    const int32_t kappaRange = fuzzing::pickInt(in, -300, 3000);
    // A zero side wins over a negative one: 0 x -2 is an empty frame and no error, while -2 x -3
    // counts as negative although its product is 6.
    const bool noPixels = width == 0 || height == 0;
    const bool negative = !noPixels && (width < 0 || height < 0);
    const int64_t frame = noPixels || negative ? 0 : int64_t{width} * height;
    const int64_t inputLength = fuzzing::pickLength(in, frame);
    const int64_t guideLength = fuzzing::pickLength(in, frame);
    const int64_t outputLength = fuzzing::pickLength(in, frame);
    const bool copying = in.ConsumeBool();
    const int failAccess = in.ConsumeIntegralInRange<int>(-4, 2);
    const int failAllocation = in.ConsumeIntegralInRange<int>(-8, 2);
    const std::vector<uint16_t> raw = fuzzing::samples(in, inputLength);
    const int32_t offset = in.ConsumeIntegralInRange<int32_t>(-70000, 70000);
    std::vector<int32_t> input(raw.size());
    // Doubling every third sample and adding the offset takes the input past 16 bits in both
    // directions, between -70000 and 131070 + 70000 = 201070.
    for (std::size_t k = 0; k < raw.size(); ++k) input[k] = int32_t{raw[k]} * (k % 3 == 0 ? 2 : 1) + offset;
    const std::vector<uint16_t> guide = fuzzing::samples(in, guideLength);
    std::vector<int32_t> prior(static_cast<std::size_t>(outputLength < 0 ? 0 : outputLength), -7);

    // Iteration counts beyond a few are compared on small frames only (the reference is plain).
    const int32_t maxIterations = frame <= 64 ? 200 : 6;
    // Calls with a null or short array are kept, so huge counts still reach the argument checks. A
    // frame of 64 samples allows 200 iterations, one of 65 allows 6.
    if (iterations > maxIterations && frame > 0 && inputLength >= frame && guideLength >= frame &&
        outputLength >= frame)
        return 0;

    testing::FakeJvm jvm(copying ? testing::FakeJvm::Elements::Copied : testing::FakeJvm::Elements::InPlace);
    testing::CountingAllocator scratch(failAllocation);
    jintArray inputArray = inputLength < 0 ? nullptr : jvm.intArray("input", input);
    jshortArray guideArray = guideLength < 0 ? nullptr : jvm.shortArray("guide", guide);
    jintArray outputArray = outputLength < 0 ? nullptr : jvm.intArray("output", prior);
    jvm.failElementAccess(failAccess);

    jni::anisotropicDiffusion(jvm.env(), inputArray, guideArray, width, height, iterations, kappaBase, kappaRange,
                              outputArray, scratch.allocator());

    // Worked out after the call, because an injected failure counts only if the call got that far:
    // failAccess 2 with two accesses made expects no exception. Earlier branches win, so a null
    // guide with a negative width expects NullPointerException.
    std::string expected;
    if (inputLength < 0 || guideLength < 0 || outputLength < 0)
        expected = "java/lang/NullPointerException";
    else if (negative || frame > INT32_MAX)
        expected = "java/lang/IllegalArgumentException";
    else if (inputLength < frame || guideLength < frame || outputLength < frame)
        expected = "java/lang/ArrayIndexOutOfBoundsException";
    else if ((failAccess >= 0 && failAccess < jvm.elementAccesses()) ||
             (failAllocation >= 0 && scratch.allocations() > failAllocation))
        expected = "java/lang/OutOfMemoryError";
    fuzzing::checkCall(jvm, scratch, expected);

    if (outputArray == nullptr) return 0;
    const std::vector<int32_t> got = jvm.ints(outputArray);
    // Elements beyond the frame keep the -7 fill here, so a write past the frame shows up as a
    // difference too.
    std::vector<int32_t> want = prior;
    if (expected.empty() && frame > 0)
        reference::anisotropicDiffusion(input.data(), guide.data(), width, height, iterations, kappaBase, kappaRange,
                                        want.data());
    fuzzing::require(got == want, expected.empty() ? "output equals the reference" : "a failed call writes nothing");
    return 0;
}
