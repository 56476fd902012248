/*
 * Stands in for the array and exception part of a JNI environment and keeps a record of how it is
 * used. Static callbacks in the function table recover the FakeJvm from the JNIEnv pointer and
 * pass element access and release to shared helpers. Array handles are really pointers to Array
 * records owned by the object, so they are valid only during its lifetime. Misuse is collected as
 * text rather than stopping the run, and protocolErrors adds the checks that need the whole
 * history. Once raised, an exception stays pending, as nothing resets it.
 */
#include "support/fake_jni.hpp"

#include <cstdlib>
#include <cstring>

namespace lmv::testing {

namespace {
enum Kind { kShort, kInt, kDouble };
const char* kindName(int kind) { return kind == kShort ? "short[]" : kind == kInt ? "int[]" : "double[]"; }
// Used for the trace, where an unknown mode must still produce a readable entry.
const char* modeName(jint mode)
{
    return mode == 0 ? "0" : mode == JNI_ABORT ? "JNI_ABORT" : mode == JNI_COMMIT ? "JNI_COMMIT" : "invalid";
}
}  // namespace

// Elements live in buffers of exactly the array's size, so that AddressSanitizer reports a
// read or write one element past a Java array.
struct FakeJvm::Array {
    std::string name;
    // Holds a Kind value as a plain int, the type the helper signatures in the header use.
    int kind;
    std::size_t elementSize;
    // Counted in elements, whereas size() is in bytes.
    std::size_t length;
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size() const { return elementSize * length; }
};

// The constructing thread becomes the owner, and array calls or throws from another thread are
// recorded as violations.
FakeJvm::FakeJvm(Elements elements) : elementsMode_(elements), owner_(std::this_thread::get_id())
{
    // Only the entries assigned here can be called. The table starts zeroed, so the other JNI
    // functions are null pointers.
    functions_.GetArrayLength = GetArrayLength;
    functions_.GetShortArrayElements = GetShortArrayElements;
    functions_.ReleaseShortArrayElements = ReleaseShortArrayElements;
    functions_.GetIntArrayElements = GetIntArrayElements;
    functions_.ReleaseIntArrayElements = ReleaseIntArrayElements;
    functions_.GetDoubleArrayElements = GetDoubleArrayElements;
    functions_.ReleaseDoubleArrayElements = ReleaseDoubleArrayElements;
    functions_.SetIntArrayRegion = SetIntArrayRegion;
    functions_.FindClass = FindClass;
    functions_.ThrowNew = ThrowNew;
    functions_.ExceptionCheck = ExceptionCheck;
    functions_.DeleteLocalRef = DeleteLocalRef;
    holder_.env.functions = &functions_;
    holder_.self = this;
}

FakeJvm::~FakeJvm()
{
    // Frees copies the caller never gave back. In-place pointers belong to their Array and must
    // not be freed here.
    for (const Held& held : held_)
        if (!held.released && elementsMode_ == Elements::Copied) std::free(held.elements);
}

JNIEnv* FakeJvm::env() { return &holder_.env; }

// Works because env is the first member of EnvHolder, so both have the same address. Placing
// another member before it would break every callback.
FakeJvm& FakeJvm::self(JNIEnv* env) { return *reinterpret_cast<EnvHolder*>(env)->self; }

// The element size must fit the kind, as the byte count of later copies is computed from it. The
// handle is the address of a separately allocated Array, so adding more arrays does not move it.
jarray FakeJvm::add(const std::string& name, int kind, std::size_t elementSize, std::size_t length, const void* values)
{
    auto array = std::make_unique<Array>(
        Array{name, kind, elementSize, length, std::make_unique<unsigned char[]>(elementSize * length)});
    // An empty vector may return a null data pointer, which must not reach memcpy.
    if (length != 0) std::memcpy(array->bytes.get(), values, array->size());
    arrays_.push_back(std::move(array));
    return reinterpret_cast<jarray>(arrays_.back().get());
}

// Java shorts are signed, but the 16 bits are copied unchanged, so 65535 is seen as -1 through a
// jshort pointer and comes back from shorts() as 65535.
jshortArray FakeJvm::shortArray(const std::string& name, std::vector<uint16_t> values)
{
    return static_cast<jshortArray>(add(name, kShort, 2, values.size(), values.data()));
}
jintArray FakeJvm::intArray(const std::string& name, std::vector<int32_t> values)
{
    return static_cast<jintArray>(add(name, kInt, 4, values.size(), values.data()));
}
jdoubleArray FakeJvm::doubleArray(const std::string& name, std::vector<double> values)
{
    return static_cast<jdoubleArray>(add(name, kDouble, 8, values.size(), values.data()));
}

// Reads the array itself, not a copy handed out. In Copied mode, changes show up only after a
// release that copies back. The handle must come from shortArray, since the kind is not checked.
std::vector<uint16_t> FakeJvm::shorts(jshortArray handle) const
{
    const Array* array = reinterpret_cast<const Array*>(handle);
    std::vector<uint16_t> values(array->length);
    if (!values.empty()) std::memcpy(values.data(), array->bytes.get(), array->size());
    return values;
}

std::vector<int32_t> FakeJvm::ints(jintArray handle) const
{
    const Array* array = reinterpret_cast<const Array*>(handle);
    std::vector<int32_t> values(array->length);
    if (!values.empty()) std::memcpy(values.data(), array->bytes.get(), array->size());
    return values;
}

void FakeJvm::violation(const std::string& what) { violations_.push_back(what); }

// A non-empty class name is what marks an exception as pending. The callers have passed
// callAllowed first, so an earlier exception is not overwritten.
void FakeJvm::raise(const std::string& className, const std::string& message)
{
    pendingClass_ = className;
    pendingMessage_ = message;
}

// A wrong thread is recorded but the call proceeds, while a pending exception makes the caller
// return without acting.
bool FakeJvm::callAllowed(const char* operation)
{
    if (std::this_thread::get_id() != owner_) violation(std::string(operation) + " called from a worker thread");
    if (exceptionPending()) {
        violation(std::string(operation) + " called with " + pendingClass_ + " pending");
        return false;
    }
    return true;
}

FakeJvm::Array* FakeJvm::lookup(jarray handle, const char* operation)
{
    if (handle == nullptr) {
        violation(std::string(operation) + " on a null array");
        return nullptr;
    }
    return reinterpret_cast<Array*>(handle);
}

// Refused calls and null arrays return before the counter, so they use up no access number. A
// wrong element kind is recorded, yet the elements are still handed out.
void* FakeJvm::getElements(jarray handle, int kind, const char* operation)
{
    if (!callAllowed(operation)) return nullptr;
    Array* array = lookup(handle, operation);
    if (array == nullptr) return nullptr;
    if (array->kind != kind) violation(std::string(operation) + " on " + kindName(array->kind) + " " + array->name);
    trace_.push_back(std::string(operation) + " " + array->name);
    // Numbers count from 0 across all three element types, and the default of -1 never matches. A
    // failed access is already in the trace but not in held_, so the caller owes no release for
    // it.
    if (accesses_++ == failingAccess_) {
        raise("java/lang/OutOfMemoryError", "injected failure of " + std::string(operation));
        return nullptr;
    }
    void* elements = array->bytes.get();
    if (elementsMode_ == Elements::Copied) {
        // Never the array itself, and never null, even for an empty array.
        elements = std::malloc(array->size() == 0 ? 1 : array->size());
        if (array->size() != 0) std::memcpy(elements, array->bytes.get(), array->size());
    }
    // Each access gets its own entry, so an array obtained twice must be released twice.
    held_.push_back(Held{array, elements, false});
    return elements;
}

// Checks the thread directly instead of using callAllowed, because JNI permits releases while an
// exception is pending.
void FakeJvm::releaseElements(jarray handle, void* elements, jint mode, int kind, const char* operation)
{
    if (std::this_thread::get_id() != owner_) violation(std::string(operation) + " called from a worker thread");
    Array* array = lookup(handle, operation);
    if (array == nullptr) return;
    trace_.push_back(std::string(operation) + " " + array->name + " " + modeName(mode));
    if (array->kind != kind) violation(std::string(operation) + " on " + kindName(array->kind) + " " + array->name);
    // Settles the earliest open entry for this array and pointer. In place, two accesses to one
    // array share a pointer, and each release closes one of them.
    for (Held& held : held_) {
        if (held.array != array || held.elements != elements || held.released) continue;
        // An invalid mode is recorded and then handled like 0: copied back and freed.
        if (mode != 0 && mode != JNI_ABORT && mode != JNI_COMMIT) violation("invalid release mode for " + array->name);
        if (elementsMode_ == Elements::Copied) {
            if (mode != JNI_ABORT && array->size() != 0) std::memcpy(array->bytes.get(), elements, array->size());
            // JNI_COMMIT copies back but keeps the buffer held, so a further release is still
            // required. In place there is no copy, and this mode ends the hold like the others.
            if (mode == JNI_COMMIT) return;
            std::free(elements);
        }
        held.released = true;
        // Appended at the final release only, so a commit does not count in the order check.
        releaseOrder_.push_back(array);
        return;
    }
    // Reached when no open entry matches, for example on a second release of the same elements.
    violation(std::string(operation) + " of elements not held for " + array->name);
}

std::vector<std::string> FakeJvm::protocolErrors() const
{
    std::vector<std::string> errors = violations_;
    std::vector<const Array*> accessOrder;
    for (const Held& held : held_) {
        if (!held.released) errors.push_back(held.array->name + " was never released");
        accessOrder.push_back(held.array);
    }
    // Arrays obtained as a, b must be released as a, b, not b, a. The order is compared only when
    // nothing else is wrong, since a missing release would make the lists differ anyway.
    if (errors.empty() && releaseOrder_ != accessOrder) errors.push_back("arrays released out of the order of access");
    return errors;
}

jsize JNICALL FakeJvm::GetArrayLength(JNIEnv* env, jarray handle)
{
    FakeJvm& jvm = self(env);
    if (!jvm.callAllowed("GetArrayLength")) return 0;
    Array* array = jvm.lookup(handle, "GetArrayLength");
    return array == nullptr ? 0 : static_cast<jsize>(array->length);
}

jshort* JNICALL FakeJvm::GetShortArrayElements(JNIEnv* env, jshortArray array, jboolean* isCopy)
{
    // A non-null isCopy counts as a violation and is never written to, so the caller's variable
    // keeps its old value.
    if (isCopy != nullptr) self(env).violation("GetShortArrayElements asked whether it copies");
    return static_cast<jshort*>(self(env).getElements(array, kShort, "GetShortArrayElements"));
}
void JNICALL FakeJvm::ReleaseShortArrayElements(JNIEnv* env, jshortArray array, jshort* elements, jint mode)
{
    self(env).releaseElements(array, elements, mode, kShort, "ReleaseShortArrayElements");
}
jint* JNICALL FakeJvm::GetIntArrayElements(JNIEnv* env, jintArray array, jboolean* isCopy)
{
    if (isCopy != nullptr) self(env).violation("GetIntArrayElements asked whether it copies");
    return static_cast<jint*>(self(env).getElements(array, kInt, "GetIntArrayElements"));
}
void JNICALL FakeJvm::ReleaseIntArrayElements(JNIEnv* env, jintArray array, jint* elements, jint mode)
{
    self(env).releaseElements(array, elements, mode, kInt, "ReleaseIntArrayElements");
}
jdouble* JNICALL FakeJvm::GetDoubleArrayElements(JNIEnv* env, jdoubleArray array, jboolean* isCopy)
{
    if (isCopy != nullptr) self(env).violation("GetDoubleArrayElements asked whether it copies");
    return static_cast<jdouble*>(self(env).getElements(array, kDouble, "GetDoubleArrayElements"));
}
void JNICALL FakeJvm::ReleaseDoubleArrayElements(JNIEnv* env, jdoubleArray array, jdouble* elements, jint mode)
{
    self(env).releaseElements(array, elements, mode, kDouble, "ReleaseDoubleArrayElements");
}

void JNICALL FakeJvm::SetIntArrayRegion(JNIEnv* env, jintArray handle, jsize start, jsize length, const jint* values)
{
    FakeJvm& jvm = self(env);
    if (!jvm.callAllowed("SetIntArrayRegion")) return;
    Array* array = jvm.lookup(handle, "SetIntArrayRegion");
    if (array == nullptr) return;
    jvm.trace_.push_back("SetIntArrayRegion " + array->name + " " + std::to_string(start) + " " +
                         std::to_string(length));
    // The signs are checked before the conversion to size_t, where negative values would turn
    // huge. For an array of 2, start 1 with length 2 reaches 3, so the exception is raised and
    // nothing is written.
    if (start < 0 || length < 0 || std::size_t(start) + std::size_t(length) > array->length) {
        jvm.raise("java/lang/ArrayIndexOutOfBoundsException", "Array region out of bounds");
        return;
    }
    // Start and length count elements, so start 1 begins at byte 4.
    std::memcpy(array->bytes.get() + std::size_t(start) * 4, values, std::size_t(length) * 4);
}

jclass JNICALL FakeJvm::FindClass(JNIEnv* env, const char* name)
{
    FakeJvm& jvm = self(env);
    if (!jvm.callAllowed("FindClass")) return nullptr;
    jvm.classNames_.emplace_back(name);
    // The class handle is the address of the stored name. Appending to a deque leaves references
    // to its elements valid, so earlier handles survive later lookups, which a vector would not
    // guarantee.
    return reinterpret_cast<jclass>(&jvm.classNames_.back());
}

// The type must come from FindClass, as it is read back as a string. With an exception already
// pending, the call returns -1 and the first exception is kept.
jint JNICALL FakeJvm::ThrowNew(JNIEnv* env, jclass type, const char* message)
{
    FakeJvm& jvm = self(env);
    if (!jvm.callAllowed("ThrowNew")) return -1;
    jvm.raise(*reinterpret_cast<const std::string*>(type), message == nullptr ? "" : message);
    return 0;
}

// Skips callAllowed, because asking about a pending exception has to be legal while one is
// pending.
jboolean JNICALL FakeJvm::ExceptionCheck(JNIEnv* env) { return self(env).exceptionPending() ? JNI_TRUE : JNI_FALSE; }

// Nothing to free: class names live in classNames_ and arrays in arrays_ until the object is
// destroyed.
void JNICALL FakeJvm::DeleteLocalRef(JNIEnv*, jobject) {}

}  // namespace lmv::testing
