// The four methods as the JNI layer implements them. Each exported Java_... function forwards
// to one of these with the system allocator; tests call them with allocators that fail.
#pragma once

#include <jni.h>

#include "jni/scratch.hpp"

namespace lmv::jni {

void boxBlur(JNIEnv* env, jshortArray input, jshortArray output, jint width, jint height, jint kernelWidth,
             jint kernelHeight, jint regionX, jint regionY, jint regionWidth, jint regionHeight, jint colourClasses,
             jint iterations, const ScratchAllocator& allocator) noexcept;

void bilateralDenoise(JNIEnv* env, jshortArray input, jshortArray guide, jint width, jint height, jint regionX,
                      jint regionY, jint regionWidth, jint regionHeight, jint radius, jdoubleArray blackLevels,
                      jdoubleArray whiteLevels, jshortArray output, const ScratchAllocator& allocator) noexcept;

void anisotropicDiffusion(JNIEnv* env, jintArray input, jshortArray guide, jint width, jint height, jint iterations,
                          jint kappaBase, jint kappaRange, jintArray output, const ScratchAllocator& allocator) noexcept;

void computeAlignment(JNIEnv* env, jshortArray reference, jshortArray target, jint windowWidth, jint windowHeight,
                      jint searchRadius, jint threadCount, jintArray shiftOut,
                      const ScratchAllocator& allocator) noexcept;

}  // namespace lmv::jni
