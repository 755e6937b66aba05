#pragma once

#include <qv/accel/runtime.h>

#include <gtest/gtest.h>

#include <vector>

namespace accel_test {

// The calling thread's context stack, top last, read by popping and pushing
// back so that the read leaves it as it was.
inline std::vector<qv::accel::Context> ContextStack()
{
    std::vector<qv::accel::Context> stack;
    qv::accel::Context top = nullptr;
    while (qv::accel::CtxPopCurrent(&top) == qv::accel::Status::Success) {
        stack.insert(stack.begin(), top);
    }
    for (auto* context : stack) {
        qv::accel::CtxPushCurrent(context);
    }
    return stack;
}

// An initialised runtime with one context, current on the test's thread, and
// no failure armed.
class AccelRuntime : public ::testing::Test {
protected:
    void SetUp() override
    {
        qv::accel::ClearInjectedFailures();
        ASSERT_EQ(qv::accel::Init(0), qv::accel::Status::Success);
        ASSERT_EQ(qv::accel::CtxCreate(&context_, qv::accel::kContextBlockingSync, 0), qv::accel::Status::Success);
    }

    void TearDown() override
    {
        qv::accel::ClearInjectedFailures();
        qv::accel::CtxDestroy(context_);
        while (qv::accel::CtxPopCurrent(nullptr) == qv::accel::Status::Success) {
        }
    }

    qv::accel::Context context_ = nullptr;
};

}  // namespace accel_test
