// nativeComputeAlignment with fuzzer-chosen sizes, arrays, thread counts and failures.
#include "fuzz_support.hpp"

#include "align/alignment.hpp"
#include "jni/entry_points.hpp"
#include "reference/align_reference.hpp"

using namespace lmv;

// Runs one alignment call on generated frames and checks the exception, the cleanup and the two
// shift values. The frame length comes from the library's own align::requiredFrameLength, while
// the shift is compared with an independent reference computation. The shift array is filled with
// -7 beforehand, so that writes past the result or after a failure can be seen.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const int32_t windowWidth = fuzzing::pickInt(in, -2, 40);
    const int32_t windowHeight = fuzzing::pickInt(in, -2, 40);
    const int32_t radius = fuzzing::pickInt(in, -3, 12);
    // Neither the expected exception nor the reference takes the thread count, so the shift has to
    // be the same for any team size.
    const int32_t threads = fuzzing::pickInt(in, -1, 6);
    // A window of 40 x 40 with radius 12 needs 64 x 64 = 4096 samples. The result is 0 without a
    // window or with a negative radius, and -1 when a padded side exceeds INT32_MAX, as INT_MAX
    // with radius 1 does.
    const int64_t required = align::requiredFrameLength(windowWidth, windowHeight, radius);
    const int64_t referenceLength = fuzzing::pickLength(in, required);
    const int64_t targetLength = fuzzing::pickLength(in, required);
    const int64_t shiftLength = fuzzing::pickLength(in, 2);
    const bool copying = in.ConsumeBool();
    const int failAccess = in.ConsumeIntegralInRange<int>(-4, 1);
    const int failAllocation = in.ConsumeIntegralInRange<int>(-4, 0);
    const std::vector<uint16_t> reference = fuzzing::samples(in, referenceLength);
    const std::vector<uint16_t> target = fuzzing::samples(in, targetLength);

    testing::FakeJvm jvm(copying ? testing::FakeJvm::Elements::Copied : testing::FakeJvm::Elements::InPlace);
    testing::CountingAllocator scratch(failAllocation);
    jshortArray referenceArray = referenceLength < 0 ? nullptr : jvm.shortArray("reference", reference);
    jshortArray targetArray = targetLength < 0 ? nullptr : jvm.shortArray("target", target);
    jintArray shiftArray =
        shiftLength < 0 ? nullptr : jvm.intArray("shiftOut", std::vector<int32_t>(std::size_t(shiftLength), -7));
    jvm.failElementAccess(failAccess);

    jni::computeAlignment(jvm.env(), referenceArray, targetArray, windowWidth, windowHeight, radius, threads,
                          shiftArray, scratch.allocator());

    // The first failing check decides the exception, in the order the entry point checks.
    const bool needsTable = required > 0;
    // A failAccess of 0 or 1 is expected to strike in any call that passes the argument checks, so
    // no access count is consulted: such a call must make at least two element accesses even when
    // it needs no cost table. A failing allocation matters only with a table, since otherwise no
    // scratch is needed.
    std::string expected;
    if (referenceLength < 0 || targetLength < 0 || shiftLength < 0)
        expected = "java/lang/NullPointerException";
    else if (required < 0 || required > INT32_MAX)
        expected = "java/lang/IllegalArgumentException";
    else if (referenceLength < required || targetLength < required || shiftLength < 2)
        expected = "java/lang/ArrayIndexOutOfBoundsException";
    else if (failAccess >= 0 || (needsTable && failAllocation == 0))
        expected = "java/lang/OutOfMemoryError";
    fuzzing::checkCall(jvm, scratch, expected);

    if (expected.empty()) {
        // Without a window or a radius every cost is 0 and the reference has nothing to say.
        const reference::AlignmentResult want =
            needsTable ? reference::computeAlignment(reference.data(), target.data(), windowWidth, windowHeight, radius)
                       : reference::AlignmentResult{{}, 0, 0};
        // Both shift elements exist at this point, because an array shorter than two expects an
        // exception and takes the other branch.
        const std::vector<int32_t> got = jvm.ints(shiftArray);
        fuzzing::require(got[0] == want.dx && got[1] == want.dy, "shift equals the reference");
        for (std::size_t k = 2; k < got.size(); ++k) fuzzing::require(got[k] == -7, "elements past the shift untouched");
    } else if (shiftArray != nullptr) {
        // This includes arrays too short for the result: one of length 1 must still hold its -7.
        for (int32_t v : jvm.ints(shiftArray)) fuzzing::require(v == -7, "a failed call writes nothing");
    }
    return 0;
}
