// Shared pieces of the fuzz targets: parameter choices that reach every branch of the
// boundary checks, arrays of fuzzer-chosen presence and length, and the properties every call
// must have whatever its arguments.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fake_jni.hpp"
#include "support/scratch_faults.hpp"

namespace lmv::fuzzing {

// Largest array a fuzz input creates; larger requirements are met with short arrays.
constexpr int64_t kMaxArray = 1 << 14;

// Mostly small values, sometimes the extremes and the sizes just past them.
inline int32_t pickInt(FuzzedDataProvider& in, int32_t smallMin, int32_t smallMax)
{
    static constexpr int32_t kSpecial[] = {INT_MIN, INT_MIN + 1, -65537, -2, -1, 0, 1, 2, 65535, 65536,
                                           46340,   46341,       23169,  23170, INT_MAX - 1, INT_MAX};
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) return in.PickValueInArray(kSpecial);
    return in.ConsumeIntegralInRange<int32_t>(smallMin, smallMax);
}

enum class Presence { Null, Short, Exact, Long, Empty };

// The length of an array for a requirement of `required` elements (-1: none can hold it), or
// -1 for a null array.
inline int64_t pickLength(FuzzedDataProvider& in, int64_t required)
{
    const auto presence = static_cast<Presence>(in.ConsumeIntegralInRange<int>(0, 9) % 5 == 0
                                                    ? in.ConsumeIntegralInRange<int>(0, 4)
                                                    : 2);
    const bool fits = required >= 0 && required <= kMaxArray;
    switch (presence) {
    case Presence::Null: return -1;
    case Presence::Empty: return 0;
    case Presence::Short: return fits ? (required > 0 ? required - 1 : 0) : in.ConsumeIntegralInRange<int64_t>(0, 64);
    case Presence::Long: return fits ? required + in.ConsumeIntegralInRange<int64_t>(1, 5) : 7;
    case Presence::Exact: return fits ? required : 3;
    }
    return 0;
}

inline std::vector<uint16_t> samples(FuzzedDataProvider& in, int64_t length)
{
    std::vector<uint16_t> values(static_cast<std::size_t>(length < 0 ? 0 : length));
    const uint32_t seed = in.ConsumeIntegral<uint32_t>();
    const uint32_t spread = in.ConsumeBool() ? 65535 : 15;
    uint32_t state = seed | 1;
    for (auto& v : values) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint16_t>((state >> 16) % (spread + 1));
    }
    return values;
}

inline void require(bool condition, const char* what)
{
    if (condition) return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

// Properties of every call: the JNI protocol held (every array obtained released once, in
// order, nothing called with an exception pending or from a worker), all scratch memory freed,
// and the exception pending is exactly the one expected (empty: none).
inline void checkCall(const testing::FakeJvm& jvm, const testing::CountingAllocator& scratch,
                      const std::string& expectedException)
{
    const std::vector<std::string> errors = jvm.protocolErrors();
    if (!errors.empty()) std::fprintf(stderr, "protocol: %s\n", errors.front().c_str());
    require(errors.empty(), "JNI protocol");
    require(scratch.outstanding() == 0, "scratch memory freed");
    if (jvm.pendingClass() != expectedException)
        std::fprintf(stderr, "expected '%s', got '%s' (%s)\n", expectedException.c_str(), jvm.pendingClass().c_str(),
                     jvm.pendingMessage().c_str());
    require(jvm.pendingClass() == expectedException, "documented exception");
}

}  // namespace lmv::fuzzing
