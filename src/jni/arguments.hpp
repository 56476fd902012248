// Argument checks at the boundary, made before any array is obtained, with the exceptions a
// Java programmer expects: NullPointerException for a null array, IllegalArgumentException
// for sizes no array can hold, ArrayIndexOutOfBoundsException for an array that is too short.
//
// Each check returns whether the arguments are still sound; after the first failure every
// later check fails at once without another JNI call, so checks chain with &&.
#pragma once

#include <jni.h>

#include <cstdint>

namespace lmv::jni {

class Arguments {
public:
    Arguments(JNIEnv* env, const char* method) : env_(env), method_(method) {}

    bool nonNull(jarray array, const char* name);

    // A required length, as a true (64-bit) count: negative or above 2^31 - 1 means that no
    // Java array can satisfy it. `what` describes the size in the message.
    bool representable(int64_t requiredLength, const char* what);

    // `array` (already known non-null) holds at least `requiredLength` elements.
    bool atLeast(jarray array, int64_t requiredLength, const char* name);

    // Any other condition, with its exception class and message.
#if defined(__MINGW32__)  // MinGW's C99 printf (__USE_MINGW_ANSI_STDIO), not msvcrt's
    __attribute__((format(gnu_printf, 4, 5)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    bool require(bool condition, const char* exceptionClass, const char* format, ...);

    bool ok() const { return ok_; }

private:
    JNIEnv* env_;
    const char* method_;
    bool ok_ = true;
};

}  // namespace lmv::jni
