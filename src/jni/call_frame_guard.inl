// Implementation of guardEntry (included by call_frame.hpp).
#pragma once

#include <new>

#include "jni/java_exceptions.hpp"

namespace lmv::jni {

template <typename Body>
void guardEntry(JNIEnv* env, const char* method, Body&& body) noexcept
{
    try {
        body();
    } catch (const std::bad_alloc&) {
        throwJava(env, kOutOfMemoryError, "%s: out of native memory", method);
    } catch (...) {
        throwJava(env, kInternalError, "%s: unexpected native failure", method);
    }
}

}  // namespace lmv::jni
