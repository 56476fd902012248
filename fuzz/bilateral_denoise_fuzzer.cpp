// nativeBilateralDenoise with fuzzer-chosen sizes, windows, radii, levels, arrays and failures.
#include "fuzz_support.hpp"

#include <cmath>
#include <limits>

#include "jni/entry_points.hpp"
#include "reference/bilateral_reference.hpp"

using namespace lmv;

namespace {

// Half the draws take a special level, among them both zeros, the infinities and NaN; the rest are
// finite and overshoot the 16-bit sample range at both ends.
double pickLevel(FuzzedDataProvider& in)
{
    static constexpr double kSpecial[] = {0.0, -0.0, 1.0, 512.0, 16383.0, 65535.0, 65536.0, -1e300, 1e300,
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN()};
    if (in.ConsumeBool()) return in.PickValueInArray(kSpecial);
    return in.ConsumeFloatingPointInRange<double>(-1000.0, 70000.0);
}

}  // namespace

// Runs one bilateral denoise call with fuzzer-chosen arguments and checks its exception, its
// cleanup and its output. Region, radius and level values play no part in the expected exception:
// once the frame size and the array lengths are acceptable and no injected failure is hit, the
// call has to succeed, and the reference says what it writes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The order of the draws fixes what a stored input means, so moving one reinterprets the
    // corpus. Exhausted data yields the low end of a range, so an empty input makes every pickInt
    // value INT_MIN.
    FuzzedDataProvider in(data, size);
    const int32_t width = fuzzing::pickInt(in, -2, 40);
    const int32_t height = fuzzing::pickInt(in, -2, 30);
    const int32_t regionX = fuzzing::pickInt(in, -12, 40);
    const int32_t regionY = fuzzing::pickInt(in, -12, 30);
    const int32_t regionWidth = fuzzing::pickInt(in, -5, 40);
    const int32_t regionHeight = fuzzing::pickInt(in, -5, 30);
    const int32_t radius = fuzzing::pickInt(in, -2, 7);
    // A side of zero or less makes the frame empty, so -2 x 30 requires no samples and is no
    // error. Two positive sides can still exceed INT32_MAX, as 46341 x 46341 = 2147488281 does.
    const int64_t frame = width <= 0 || height <= 0 ? 0 : int64_t{width} * height;
    const int64_t inputLength = fuzzing::pickLength(in, frame);
    const int64_t guideLength = fuzzing::pickLength(in, frame);
    int64_t outputLength = fuzzing::pickLength(in, frame);
    const int64_t blackLength = fuzzing::pickLength(in, 4);
    const int64_t whiteLength = fuzzing::pickLength(in, 4);
    const bool copying = in.ConsumeBool();
    const bool shared = in.ConsumeIntegralInRange<int>(0, 7) == 0;  // output is the input array
    // The length drawn for the output is dropped, so a null input makes a shared output null as
    // well.
    if (shared) outputLength = inputLength;
    const int failAccess = in.ConsumeIntegralInRange<int>(-8, 4);
    const int failAllocation = in.ConsumeIntegralInRange<int>(-8, 3);
    std::vector<double> black(static_cast<std::size_t>(blackLength < 0 ? 0 : blackLength));
    std::vector<double> white(static_cast<std::size_t>(whiteLength < 0 ? 0 : whiteLength));
    for (double& level : black) level = pickLevel(in);
    for (double& level : white) level = pickLevel(in);
    const std::vector<uint16_t> input = fuzzing::samples(in, inputLength);
    const std::vector<uint16_t> guide = fuzzing::samples(in, guideLength);
    // A shared output starts out holding the input samples, so after a failed call the final
    // comparison demands that the input is intact.
    const std::vector<uint16_t> prior = shared ? input : fuzzing::samples(in, outputLength);

    testing::FakeJvm jvm(copying ? testing::FakeJvm::Elements::Copied : testing::FakeJvm::Elements::InPlace);
    testing::CountingAllocator scratch(failAllocation);
    jshortArray inputArray = inputLength < 0 ? nullptr : jvm.shortArray("input", input);
    jshortArray guideArray = guideLength < 0 ? nullptr : jvm.shortArray("guide", guide);
    jdoubleArray blackArray = blackLength < 0 ? nullptr : jvm.doubleArray("blackLevels", black);
    jdoubleArray whiteArray = whiteLength < 0 ? nullptr : jvm.doubleArray("whiteLevels", white);
    jshortArray outputArray = shared ? inputArray : outputLength < 0 ? nullptr : jvm.shortArray("output", prior);
    jvm.failElementAccess(failAccess);

    jni::bilateralDenoise(jvm.env(), inputArray, guideArray, width, height, regionX, regionY, regionWidth,
                          regionHeight, radius, blackArray, whiteArray, outputArray, scratch.allocator());

    // The first match decides, from null through size and length to memory: a null white array
    // with a short guide expects NullPointerException. Accesses and allocations are counted after
    // the call, so a failure index that was never reached expects nothing.
    std::string expected;
    if (inputLength < 0 || guideLength < 0 || outputLength < 0 || blackLength < 0 || whiteLength < 0)
        expected = "java/lang/NullPointerException";
    else if (frame > INT32_MAX)
        expected = "java/lang/IllegalArgumentException";
    else if (inputLength < frame || guideLength < frame || outputLength < frame || blackLength < 4 || whiteLength < 4)
        expected = "java/lang/ArrayIndexOutOfBoundsException";
    else if ((failAccess >= 0 && failAccess < jvm.elementAccesses()) ||
             (failAllocation >= 0 && scratch.allocations() > failAllocation))
        expected = "java/lang/OutOfMemoryError";
    fuzzing::checkCall(jvm, scratch, expected);

    if (outputArray == nullptr) return 0;
    const std::vector<uint16_t> got = jvm.shorts(outputArray);
    std::vector<uint16_t> want = prior;
    if (expected.empty()) {
        // Radii beyond what the reference tabulates would take it too long; the properties held.
        if (radius > reference::kTabulatedRadius) return 0;
        // Reads the separate input vector and writes to want, so with a shared array the kernel
        // must give the result of an undisturbed source: its own writes may not change what it
        // reads later.
        reference::bilateralDenoise(input.data(), guide.data(), width, height, regionX, regionY, regionWidth,
                                    regionHeight, radius, black.data(), white.data(), want.data());
    }
    fuzzing::require(got == want, expected.empty() ? "output equals the reference" : "a failed call writes nothing");
    return 0;
}
