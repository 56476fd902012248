// nativeBoxBlur: placeholder until the box blur lands.
#include "com_quendrel_lumivane_LmvNativeMethods.h"

#include "jni/call_frame.hpp"
#include "jni/entry_points.hpp"

namespace lmv::jni {

void boxBlur(JNIEnv* env, jshortArray, jshortArray, jint, jint, jint, jint, jint, jint, jint, jint, jint, jint,
             const ScratchAllocator&) noexcept
{
    throwJava(env, "java/lang/UnsupportedOperationException", "nativeBoxBlur is not built yet");
}

}  // namespace lmv::jni

// The JVM finds this function by its name, which encodes the Java package, class and method;
// renaming any of them on the Java side means renaming it here.
extern "C" JNIEXPORT void JNICALL Java_com_quendrel_lumivane_LmvNativeMethods_nativeBoxBlur(
    JNIEnv* env, jclass, jshortArray input, jshortArray output, jint width, jint height, jint kernelWidth,
    jint kernelHeight, jint regionX, jint regionY, jint regionWidth, jint regionHeight, jint colourClasses,
    jint iterations)
{
    lmv::jni::boxBlur(env, input, output, width, height, kernelWidth, kernelHeight, regionX, regionY, regionWidth,
                      regionHeight, colourClasses, iterations, lmv::jni::systemAllocator());
}
