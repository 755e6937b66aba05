#include <qv/accel/runtime.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace qv::accel;

// True when every call but the status texts is refused as not initialised.
bool RefusedBeforeInit()
{
    Context context = nullptr;
    Stream stream = nullptr;
    DevicePtr address = 0;
    size_t pitch = 0;
    const char* name = nullptr;
    return CtxCreate(&context, 0, 0) == Status::NotInitialized
        && CtxGetCurrent(&context) == Status::NotInitialized
        && StreamCreate(&stream, 0) == Status::NotInitialized
        && MemAllocPitch(&address, &pitch, 64, 2, 16) == Status::NotInitialized
        && Memcpy2D(Copy2D{}) == Status::NotInitialized
        && GetErrorName(Status::NotInitialized, &name) == Status::Success
        && Init(0) == Status::Success
        && CtxCreate(&context, 0, 0) == Status::Success;
}

// The runtime is process-wide, so the check runs in a fresh process.
TEST(AccelInitDeathTest, CallsBeforeInitAreRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(RefusedBeforeInit() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
