/*
 * Lends array elements and scratch memory to one native call and takes all of it back when the
 * call ends. The typed getters go through obtain() and the scratch template through
 * allocateScratch(); both record what they hand out in fixed tables, which the destructor then
 * empties. The flag ok_ ties them together: the first failure clears it, later requests see it and
 * stop, and the release step reads it to choose whether outputs are copied back. Kernels must
 * therefore be done with the pointers before the frame goes.
 */
#include "jni/call_frame.hpp"

#include <cstring>

#include "jni/java_exceptions.hpp"

namespace lmv::jni {

// Keeps the allocator by reference and the name by pointer, so both must outlive the frame.
CallFrame::CallFrame(JNIEnv* env, const char* method, const ScratchAllocator& allocator)
    : env_(env), method_(method), allocator_(allocator)
{
}

CallFrame::~CallFrame()
{
    releaseArrays();
    for (int k = 0; k < scratchCount_; ++k) allocator_.free(scratch_[k], allocator_.context);
}

const uint16_t* CallFrame::shortInput(jshortArray array)
{
    // The elements are signed in Java and read here as the same 16 bits unsigned: a stored -1
    // arrives as 65535.
    return static_cast<const uint16_t*>(obtain(array, Kind::Short, false));
}
uint16_t* CallFrame::shortOutput(jshortArray array) { return static_cast<uint16_t*>(obtain(array, Kind::Short, true)); }
const int32_t* CallFrame::intInput(jintArray array) { return static_cast<const int32_t*>(obtain(array, Kind::Int, false)); }
int32_t* CallFrame::intOutput(jintArray array) { return static_cast<int32_t*>(obtain(array, Kind::Int, true)); }
const double* CallFrame::doubleInput(jdoubleArray array)
{
    return static_cast<const double*>(obtain(array, Kind::Double, false));
}

void* CallFrame::obtain(jarray array, Kind kind, bool output)
{
    // After a failure an exception is pending, and JNI does not permit asking for more elements in
    // that state.
    if (!ok_) return nullptr;
    // Tested before the Get call, so that no array is obtained without a slot to record it for
    // release.
    if (heldCount_ == kMaxArrays) {
        throwJava(env_, kInternalError, "%s: too many arrays held", method_);
        ok_ = false;
        return nullptr;
    }
    void* elements = nullptr;
    switch (kind) {
    case Kind::Short: elements = env_->GetShortArrayElements(static_cast<jshortArray>(array), nullptr); break;
    case Kind::Int: elements = env_->GetIntArrayElements(static_cast<jintArray>(array), nullptr); break;
    case Kind::Double: elements = env_->GetDoubleArrayElements(static_cast<jdoubleArray>(array), nullptr); break;
    }
    if (elements == nullptr) {
        // The VM has raised its own OutOfMemoryError; make sure something is pending all the same.
        throwJava(env_, kOutOfMemoryError, "%s: cannot access the elements of an array", method_);
        ok_ = false;
        return nullptr;
    }
    // Recorded only after success, so release() is never given a null element pointer.
    held_[heldCount_++] = HeldArray{array, elements, kind, output};
    return elements;
}

void* CallFrame::allocateScratch(uint64_t count, std::size_t elementSize, bool zeroed)
{
    if (!ok_ || count == 0) return nullptr;
    // Dividing first keeps the test itself from wrapping: 2^61 elements of 8 bytes make 2^64, and
    // 2^61 exceeds UINT64_MAX / 8 = 2^61 - 1. The second half matters where size_t is narrower
    // than 64 bits.
    const bool overflows = count > UINT64_MAX / elementSize || count * elementSize > SIZE_MAX;
    const uint64_t bytes = overflows ? 0 : count * elementSize;
    void* memory = nullptr;
    // A full table also leaves `memory` null, and so ends in the same OutOfMemoryError as a
    // refused allocation.
    if (!overflows && scratchCount_ < kMaxScratch) memory = allocator_.allocate(bytes, allocator_.context);
    if (memory == nullptr) {
        if (overflows)
            throwJava(env_, kOutOfMemoryError, "%s: cannot allocate %llu x %zu bytes of scratch memory", method_,
                      static_cast<unsigned long long>(count), elementSize);
        else
            throwJava(env_, kOutOfMemoryError, "%s: cannot allocate %llu bytes of scratch memory", method_,
                      static_cast<unsigned long long>(bytes));
        ok_ = false;
        return nullptr;
    }
    scratch_[scratchCount_++] = memory;
    if (zeroed) std::memset(memory, 0, bytes);
    return memory;
}

// JNI allows the Release functions while an exception is pending, which lets the failure path use
// them too.
void CallFrame::release(const HeldArray& held, jint mode)
{
    switch (held.kind) {
    case Kind::Short:
        env_->ReleaseShortArrayElements(static_cast<jshortArray>(held.array), static_cast<jshort*>(held.elements), mode);
        break;
    case Kind::Int:
        env_->ReleaseIntArrayElements(static_cast<jintArray>(held.array), static_cast<jint*>(held.elements), mode);
        break;
    case Kind::Double:
        env_->ReleaseDoubleArrayElements(static_cast<jdoubleArray>(held.array), static_cast<jdouble*>(held.elements),
                                         mode);
        break;
    }
}

void CallFrame::releaseArrays()
{
    // ok_ is read at release time, so an output obtained before a later failure is discarded as
    // well.
    for (int k = 0; k < heldCount_; ++k) release(held_[k], held_[k].output && ok_ ? 0 : JNI_ABORT);
    heldCount_ = 0;
}

}  // namespace lmv::jni
