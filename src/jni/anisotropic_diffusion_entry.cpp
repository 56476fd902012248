// nativeAnisotropicDiffusion: `output` receives `input` diffused `iterations` times, rounded
// and clamped to 0 ... 65535.
#include "com_quendrel_lumivane_LmvNativeMethods.h"

#include "diffusion/diffusion.hpp"
#include "common/parallel.hpp"
#include "jni/arguments.hpp"
#include "jni/call_frame.hpp"
#include "jni/entry_points.hpp"
#include "jni/java_exceptions.hpp"

namespace lmv::jni {
namespace {
constexpr const char* kMethod = "nativeAnisotropicDiffusion";
}

// Scratch: one block for the rows that the passes keep in flight (diffusion::scratchBytes, which
// depends on the team), allocated once the three arrays are held; none for a single pass.
void anisotropicDiffusion(JNIEnv* env, jintArray input, jshortArray guide, jint width, jint height, jint iterations,
                          jint kappaBase, jint kappaRange, jintArray output, const ScratchAllocator& allocator) noexcept
{
    guardEntry(env, kMethod, [&] {
        // A frame with no rows or no columns writes nothing and reads no sample; a negative
        // size of a frame that would have pixels has no meaning.
        const bool noPixels = width == 0 || height == 0;
        const int64_t frameLength = noPixels ? 0 : int64_t{width} * height;
        Arguments args(env, kMethod);
        if (!(args.nonNull(input, "input") && args.nonNull(guide, "guide") && args.nonNull(output, "output") &&
              args.require(noPixels || (width > 0 && height > 0), kIllegalArgumentException,
                           "a frame of %ld x %ld samples: sizes cannot be negative", static_cast<long>(width),
                           static_cast<long>(height)) &&
              args.representable(frameLength, "width * height") && args.atLeast(input, frameLength, "input") &&
              args.atLeast(guide, frameLength, "guide") && args.atLeast(output, frameLength, "output")))
            return;

        // The team depends on the sizes alone; its workers wake while the arrays are obtained.
        const int team = diffusion::teamFor(width, height);
        const parallel::Anticipation anticipation(team);

        CallFrame frame(env, kMethod, allocator);
        const int32_t* inputSamples = frame.intInput(input);
        const uint16_t* guideSamples = frame.shortInput(guide);
        int32_t* outputSamples = frame.intOutput(output);
        if (!frame.ok()) return;

        const diffusion::Problem problem{inputSamples, guideSamples, outputSamples, width,
                                         height,       iterations,   kappaBase,     kappaRange};
        if (diffusion::frameSamples(problem) == 0) return;
        unsigned char* scratch = frame.scratch<unsigned char>(diffusion::scratchBytes(problem, team));
        if (!frame.ok()) return;
        diffusion::run(problem, team, scratch);
    });
}

}  // namespace lmv::jni

extern "C" JNIEXPORT void JNICALL Java_com_quendrel_lumivane_LmvNativeMethods_nativeAnisotropicDiffusion(
    JNIEnv* env, jclass, jintArray input, jshortArray guide, jint width, jint height, jint iterations, jint kappaBase,
    jint kappaRange, jintArray output)
{
    lmv::jni::anisotropicDiffusion(env, input, guide, width, height, iterations, kappaBase, kappaRange, output,
                                   lmv::jni::systemAllocator());
}
