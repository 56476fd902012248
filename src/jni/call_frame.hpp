// The call frame that every entry point follows.
//
//  - Arrays are obtained one by one, each with its element type's Get operation and a null
//    copy flag, and are released in the order in which they were obtained: inputs with
//    JNI_ABORT (never copied back), outputs with mode 0 (copied back in full).
//  - Scratch memory belongs to the call and is freed after every array has been released.
//  - Every JNI call happens here, on the calling thread, outside the parallel passes; the
//    kernels receive only element pointers, scratch pointers and values.
//
// Failure policy, the same for every entry point: once an element access fails (the VM left
// its exception pending) or a scratch allocation fails (OutOfMemoryError naming the method
// and the size), every later request fails at once, ok() turns false and the entry returns.
// The destructor then releases every array obtained so far. A failed call never writes its
// output arrays: on that path outputs, too, are released with JNI_ABORT.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "jni/scratch.hpp"

namespace lmv::jni {

class CallFrame {
public:
    CallFrame(JNIEnv* env, const char* method, const ScratchAllocator& allocator);
    ~CallFrame();
    CallFrame(const CallFrame&) = delete;
    CallFrame& operator=(const CallFrame&) = delete;

    // Element pointers; null once the call has failed. Samples of short[] frames are unsigned.
    const uint16_t* shortInput(jshortArray array);
    uint16_t* shortOutput(jshortArray array);
    const int32_t* intInput(jintArray array);
    int32_t* intOutput(jintArray array);
    const double* doubleInput(jdoubleArray array);

    // `count` elements of T, aligned to kScratchAlignment, zero-filled when `zeroed`; null
    // (with OutOfMemoryError pending) once the call has failed. A count of 0 allocates nothing
    // and gives null with the call still ok(), so that an operation whose parameters need no
    // scratch asks the same way as any other.
    template <typename T>
    T* scratch(uint64_t count, bool zeroed = false)
    {
        return static_cast<T*>(allocateScratch(count, sizeof(T), zeroed));
    }

    bool ok() const { return ok_; }
    JNIEnv* env() const { return env_; }
    const char* method() const { return method_; }

    // Releases every obtained array in order (idempotent); the destructor calls it too.
    void releaseArrays();

private:
    enum class Kind : uint8_t { Short, Int, Double };
    struct HeldArray {
        jarray array;
        void* elements;
        Kind kind;
        bool output;
    };
    static constexpr int kMaxArrays = 8;
    static constexpr int kMaxScratch = 8;

    void* obtain(jarray array, Kind kind, bool output);
    void* allocateScratch(uint64_t count, std::size_t elementSize, bool zeroed);
    void release(const HeldArray& held, jint mode);

    JNIEnv* env_;
    const char* method_;
    const ScratchAllocator& allocator_;
    bool ok_ = true;
    int heldCount_ = 0;
    int scratchCount_ = 0;
    HeldArray held_[kMaxArrays] = {};
    void* scratch_[kMaxScratch] = {};
};

// Runs an entry point's body so that no C++ exception can reach the JVM: an allocation that
// throws becomes OutOfMemoryError, anything else InternalError. The body's CallFrame has
// released its arrays by the time the exception arrives here.
template <typename Body>
void guardEntry(JNIEnv* env, const char* method, Body&& body) noexcept;

}  // namespace lmv::jni

#include "jni/call_frame_guard.inl"
