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

// The call raised `exception`, with a message that names `method` and contains `messagePart`,
// before it obtained any array.
inline void expectRaisedBeforeAnyAccess(const FakeJvm& jvm, const char* exception, const char* messagePart,
                                        const char* method, const char* caseName)
{
    EXPECT_TRUE(jvm.trace().empty()) << caseName;
    EXPECT_EQ(jvm.pendingClass(), exception) << caseName;
    EXPECT_NE(jvm.pendingMessage().find(messagePart), std::string::npos) << caseName << ": " << jvm.pendingMessage();
    EXPECT_NE(jvm.pendingMessage().find(method), std::string::npos) << caseName;
    expectCleanProtocol(jvm);
}

}  // namespace lmv::testing
