// nativeBoxBlur: `output` receives a copy of `input` with the region's selected colour planes
// box-blurred.
#include "com_quendrel_lumivane_LmvNativeMethods.h"

#include "boxblur/box_blur.hpp"
#include "common/parallel.hpp"
#include "jni/arguments.hpp"
#include "jni/call_frame.hpp"
#include "jni/entry_points.hpp"
#include "jni/java_exceptions.hpp"

namespace lmv::jni {
namespace {
constexpr const char* kMethod = "nativeBoxBlur";
}

void boxBlur(JNIEnv* env, jshortArray input, jshortArray output, jint width, jint height, jint kernelWidth,
             jint kernelHeight, jint regionX, jint regionY, jint regionWidth, jint regionHeight, jint colourClasses,
             jint iterations, const ScratchAllocator& allocator) noexcept
{
    guardEntry(env, kMethod, [&] {
        const boxblur::Params params{width,   height,      kernelWidth,  kernelHeight,  regionX,
                                     regionY, regionWidth, regionHeight, colourClasses, iterations};
        // The copy's count is the product of the two sizes: a negative one has no meaning.
        const int64_t frameLength = int64_t{width} * int64_t{height};
        const bool smooths = boxblur::smoothsAnything(params);
        Arguments args(env, kMethod);
        if (!(args.nonNull(input, "input") && args.nonNull(output, "output") &&
              args.representable(frameLength, "width * height") && args.atLeast(input, frameLength, "input") &&
              args.atLeast(output, frameLength, "output")))
            return;
        // The kernel sizes and the region matter only when something is smoothed; a count
        // parameter below 1 gives the copy whatever they are.
        if (smooths &&
            !(args.require(kernelWidth >= -1, kIllegalArgumentException,
                           "kernelWidth is %ld; kernel sizes below -1 have no meaning", static_cast<long>(kernelWidth)) &&
              args.require(kernelHeight >= -1, kIllegalArgumentException,
                           "kernelHeight is %ld; kernel sizes below -1 have no meaning",
                           static_cast<long>(kernelHeight)) &&
              args.require(boxblur::regionInsideFrame(params), kIllegalArgumentException,
                           "the region, columns %lld .. %lld and rows %lld .. %lld, does not lie inside the "
                           "frame, columns 0 .. %lld and rows 0 .. %lld",
                           static_cast<long long>(regionX), static_cast<long long>(int64_t{regionX} + regionWidth - 1),
                           static_cast<long long>(regionY), static_cast<long long>(int64_t{regionY} + regionHeight - 1),
                           static_cast<long long>(int64_t{width} - 1), static_cast<long long>(int64_t{height} - 1))))
            return;

        // The team depends on the sizes alone; its workers wake while the arrays are obtained.
        const int team = boxblur::teamFor(params);
        const parallel::Anticipation anticipation(team);

        CallFrame frame(env, kMethod, allocator);
        const uint16_t* in = frame.shortInput(input);
        uint16_t* out = frame.shortOutput(output);
        if (!frame.ok()) return;
        const boxblur::Problem problem{in, out, params};
        unsigned char* scratch = frame.scratch<unsigned char>(boxblur::scratchBytes(problem, team));
        if (!frame.ok()) return;
        boxblur::run(problem, team, scratch);
    });
}

}  // namespace lmv::jni

extern "C" JNIEXPORT void JNICALL Java_com_quendrel_lumivane_LmvNativeMethods_nativeBoxBlur(
    JNIEnv* env, jclass, jshortArray input, jshortArray output, jint width, jint height, jint kernelWidth,
    jint kernelHeight, jint regionX, jint regionY, jint regionWidth, jint regionHeight, jint colourClasses,
    jint iterations)
{
    lmv::jni::boxBlur(env, input, output, width, height, kernelWidth, kernelHeight, regionX, regionY, regionWidth,
                      regionHeight, colourClasses, iterations, lmv::jni::systemAllocator());
}
