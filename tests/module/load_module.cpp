// The built module itself, in a host program that has none of the library's code: the module
// is loaded by its path, as System.load does (LoadLibrary, dlopen), and its entry points are
// looked up by their exported names, so its imports must resolve from the system alone.
// Each entry point is then called through the fake JNIEnv and its output compared with the
// plain scalar reference.
//
// Where no JVM of the platform is at hand (the cross builds, run under wine or qemu), this is
// what shows that the shipped files load and compute what the kernel tests proved.
//
// Not a *_test.cpp of the usual per-folder program, which links the library in: this program
// must not (see tests/CMakeLists.txt).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "com_quendrel_lumivane_LmvNativeMethods.h"
#include "reference/align_reference.hpp"
#include "reference/bilateral_reference.hpp"
#include "reference/box_blur_reference.hpp"
#include "reference/diffusion_reference.hpp"
#include "support/fake_jni.hpp"

#ifndef LMV_MODULE_PATH
#error "LMV_MODULE_PATH names the module file to load"
#endif

namespace lmv {
namespace {

using testing::FakeJvm;

#define LMV_ENTRY(method) Java_com_quendrel_lumivane_LmvNativeMethods_##method
#define LMV_ENTRY_NAME(method) "Java_com_quendrel_lumivane_LmvNativeMethods_" #method

struct Entries {
    decltype(&LMV_ENTRY(nativeBoxBlur)) boxBlur = nullptr;
    decltype(&LMV_ENTRY(nativeBilateralDenoise)) bilateralDenoise = nullptr;
    decltype(&LMV_ENTRY(nativeAnisotropicDiffusion)) anisotropicDiffusion = nullptr;
    decltype(&LMV_ENTRY(nativeComputeAlignment)) computeAlignment = nullptr;
};

// The module, loaded once for the program and never unloaded, as a JVM keeps it.
class Module {
public:
    static const Module& instance()
    {
        static const Module module;
        return module;
    }

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

    void* symbol(const char* name) const
    {
#if defined(_WIN32)
        const FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
        void* result = nullptr;
        std::memcpy(&result, &address, sizeof result);
        return result;
#else
        return dlsym(handle_, name);
#endif
    }

    template <typename Function>
    Function lookup(const char* name) const
    {
        void* address = symbol(name);
        Function function = nullptr;
        static_assert(sizeof function == sizeof address, "function and data pointers differ in size");
        std::memcpy(&function, &address, sizeof function);
        return function;
    }

private:
    Module()
    {
        const std::string path = LMV_MODULE_PATH;
#if defined(_WIN32)
        handle_ = LoadLibraryA(path.c_str());
        if (handle_ == nullptr) error_ = "LoadLibrary failed with error " + std::to_string(GetLastError());
#else
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) error_ = dlerror();
#endif
    }

