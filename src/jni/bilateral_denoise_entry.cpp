// nativeBilateralDenoise: `output` receives `input` with the processing window denoised.
#include "com_quendrel_lumivane_LmvNativeMethods.h"

#include "bilateral/bilateral.hpp"
#include "common/parallel.hpp"
#include "jni/arguments.hpp"
#include "jni/call_frame.hpp"
#include "jni/entry_points.hpp"

namespace lmv::jni {
namespace {
constexpr const char* kMethod = "nativeBilateralDenoise";
}

// Scratch: one block once all five arrays are held (see bilateral::scratchBytes). A `guide`
// that is `output` needs no copy: each pixel reads its own guide sample before its output
// sample is written, and no other pixel reads it.
void bilateralDenoise(JNIEnv* env, jshortArray input, jshortArray guide, jint width, jint height, jint regionX,
                      jint regionY, jint regionWidth, jint regionHeight, jint radius, jdoubleArray blackLevels,
                      jdoubleArray whiteLevels, jshortArray output, const ScratchAllocator& allocator) noexcept
{
    guardEntry(env, kMethod, [&] {
        // A frame with no rows or no columns writes nothing and reads no sample.
        const int64_t frameLength = width <= 0 || height <= 0 ? 0 : int64_t{width} * height;
        Arguments args(env, kMethod);
        if (!(args.nonNull(input, "input") && args.nonNull(guide, "guide") && args.nonNull(blackLevels, "blackLevels") &&
              args.nonNull(whiteLevels, "whiteLevels") && args.nonNull(output, "output") &&
              args.representable(frameLength, "width * height") && args.atLeast(input, frameLength, "input") &&
              args.atLeast(guide, frameLength, "guide") && args.atLeast(blackLevels, 4, "blackLevels") &&
              args.atLeast(whiteLevels, 4, "whiteLevels") && args.atLeast(output, frameLength, "output")))
            return;

        // The team depends on the sizes alone; its workers wake while the arrays are obtained.
        const int team =
            bilateral::teamFor(bilateral::Geometry{width, height, regionX, regionY, regionWidth, regionHeight, radius});
        const parallel::Anticipation anticipation(team);

        CallFrame frame(env, kMethod, allocator);
        const uint16_t* inputSamples = frame.shortInput(input);
        const uint16_t* guideSamples = frame.shortInput(guide);
        uint16_t* outputSamples = frame.shortOutput(output);
        const double* black = frame.doubleInput(blackLevels);
        const double* white = frame.doubleInput(whiteLevels);
        if (!frame.ok()) return;
        const bilateral::Call call{inputSamples, guideSamples, outputSamples, black,   white,       width,
                                   height,       regionX,      regionY,       regionWidth, regionHeight, radius};
        unsigned char* scratch = frame.scratch<unsigned char>(bilateral::scratchBytes(call, team));
        if (!frame.ok()) return;
        bilateral::run(call, team, scratch);
    });
}

}  // namespace lmv::jni

extern "C" JNIEXPORT void JNICALL Java_com_quendrel_lumivane_LmvNativeMethods_nativeBilateralDenoise(
    JNIEnv* env, jclass, jshortArray input, jshortArray guide, jint width, jint height, jint regionX, jint regionY,
    jint regionWidth, jint regionHeight, jint radius, jdoubleArray blackLevels, jdoubleArray whiteLevels,
    jshortArray output)
{
    lmv::jni::bilateralDenoise(env, input, guide, width, height, regionX, regionY, regionWidth, regionHeight, radius,
                               blackLevels, whiteLevels, output, lmv::jni::systemAllocator());
}
