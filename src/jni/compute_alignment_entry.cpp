// nativeComputeAlignment: the shift that best aligns `target` on `reference`.
#include "com_quendrel_lumivane_LmvNativeMethods.h"

#include "align/alignment.hpp"
#include "common/parallel.hpp"
#include "jni/arguments.hpp"
#include "jni/call_frame.hpp"
#include "jni/entry_points.hpp"

namespace lmv::jni {
namespace {
constexpr const char* kMethod = "nativeComputeAlignment";
}

void computeAlignment(JNIEnv* env, jshortArray reference, jshortArray target, jint windowWidth, jint windowHeight,
                      jint searchRadius, jint threadCount, jintArray shiftOut,
                      const ScratchAllocator& allocator) noexcept
{
    guardEntry(env, kMethod, [&] {
        const int64_t frameLength = align::requiredFrameLength(windowWidth, windowHeight, searchRadius);
        Arguments args(env, kMethod);
        if (!(args.nonNull(reference, "reference") && args.nonNull(target, "target") &&
              args.nonNull(shiftOut, "shiftOut") &&
              args.representable(frameLength, "(windowWidth + 2 * searchRadius) * (windowHeight + 2 * searchRadius)") &&
              args.atLeast(reference, frameLength, "reference") && args.atLeast(target, frameLength, "target") &&
              args.atLeast(shiftOut, 2, "shiftOut")))
            return;

        // Its workers wake while the frames are obtained.
        const int team = parallel::teamForRequest(threadCount);
        const parallel::Anticipation anticipation(team);

        CallFrame frame(env, kMethod, allocator);
        const uint16_t* referenceSamples = frame.shortInput(reference);
        const uint16_t* targetSamples = frame.shortInput(target);
        if (!frame.ok()) return;
        const align::Problem problem{referenceSamples, targetSamples, windowWidth, windowHeight, searchRadius};

        unsigned char* scratch = frame.scratch<unsigned char>(align::scratchBytes(problem, team));
        if (!frame.ok()) return;
        const align::Shift shift = align::run(problem, team, scratch);
        const jint result[2] = {shift.dx, shift.dy};
        env->SetIntArrayRegion(shiftOut, 0, 2, result);
    });
}

}  // namespace lmv::jni

extern "C" JNIEXPORT void JNICALL Java_com_quendrel_lumivane_LmvNativeMethods_nativeComputeAlignment(
    JNIEnv* env, jclass, jshortArray reference, jshortArray target, jint windowWidth, jint windowHeight,
    jint searchRadius, jint threadCount, jintArray shiftOut)
{
    lmv::jni::computeAlignment(env, reference, target, windowWidth, windowHeight, searchRadius, threadCount, shiftOut,
                               lmv::jni::systemAllocator());
}
