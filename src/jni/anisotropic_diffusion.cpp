// nativeAnisotropicDiffusion: placeholder until the diffusion lands.
#include "com_quendrel_lumivane_LmvNativeMethods.h"

#include "jni/call_frame.hpp"
#include "jni/entry_points.hpp"

namespace lmv::jni {

void anisotropicDiffusion(JNIEnv* env, jintArray, jshortArray, jint, jint, jint, jint, jint, jintArray,
                          const ScratchAllocator&) noexcept
{
    throwJava(env, "java/lang/UnsupportedOperationException", "nativeAnisotropicDiffusion is not built yet");
}

}  // namespace lmv::jni

extern "C" JNIEXPORT void JNICALL Java_com_quendrel_lumivane_LmvNativeMethods_nativeAnisotropicDiffusion(
    JNIEnv* env, jclass, jintArray input, jshortArray guide, jint width, jint height, jint iterations, jint kappaBase,
    jint kappaRange, jintArray output)
{
    lmv::jni::anisotropicDiffusion(env, input, guide, width, height, iterations, kappaBase, kappaRange, output,
                                   lmv::jni::systemAllocator());
}
