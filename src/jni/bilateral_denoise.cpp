// nativeBilateralDenoise: placeholder until the bilateral denoise lands.
#include "com_quendrel_lumivane_LmvNativeMethods.h"

#include "jni/call_frame.hpp"
#include "jni/entry_points.hpp"

namespace lmv::jni {

void bilateralDenoise(JNIEnv* env, jshortArray, jshortArray, jint, jint, jint, jint, jint, jint, jint, jdoubleArray,
                      jdoubleArray, jshortArray, const ScratchAllocator&) noexcept
{
    throwJava(env, "java/lang/UnsupportedOperationException", "nativeBilateralDenoise is not built yet");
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
