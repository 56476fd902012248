/*
 * Formats a message and raises it as a Java exception, leaving one that is already pending in
 * place.
 */
#include "jni/java_exceptions.hpp"

#include <cstdarg>
#include <cstdio>

namespace lmv::jni {

void throwJava(JNIEnv* env, const char* className, const char* format, ...)
{
    // FindClass and ThrowNew must not be called with an exception pending.
    if (env->ExceptionCheck()) return;
    char message[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters plus the terminator.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    jclass type = env->FindClass(className);
    if (type == nullptr) return;  // FindClass left its own error pending
    env->ThrowNew(type, message);
    env->DeleteLocalRef(type);
}

}  // namespace lmv::jni
