/*
 * Drives each of the four native entry points with one set of arguments, on small random frames
 * held by a fake JVM. Each wrapper seeds its own generator, creates the arrays, passes the
 * caller's scratch allocator through and returns the whole output array as ints. Equal seeds give
 * equal inputs, so a run with an injected fault can be compared with a clean one.
 */
#include "hardening/method_calls.hpp"

#include <random>

#include "jni/entry_points.hpp"
#include "support/test_support.hpp"

namespace lmv::testing {
namespace {

constexpr int32_t kWidth = 23;
constexpr int32_t kHeight = 17;
constexpr std::size_t kSamples = std::size_t(kWidth) * kHeight;

std::vector<int32_t> widen(const std::vector<uint16_t>& samples) { return {samples.begin(), samples.end()}; }

std::vector<int32_t> boxBlur(FakeJvm& jvm, const jni::ScratchAllocator& scratch, uint32_t seed)
{
    std::mt19937 rng(seed);
    jshortArray input = jvm.shortArray("input", randomSamples(kSamples, rng));
    // Three elements longer than the frame, 394 against 391. The whole array is returned, so the
    // tail takes part in comparisons, and a call that publishes nothing returns the fill of 7.
    jshortArray output = jvm.shortArray("output", std::vector<uint16_t>(kSamples + 3, 7));
    jni::boxBlur(jvm.env(), input, output, kWidth, kHeight, 3, 5, 1, 2, kWidth - 3, kHeight - 4, 3, 2, scratch);
    return widen(jvm.shorts(output));
}

std::vector<int32_t> bilateralDenoise(FakeJvm& jvm, const jni::ScratchAllocator& scratch, uint32_t seed)
{
    std::mt19937 rng(seed);
    jshortArray input = jvm.shortArray("input", randomSamples(kSamples, rng));
    // Drawn from the same generator after the input, so the two differ; swapping the draws changes
    // both frames.
    jshortArray guide = jvm.shortArray("guide", randomSamples(kSamples, rng));
    jdoubleArray black = jvm.doubleArray("blackLevels", {512, 600, 700, 512});
    jdoubleArray white = jvm.doubleArray("whiteLevels", {16383, 16000, 15000, 16383});
    jshortArray output = jvm.shortArray("output", std::vector<uint16_t>(kSamples + 3, 7));
    jni::bilateralDenoise(jvm.env(), input, guide, kWidth, kHeight, 2, 1, 12, 9, 2, black, white, output, scratch);
    return widen(jvm.shorts(output));
}

std::vector<int32_t> anisotropicDiffusion(FakeJvm& jvm, const jni::ScratchAllocator& scratch, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<int32_t> values(kSamples);
    // Reaches below 0 and above 65535, so the int input also holds values that no 16-bit sample
    // can.
    std::uniform_int_distribution<int32_t> sample(-100, 70000);
    for (auto& v : values) v = sample(rng);
    jintArray input = jvm.intArray("input", values);
    jshortArray guide = jvm.shortArray("guide", randomSamples(kSamples, rng));
    jintArray output = jvm.intArray("output", std::vector<int32_t>(kSamples + 3, 7));
    jni::anisotropicDiffusion(jvm.env(), input, guide, kWidth, kHeight, 3, 200, 800, output, scratch);
    return jvm.ints(output);
}

std::vector<int32_t> computeAlignment(FakeJvm& jvm, const jni::ScratchAllocator& scratch, uint32_t seed)
{
    std::mt19937 rng(seed);
    jshortArray reference = jvm.shortArray("reference", randomSamples(kSamples, rng));
    jshortArray target = jvm.shortArray("target", randomSamples(kSamples, rng));
    jintArray shift = jvm.intArray("shiftOut", {7, 7, 7});
    // Frames of 23 x 17 samples: a 15 x 9 window with a margin of 4.
    jni::computeAlignment(jvm.env(), reference, target, kWidth - 8, kHeight - 8, 4, 3, shift, scratch);
    return jvm.ints(shift);
}

}  // namespace

// The fault-injection test searches the pending exception's message for these names, so each must
// match what its entry point reports.
std::vector<MethodCall> allMethodCalls()
{
    return {{"nativeBoxBlur", boxBlur},
            {"nativeBilateralDenoise", bilateralDenoise},
            {"nativeAnisotropicDiffusion", anisotropicDiffusion},
            {"nativeComputeAlignment", computeAlignment}};
}

}  // namespace lmv::testing
