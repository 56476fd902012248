// A fake JNI environment: a function table of our own behind a real JNIEnv*, so that the entry
// points can be driven without a JVM and every JNI call they make can be checked.
//
// It holds named Java arrays, hands out their elements either in place or as copies (a
// copying VM, like HotSpot), can make any element access fail, and records every call. It
// reports protocol violations: a JNI call other than a release or an exception query while an
// exception is pending, a release of something not obtained, a call from another thread, an
// access to a null array. Unreleased arrays and the release order are checked on request.
#pragma once

#include <jni.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lmv::testing {

class FakeJvm {
public:
    enum class Elements { InPlace, Copied };

    explicit FakeJvm(Elements elements = Elements::InPlace);
    ~FakeJvm();
    FakeJvm(const FakeJvm&) = delete;
    FakeJvm& operator=(const FakeJvm&) = delete;

    JNIEnv* env();

    jshortArray shortArray(const std::string& name, std::vector<uint16_t> values);
    jintArray intArray(const std::string& name, std::vector<int32_t> values);
    jdoubleArray doubleArray(const std::string& name, std::vector<double> values);

    std::vector<uint16_t> shorts(jshortArray array) const;
    std::vector<int32_t> ints(jintArray array) const;

    // The element access with this 0-based number returns null and leaves an
    // OutOfMemoryError pending, as a VM that cannot copy the array does.
    void failElementAccess(int accessNumber) { failingAccess_ = accessNumber; }

    // The calls made so far, one line each: "GetShortArrayElements reference",
    // "ReleaseShortArrayElements reference JNI_ABORT", "SetIntArrayRegion shiftOut 0 2", ...
    // Array-length queries and exception plumbing are left out of the trace.
    const std::vector<std::string>& trace() const { return trace_; }
    int elementAccesses() const { return accesses_; }

    bool exceptionPending() const { return !pendingClass_.empty(); }
    const std::string& pendingClass() const { return pendingClass_; }
    const std::string& pendingMessage() const { return pendingMessage_; }

    // Every violation seen, plus arrays still held and releases out of the order of access.
    std::vector<std::string> protocolErrors() const;

private:
    struct Array;
    struct Held {
        Array* array;
        void* elements;
        bool released;
    };

    static FakeJvm& self(JNIEnv* env);
    Array* lookup(jarray handle, const char* operation);
    jarray add(const std::string& name, int kind, std::size_t elementSize, std::size_t length, const void* values);
    void* getElements(jarray handle, int kind, const char* operation);
    void releaseElements(jarray handle, void* elements, jint mode, int kind, const char* operation);
    bool callAllowed(const char* operation);
    void raise(const std::string& className, const std::string& message);
    void violation(const std::string& what);

    // JNI function table callbacks.
    static jsize JNICALL GetArrayLength(JNIEnv* env, jarray array);
    static jshort* JNICALL GetShortArrayElements(JNIEnv* env, jshortArray array, jboolean* isCopy);
    static void JNICALL ReleaseShortArrayElements(JNIEnv* env, jshortArray array, jshort* elements, jint mode);
    static jint* JNICALL GetIntArrayElements(JNIEnv* env, jintArray array, jboolean* isCopy);
    static void JNICALL ReleaseIntArrayElements(JNIEnv* env, jintArray array, jint* elements, jint mode);
    static jdouble* JNICALL GetDoubleArrayElements(JNIEnv* env, jdoubleArray array, jboolean* isCopy);
    static void JNICALL ReleaseDoubleArrayElements(JNIEnv* env, jdoubleArray array, jdouble* elements, jint mode);
    static void JNICALL SetIntArrayRegion(JNIEnv* env, jintArray array, jsize start, jsize length, const jint* values);
    static jclass JNICALL FindClass(JNIEnv* env, const char* name);
    static jint JNICALL ThrowNew(JNIEnv* env, jclass type, const char* message);
    static jboolean JNICALL ExceptionCheck(JNIEnv* env);
    static void JNICALL DeleteLocalRef(JNIEnv* env, jobject object);

    struct EnvHolder {
        JNIEnv_ env;
        FakeJvm* self;
    };

    JNINativeInterface_ functions_{};
    EnvHolder holder_{};
    Elements elementsMode_;
    std::thread::id owner_;
    std::deque<std::unique_ptr<Array>> arrays_;
    std::deque<std::string> classNames_;
    std::vector<Held> held_;
    std::vector<std::string> trace_;
    std::vector<std::string> violations_;
    std::vector<const Array*> releaseOrder_;
    int accesses_ = 0;
    int failingAccess_ = -1;
    std::string pendingClass_;
    std::string pendingMessage_;
};

}  // namespace lmv::testing