    void* handle_ = nullptr;
    std::string error_;
};

// What a call left in its fake VM, beside what the reference gives.
struct Observed {
    std::string method;
    std::vector<uint16_t> shorts, expectedShorts;
    std::vector<int32_t> ints, expectedInts;
    std::string pendingClass;
    std::string pendingMessage;
    std::vector<std::string> protocolErrors;
    std::size_t jniCalls;
};

std::vector<uint16_t> randomSamples(std::size_t count, std::mt19937& rng)
{
    std::uniform_int_distribution<uint32_t> value(0, 65535);
    std::vector<uint16_t> values(count);
    for (auto& v : values) v = static_cast<uint16_t>(value(rng));
    return values;
}

std::vector<int32_t> randomInts(std::size_t count, std::mt19937& rng)
{
    std::uniform_int_distribution<int32_t> value(0, 65535);
    std::vector<int32_t> values(count);
    for (auto& v : values) v = value(rng);
    return values;
}

Observed finish(const char* method, const FakeJvm& jvm)
{
    Observed o;
    o.method = method;
    o.pendingClass = jvm.pendingClass();
    o.pendingMessage = jvm.pendingMessage();
    o.protocolErrors = jvm.protocolErrors();
    o.jniCalls = jvm.trace().size();
    return o;
}

// One call of each method, on frames large enough for several vector steps per row and work
// for more than one thread. `broken` passes null for the first array; then the reference is
// the untouched output.
Observed blur(const Entries& module, bool broken)
{
    std::mt19937 rng(7);
    const int32_t width = 61, height = 37;
    const std::size_t n = std::size_t(width) * height;
    const std::vector<uint16_t> samples = randomSamples(n, rng);
    std::vector<uint16_t> expected(n + 3, 0x5A5A);
    if (!broken) reference::boxBlur(samples.data(), expected.data(), width, height, 5, 3, 3, 2, 52, 30, 3, 2);

    FakeJvm jvm(FakeJvm::Elements::Copied);
    jshortArray input = broken ? nullptr : jvm.shortArray("input", samples);
    jshortArray output = jvm.shortArray("output", std::vector<uint16_t>(n + 3, 0x5A5A));
    module.boxBlur(jvm.env(), nullptr, input, output, width, height, 5, 3, 3, 2, 52, 30, 3, 2);
    Observed o = finish("nativeBoxBlur", jvm);
    o.shorts = jvm.shorts(output);
    o.expectedShorts = expected;
    return o;
}

Observed denoise(const Entries& module, bool broken)
{
    std::mt19937 rng(11);
    const int32_t width = 53, height = 29;
    const std::size_t n = std::size_t(width) * height;
    const std::vector<uint16_t> samples = randomSamples(n, rng);
    const std::vector<uint16_t> guideSamples = randomSamples(n, rng);
    const std::vector<double> blackLevels{512, 480, 500, 530};
    const std::vector<double> whiteLevels{60000, 61000, 59000, 62000};
    std::vector<uint16_t> expected(n + 2, 0xFFF9);
    if (!broken)
        reference::bilateralDenoise(samples.data(), guideSamples.data(), width, height, 4, 3, 40, 20, 3,
                                    blackLevels.data(), whiteLevels.data(), expected.data());

    FakeJvm jvm(FakeJvm::Elements::Copied);
    jshortArray input = broken ? nullptr : jvm.shortArray("input", samples);
    jshortArray guide = jvm.shortArray("guide", guideSamples);
    jdoubleArray black = jvm.doubleArray("blackLevels", blackLevels);
    jdoubleArray white = jvm.doubleArray("whiteLevels", whiteLevels);
    jshortArray output = jvm.shortArray("output", std::vector<uint16_t>(n + 2, 0xFFF9));
    module.bilateralDenoise(jvm.env(), nullptr, input, guide, width, height, 4, 3, 40, 20, 3, black, white, output);
    Observed o = finish("nativeBilateralDenoise", jvm);
    o.shorts = jvm.shorts(output);
    o.expectedShorts = expected;
    return o;
}

Observed diffuse(const Entries& module, bool broken)
{
    std::mt19937 rng(13);
    const int32_t width = 47, height = 31;
    const std::size_t n = std::size_t(width) * height;
    const std::vector<int32_t> samples = randomInts(n, rng);
    const std::vector<uint16_t> guideSamples = randomSamples(n, rng);
    std::vector<int32_t> expected(n + 2, -7);
    if (!broken)
        reference::anisotropicDiffusion(samples.data(), guideSamples.data(), width, height, 3, 200, 800,
                                        expected.data());

    FakeJvm jvm(FakeJvm::Elements::Copied);
    jintArray input = broken ? nullptr : jvm.intArray("input", samples);
    jshortArray guide = jvm.shortArray("guide", guideSamples);
    jintArray output = jvm.intArray("output", std::vector<int32_t>(n + 2, -7));
    module.anisotropicDiffusion(jvm.env(), nullptr, input, guide, width, height, 3, 200, 800, output);
    Observed o = finish("nativeAnisotropicDiffusion", jvm);
    o.ints = jvm.ints(output);
    o.expectedInts = expected;
    return o;
}

Observed align(const Entries& module, bool broken)
{
    std::mt19937 rng(17);
    const int32_t windowWidth = 40, windowHeight = 32, radius = 4;
    const int32_t w = windowWidth + 2 * radius, h = windowHeight + 2 * radius;
    const std::vector<uint16_t> referenceFrame = randomSamples(std::size_t(w) * h, rng);
    // The target holds the reference's content two columns and four rows on, so that the
    // search has one clear best shift away from zero.
    std::vector<uint16_t> targetFrame = randomSamples(std::size_t(w) * h, rng);
    for (int32_t y = 0; y + 4 < h; ++y)
        for (int32_t x = 0; x + 2 < w; ++x)
            targetFrame[std::size_t(y + 4) * w + (x + 2)] = referenceFrame[std::size_t(y) * w + x];
    std::vector<int32_t> expected{-7, -7, -7};
    if (!broken) {
        const reference::AlignmentResult r =
            reference::computeAlignment(referenceFrame.data(), targetFrame.data(), windowWidth, windowHeight, radius);
        expected[0] = r.dx;
        expected[1] = r.dy;
    }

    FakeJvm jvm(FakeJvm::Elements::Copied);
    jshortArray referenceArray = broken ? nullptr : jvm.shortArray("reference", referenceFrame);
    jshortArray target = jvm.shortArray("target", targetFrame);
    jintArray shift = jvm.intArray("shiftOut", {-7, -7, -7});
    module.computeAlignment(jvm.env(), nullptr, referenceArray, target, windowWidth, windowHeight, radius, 3, shift);
    Observed o = finish("nativeComputeAlignment", jvm);
    o.ints = jvm.ints(shift);
    o.expectedInts = expected;
    return o;
}

const std::function<Observed(const Entries&, bool)> kCalls[] = {blur, denoise, diffuse, align};

class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Module& module = Module::instance();
        ASSERT_TRUE(module.loaded()) << LMV_MODULE_PATH << ": " << module.error();
        entries_.boxBlur = module.lookup<decltype(Entries::boxBlur)>(LMV_ENTRY_NAME(nativeBoxBlur));
        entries_.bilateralDenoise =
            module.lookup<decltype(Entries::bilateralDenoise)>(LMV_ENTRY_NAME(nativeBilateralDenoise));
        entries_.anisotropicDiffusion =
            module.lookup<decltype(Entries::anisotropicDiffusion)>(LMV_ENTRY_NAME(nativeAnisotropicDiffusion));
        entries_.computeAlignment =
            module.lookup<decltype(Entries::computeAlignment)>(LMV_ENTRY_NAME(nativeComputeAlignment));
        ASSERT_TRUE(entries_.boxBlur && entries_.bilateralDenoise && entries_.anisotropicDiffusion &&
                    entries_.computeAlignment)
            << "an entry point is missing from the module's exports";
    }

    Entries entries_;
};

