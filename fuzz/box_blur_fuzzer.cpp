// nativeBoxBlur with fuzzer-chosen sizes, regions, kernels, arrays and failures.
#include "fuzz_support.hpp"

#include "jni/entry_points.hpp"
#include "reference/box_blur_reference.hpp"

using namespace lmv;

// Runs one box blur call with fuzzer-chosen arguments, sometimes in place, and checks it against
// the reference. Whether the call would smooth anything is settled first, since that decides both
// whether the input is too costly to run and whether a bad kernel or region is an error. The
// expected exception is then derived and the whole output array compared.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int32_t width = fuzzing::pickInt(in, -2, 48);
    const int32_t height = fuzzing::pickInt(in, -2, 40);
    const int32_t kernelWidth = fuzzing::pickInt(in, -3, 12);
    const int32_t kernelHeight = fuzzing::pickInt(in, -3, 12);
    const int32_t regionX = fuzzing::pickInt(in, -2, 20);
    const int32_t regionY = fuzzing::pickInt(in, -2, 20);
    const int32_t regionWidth = fuzzing::pickInt(in, -1, 48);
    const int32_t regionHeight = fuzzing::pickInt(in, -1, 40);
    const int32_t classes = fuzzing::pickInt(in, -1, 4);
    const int32_t iterations = fuzzing::pickInt(in, -1, 3);
    // Widened before multiplying and judged only as a product: -2 x 40 is rejected as negative,
    // while -2 x -3 = 6 passes the size check and asks for 6 samples.
    const int64_t product = int64_t{width} * height;
    const int64_t inputLength = fuzzing::pickLength(in, product);
    int64_t outputLength = fuzzing::pickLength(in, product);
    const bool copying = in.ConsumeBool();
    const bool shared = in.ConsumeIntegralInRange<int>(0, 7) == 0;  // output is the input array
    const int failAccess = in.ConsumeIntegralInRange<int>(-4, 1);
    const int failAllocation = in.ConsumeIntegralInRange<int>(-8, 3);
    if (shared) outputLength = inputLength;
    const std::vector<uint16_t> input = fuzzing::samples(in, inputLength);
    const std::vector<uint16_t> prior = shared ? input : fuzzing::samples(in, outputLength);

    // A call that smooths runs every iteration, and so does the plain reference: counts in the
    // millions (the extremes pickInt likes) are left to calls that smooth nothing or raise,
    // where they test the argument handling without a computation of hours.
    const bool smooths = classes >= 1 && regionWidth >= 1 && regionHeight >= 1 && iterations >= 1;
    // The sums are 64-bit because regionX and regionWidth can both be INT_MAX. Touching the
    // frame's edge is still inside: with width 48, 20 + 28 fits and 20 + 29 does not.
    const bool regionInside = regionX >= 0 && regionY >= 0 && int64_t{regionX} + regionWidth <= width &&
                              int64_t{regionY} + regionHeight <= height;
    // The budget is 4194304 sample updates: an 8 x 8 region with 65536 iterations meets it exactly
    // and runs, while 65 samples with 65535 iterations need 4259775 and are skipped.
    if (smooths && regionInside && int64_t{regionWidth} * regionHeight * iterations > (int64_t{1} << 22)) return 0;

    testing::FakeJvm jvm(copying ? testing::FakeJvm::Elements::Copied : testing::FakeJvm::Elements::InPlace);
    testing::CountingAllocator scratch(failAllocation);
    jshortArray inputArray = inputLength < 0 ? nullptr : jvm.shortArray("input", input);
    jshortArray outputArray = shared ? inputArray : outputLength < 0 ? nullptr : jvm.shortArray("output", prior);
    jvm.failElementAccess(failAccess);

    jni::boxBlur(jvm.env(), inputArray, outputArray, width, height, kernelWidth, kernelHeight, regionX, regionY,
                 regionWidth, regionHeight, classes, iterations, scratch.allocator());

    // Kernel and region matter only to a call that smooths, so a kernel width of -3 with zero
    // iterations raises nothing. Their check follows the length check: with a short array the same
    // kernel expects ArrayIndexOutOfBoundsException. Kernel sizes of -1 and 0 are accepted.
    std::string expected;
    if (inputLength < 0 || outputLength < 0)
        expected = "java/lang/NullPointerException";
    else if (product < 0 || product > INT32_MAX)
        expected = "java/lang/IllegalArgumentException";
    else if (inputLength < product || outputLength < product)
        expected = "java/lang/ArrayIndexOutOfBoundsException";
    else if (smooths && (kernelWidth < -1 || kernelHeight < -1 || !regionInside))
        expected = "java/lang/IllegalArgumentException";
    else if ((failAccess >= 0 && failAccess < jvm.elementAccesses()) ||
             (failAllocation >= 0 && scratch.allocations() > failAllocation))
        expected = "java/lang/OutOfMemoryError";
    fuzzing::checkCall(jvm, scratch, expected);

    if (outputArray == nullptr) return 0;
    const std::vector<uint16_t> got = jvm.shorts(outputArray);
    std::vector<uint16_t> want = prior;
    if (expected.empty()) {
        // Called after every success, also when nothing is smoothed, so the reference decides what
        // such a call leaves in the output. It reads the input vector, not the array that an
        // in-place call has overwritten.
        reference::boxBlur(input.data(), want.data(), width, height, kernelWidth, kernelHeight, regionX, regionY,
                           regionWidth, regionHeight, classes, iterations);
    }
    fuzzing::require(got == want, expected.empty() ? "output equals the reference" : "a failed call writes nothing");
    return 0;
}
