/*
 * Turns a failed argument check into a Java exception whose message begins with the native
 * method's name. The checks share ok_, which nothing here sets back to true, so the first failure
 * decides which exception is thrown.
 */
#include "jni/arguments.hpp"

#include <cstdarg>
#include <cstdio>
#include <limits>

#include "jni/java_exceptions.hpp"

namespace lmv::jni {

bool Arguments::nonNull(jarray array, const char* name)
{
    if (!ok_) return false;
    if (array != nullptr) return true;
    throwJava(env_, kNullPointerException, "%s: %s is null", method_, name);
    return ok_ = false;
}

bool Arguments::representable(int64_t requiredLength, const char* what)
{
    if (!ok_) return false;
    // The bound is inclusive: 46340 x 46340 = 2147395600 passes, 46341 x 46341 = 2147488281 does
    // not.
    if (requiredLength >= 0 && requiredLength <= std::numeric_limits<int32_t>::max()) return true;
    if (requiredLength < 0)
        throwJava(env_, kIllegalArgumentException, "%s: %s is negative or too large for a Java array", method_,
                  what);
    else
        throwJava(env_, kIllegalArgumentException, "%s: %s is %lld elements, more than a Java array can hold",
                  method_, what, static_cast<long long>(requiredLength));
    return ok_ = false;
}

bool Arguments::atLeast(jarray array, int64_t requiredLength, const char* name)
{
    // After a failed nonNull() this return also keeps a null array from reaching GetArrayLength.
    if (!ok_) return false;
    const jsize length = env_->GetArrayLength(array);
    // A required length of 0 accepts even an empty array.
    if (length >= requiredLength) return true;
    throwJava(env_, kIndexOutOfBoundsException, "%s: %s has %ld %s, %lld required", method_, name,
              static_cast<long>(length), length == 1 ? "element" : "elements", static_cast<long long>(requiredLength));
    return ok_ = false;
}

bool Arguments::require(bool condition, const char* exceptionClass, const char* format, ...)
{
    if (!ok_) return false;
    if (condition) return true;
    char detail[400];
    va_list args;
    va_start(args, format);
    // Text beyond 399 characters is cut, still null-terminated.
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    throwJava(env_, exceptionClass, "%s: %s", method_, detail);
    return ok_ = false;
}

}  // namespace lmv::jni