TEST_F(LoadedModule, DefinesNoLoadHook)
{
    // A JVM calls these when a module defines them; binding is by the four names alone.
    for (const char* hook : {"JNI_OnLoad", "JNI_OnUnload", "JNI_OnLoad_lmvnative"})
        EXPECT_EQ(Module::instance().symbol(hook), nullptr) << hook;
}

TEST_F(LoadedModule, EachEntryPointComputesWhatTheReferenceComputes)
{
    for (const auto& call : kCalls) {
        const Observed o = call(entries_, false);
        SCOPED_TRACE(o.method);
        EXPECT_TRUE(o.pendingClass.empty()) << o.pendingClass << ": " << o.pendingMessage;
        EXPECT_TRUE(o.protocolErrors.empty()) << o.protocolErrors.front();
        EXPECT_EQ(o.shorts, o.expectedShorts);
        EXPECT_EQ(o.ints, o.expectedInts);
    }
}

TEST_F(LoadedModule, ExceptionsRaisedInsideTheModuleReachTheCaller)
{
    // A null array: the module raises NullPointerException before it obtains any array, and
    // returns normally (no C++ exception crosses into the host); nothing is written.
    for (const auto& call : kCalls) {
        const Observed o = call(entries_, true);
        SCOPED_TRACE(o.method);
        EXPECT_EQ(o.pendingClass, "java/lang/NullPointerException");
        EXPECT_FALSE(o.pendingMessage.empty());
        EXPECT_EQ(o.jniCalls, 0u) << "no element access before the argument check";
        EXPECT_TRUE(o.protocolErrors.empty()) << o.protocolErrors.front();
        EXPECT_EQ(o.shorts, o.expectedShorts);
        EXPECT_EQ(o.ints, o.expectedInts);
    }
}

}  // namespace
}  // namespace lmv
