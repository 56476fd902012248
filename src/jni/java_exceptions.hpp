// Raising Java exceptions from native code, printf-style.
#pragma once

#include <jni.h>

namespace lmv::jni {

// Raises `className` with the formatted message, unless an exception is already pending (the
// first failure is the one the caller hears of).
#if defined(__MINGW32__)  // MinGW's C99 printf (__USE_MINGW_ANSI_STDIO), not msvcrt's
__attribute__((format(gnu_printf, 3, 4)))
#elif defined(__GNUC__)
__attribute__((format(printf, 3, 4)))
#endif
void throwJava(JNIEnv* env, const char* className, const char* format, ...);

constexpr const char* kNullPointerException = "java/lang/NullPointerException";
constexpr const char* kIllegalArgumentException = "java/lang/IllegalArgumentException";
constexpr const char* kIndexOutOfBoundsException = "java/lang/ArrayIndexOutOfBoundsException";
constexpr const char* kOutOfMemoryError = "java/lang/OutOfMemoryError";
constexpr const char* kInternalError = "java/lang/InternalError";

}  // namespace lmv::jni
