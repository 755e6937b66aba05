#include "../../support/acceltestfixture.h"

#include <qv/accel/devicecontext.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

namespace {

using accel_test::AccelRuntime;
using accel_test::ContextStack;
using namespace qv::accel;

bool IsOneOutOfMemoryReport(const std::string& text)
{
    static const std::regex report(R"(\[ACCEL_ERROR_OUT_OF_MEMORY\] out of memory\. at "[^"]+" [0-9]+\n)");
    return std::regex_match(text, report);
}

using AccelDeviceContext = AccelRuntime;

// The made context is current on no thread, serves as any other, and is gone
// after Destroy.
TEST_F(AccelDeviceContext, MakesAContextCurrentNowhereThatDestroyReleases)
{
    const auto stack = ContextStack();
    DeviceContext made;
    ASSERT_TRUE(made.Create(0));
    const Context context = made.Get();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(ContextStack(), stack);
    ASSERT_EQ(CtxPushCurrent(context), Status::Success);
    EXPECT_EQ(CtxPopCurrent(nullptr), Status::Success);

    EXPECT_TRUE(made.Destroy());
    EXPECT_EQ(made.Get(), nullptr);
    EXPECT_EQ(CtxPushCurrent(context), Status::InvalidContext);
    EXPECT_TRUE(made.Destroy());
}

TEST_F(AccelDeviceContext, AnUnknownOrdinalIsReportedAndMakesNothing)
{
    const auto stack = ContextStack();
    DeviceContext made;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(made.Create(kDeviceCount));
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reports.rfind("[ACCEL_ERROR_INVALID_DEVICE] ", 0), 0U) << reports;
    EXPECT_EQ(made.Get(), nullptr);
    EXPECT_EQ(ContextStack(), stack);
}

struct Step {
    const char* label;
    Call call;
};

class AccelDeviceContextFailure : public AccelRuntime, public ::testing::WithParamInterface<Step> {};

// A failing step gives its one report and leaves no context behind: one made
// before a failed pop is destroyed, which takes it off the stack again.
TEST_P(AccelDeviceContextFailure, ReportsOnceAndLeavesTheStack)
{
    const auto stack = ContextStack();
    DeviceContext made;
    InjectFailure(GetParam().call, 1, Status::OutOfMemory);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(made.Create(0));
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(IsOneOutOfMemoryReport(reports)) << reports;
    EXPECT_EQ(made.Get(), nullptr);
    EXPECT_EQ(ContextStack(), stack);
}

const Step kSteps[] = {{"Init", Call::Init}, {"CtxCreate", Call::CtxCreate}, {"CtxPopCurrent", Call::CtxPopCurrent}};

INSTANTIATE_TEST_SUITE_P(Steps, AccelDeviceContextFailure, ::testing::ValuesIn(kSteps),
    [](const auto& info) { return std::string(info.param.label); });

// A release that fails keeps the context, so that a second Destroy frees it.
TEST_F(AccelDeviceContext, AFailedReleaseIsReportedAndTriedAgain)
{
    DeviceContext made;
    ASSERT_TRUE(made.Create(0));
    const Context context = made.Get();
    InjectFailure(Call::CtxDestroy, 1, Status::OutOfMemory);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(made.Destroy());
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(IsOneOutOfMemoryReport(reports)) << reports;
    EXPECT_EQ(made.Get(), context);
    EXPECT_TRUE(made.Destroy());
    EXPECT_EQ(CtxPushCurrent(context), Status::InvalidContext);
}

}  // namespace
