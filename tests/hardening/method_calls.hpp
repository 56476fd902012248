// One in-contract call of each entry point on small deterministic frames, through a fake
// JNIEnv: the common ground of the fault-injection and concurrency tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "jni/scratch.hpp"
#include "support/fake_jni.hpp"

namespace lmv::testing {

struct MethodCall {
    std::string name;
    // Creates the call's arrays in `jvm`, calls the entry point, and returns the contents of
    // its output array(s) as ints (for comparisons).
    std::function<std::vector<int32_t>(FakeJvm& jvm, const jni::ScratchAllocator& scratch, uint32_t seed)> run;
};

std::vector<MethodCall> allMethodCalls();

}  // namespace lmv::testing
