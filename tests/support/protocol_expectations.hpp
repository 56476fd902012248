// GoogleTest expectations on a fake JNIEnv after a call.
#pragma once

#include <gtest/gtest.h>

#include "support/fake_jni.hpp"

namespace lmv::testing {

// Every array obtained was released exactly once, in order, and no JNI rule was broken.
inline void expectCleanProtocol(const FakeJvm& jvm)
{
    const std::vector<std::string> errors = jvm.protocolErrors();
    EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace lmv::testing
