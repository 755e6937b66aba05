/*
 * Checks the one line QV_ACCEL_REPORT_FAILURE writes to stderr and how CUScopedContext changes the
 * calling thread's context stack. The report tests capture stderr around a single macro call and
 * compare it with the status's name and text. The guard tests take a ContextStack() snapshot
 * before the guard and require the same stack once the guard's scope ends, whether its push worked
 * or not.
 */
#include "../../support/acceltestfixture.h"

#include <qv/accel/report.h>
#include <qv/accel/scopedcontext.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using qv::accel::Status;

TEST(AccelReport, AFailedCallWritesOneLineWithNameDescriptionAndLocation)
{
    testing::internal::CaptureStderr();
    // Taken on the line just above the macro so that the expected report names the macro's own
    // line; moving the two lines apart breaks the check.
    const int line = __LINE__ + 1;
    QV_ACCEL_REPORT_FAILURE(Status::OutOfMemory);
    const std::string report = testing::internal::GetCapturedStderr();

    const char* name = nullptr;
    const char* description = nullptr;
    ASSERT_EQ(qv::accel::GetErrorName(Status::OutOfMemory, &name), Status::Success);
    ASSERT_EQ(qv::accel::GetErrorString(Status::OutOfMemory, &description), Status::Success);
    // The expected form is the name in brackets, the description with a full stop, then "at", the
    // quoted file and the line, ending in one newline.
    EXPECT_EQ(report, "[" + std::string(name) + "] " + description + ". at \"" + __FILE__ + "\" " +
                          std::to_string(line) + "\n");
}

TEST(AccelReport, AStatusWithoutTextIsReportedByNumber)
{
    testing::internal::CaptureStderr();
    QV_ACCEL_REPORT_FAILURE(static_cast<Status>(12345));
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(report, std::regex(R"(\[12345\] unknown error\. at ".*" \d+\n)"))) << report;
}

using AccelScopedContext = accel_test::AccelRuntime;

TEST_F(AccelScopedContext, MakesTheContextCurrentForItsScopeOnly)
{
    qv::accel::Context other = nullptr;
    // Creating a context makes it current, so other is on top and the guard has to switch to
    // context_ for the check below to show anything.
    ASSERT_EQ(qv::accel::CtxCreate(&other, 0, 0), Status::Success);
    const auto before = accel_test::ContextStack();
    {
        const qv::accel::cuda::CUScopedContext guard(context_);
        qv::accel::Context current = nullptr;
        ASSERT_EQ(qv::accel::CtxGetCurrent(&current), Status::Success);
        EXPECT_EQ(current, context_);
    }
    EXPECT_EQ(accel_test::ContextStack(), before);
    qv::accel::CtxDestroy(other);
}

// A push that fails leaves the caller's context current, in the scope and
// after it.
TEST_F(AccelScopedContext, AContextThatIsNotLivePopsNothing)
{
    qv::accel::Context destroyed = nullptr;
    ASSERT_EQ(qv::accel::CtxCreate(&destroyed, 0, 0), Status::Success);
    ASSERT_EQ(qv::accel::CtxDestroy(destroyed), Status::Success);
    const auto before = accel_test::ContextStack();
    ASSERT_EQ(before, std::vector{context_});
    for (const qv::accel::Context context : {qv::accel::Context{nullptr}, destroyed}) {
        {
            const qv::accel::cuda::CUScopedContext guard(context);
            EXPECT_EQ(guard.PushStatus(), Status::InvalidContext);
            EXPECT_EQ(accel_test::ContextStack(), before);
        }
        EXPECT_EQ(accel_test::ContextStack(), before);
    }
}

}  // namespace
