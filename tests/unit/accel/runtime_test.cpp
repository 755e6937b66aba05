/*
 * Tests the accelerator runtime: the number, name and text of each status, the refusal of bad
 * arguments, and the per-thread context stack. The AccelRuntime fixture leaves one context_ on the
 * stack, and most tests compare ContextStack() before and after a call to show that nothing was
 * pushed or popped that should not be. Creating a context pushes it. Destroying one takes every
 * entry of it off the stack and ends its streams and allocations. A new thread starts with an
 * empty stack.
 */
#include "../../support/acceltestfixture.h"

#include <qv/accel/runtime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using accel_test::AccelRuntime;
using accel_test::ContextStack;
using namespace qv::accel;

struct StatusCase {
    Status status;
    int32_t number;
    std::string name;
    std::string text;
};

class AccelStatusText : public ::testing::TestWithParam<StatusCase> {};

TEST_P(AccelStatusText, NameAndTextOfEachStatus)
{
    const auto& param = GetParam();
    const char* name = nullptr;
    const char* text = nullptr;
    // The number is checked as well as the text, so renumbering a status fails here even when its
    // text stays the same.
    EXPECT_EQ(static_cast<int32_t>(param.status), param.number);
    ASSERT_EQ(GetErrorName(param.status, &name), Status::Success);
    ASSERT_EQ(GetErrorString(param.status, &text), Status::Success);
    EXPECT_EQ(name, param.name);
    EXPECT_EQ(text, param.text);
}

INSTANTIATE_TEST_SUITE_P(Statuses, AccelStatusText,
    ::testing::Values(StatusCase{Status::Success, 0, "ACCEL_SUCCESS", "no error"},
        StatusCase{Status::InvalidValue, 1, "ACCEL_ERROR_INVALID_VALUE", "invalid argument"},
        StatusCase{Status::OutOfMemory, 2, "ACCEL_ERROR_OUT_OF_MEMORY", "out of memory"},
        StatusCase{Status::NotInitialized, 3, "ACCEL_ERROR_NOT_INITIALIZED", "initialization error"},
        StatusCase{Status::NoDevice, 100, "ACCEL_ERROR_NO_DEVICE", "no accelerator device is available"},
        StatusCase{Status::InvalidDevice, 101, "ACCEL_ERROR_INVALID_DEVICE", "invalid device ordinal"},
        StatusCase{Status::InvalidContext, 201, "ACCEL_ERROR_INVALID_CONTEXT", "invalid device context"},
        StatusCase{Status::InvalidHandle, 400, "ACCEL_ERROR_INVALID_HANDLE", "invalid resource handle"},
        StatusCase{Status::Unknown, 999, "ACCEL_ERROR_UNKNOWN", "unknown error"}));

TEST(AccelStatusTextEdges, UnknownStatusOrMissingOutputIsRefused)
{
    // The outputs start non-null, so these checks show that a refused lookup clears them to
    // nullptr rather than leaving them as they were.
    const char* name = "untouched";
    EXPECT_EQ(GetErrorName(static_cast<Status>(12345), &name), Status::InvalidValue);
    EXPECT_EQ(name, nullptr);
    const char* text = "untouched";
    EXPECT_EQ(GetErrorString(static_cast<Status>(-1), &text), Status::InvalidValue);
    EXPECT_EQ(text, nullptr);
    // A null output is refused even for a status that has a name.
    EXPECT_EQ(GetErrorName(Status::Success, nullptr), Status::InvalidValue);
}

// A call made with the fixture's context current, and the status it gives.
struct EdgeCase {
    std::string label;
    std::function<Status(Context)> call;
    Status expected;
};

class AccelRuntimeEdges : public AccelRuntime, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(AccelRuntimeEdges, RefusedWithTheRightStatus)
{
    const auto before = ContextStack();
    // Each call receives context_, though most ignore it; the stack check afterwards shows that a
    // refusal pushes or pops nothing.
    EXPECT_EQ(GetParam().call(context_), GetParam().expected);
    EXPECT_EQ(ContextStack(), before);
}

// Pops the current context, runs the call, then pushes the popped context back. The call therefore
// runs with a stack one entry shorter, and the stack afterwards is as it was before. With the
// fixture's single context, the call sees an empty stack. The status of the pop is not checked.
Status WithoutCurrentContext(const std::function<Status()>& call)
{
    Context popped = nullptr;
    CtxPopCurrent(&popped);
    const Status status = call();
    CtxPushCurrent(popped);
    return status;
}

// A fixed address that the FreeUnknown case frees without allocating it first; that case expects
// InvalidValue.
DevicePtr NotAllocated()
{
    return 0x10;
}

// Each row holds a label, a call and the status the call must return. kDeviceCount is the first
// ordinal past the devices. Handles cast from 1 << 40 are refused as unknown. Context flags 1 and
// stream flags 2 are refused, while kStreamNonBlocking is accepted. An element size of 2 is
// refused where 16 works. Sizes of the largest size_t fail with OutOfMemory, not InvalidValue.
// Synchronising the null default stream succeeds, and so does copying an empty Copy2D.
const EdgeCase kEdgeCases[] = {
    {"InitWithFlags", [](Context) { return Init(1); }, Status::InvalidValue},
    {"CreateNegativeDevice", [](Context) { Context c; return CtxCreate(&c, 0, -1); }, Status::InvalidDevice},
    {"CreatePastLastDevice", [](Context) { Context c; return CtxCreate(&c, 0, kDeviceCount); }, Status::InvalidDevice},
    {"CreateUnknownFlags", [](Context) { Context c; return CtxCreate(&c, 1, 0); }, Status::InvalidValue},
    {"CreateWithoutOutput", [](Context) { return CtxCreate(nullptr, 0, 0); }, Status::InvalidValue},
    {"DestroyNull", [](Context) { return CtxDestroy(nullptr); }, Status::InvalidContext},
    {"PushNull", [](Context) { return CtxPushCurrent(nullptr); }, Status::InvalidContext},
    {"PushUnknown", [](Context) { return CtxPushCurrent(reinterpret_cast<Context>(uintptr_t{1} << 40)); },
        Status::InvalidContext},
    {"PopEmptyStack", [](Context) { return WithoutCurrentContext([] { return CtxPopCurrent(nullptr); }); },
        Status::InvalidContext},
    {"GetCurrentWithoutOutput", [](Context) { return CtxGetCurrent(nullptr); }, Status::InvalidValue},
    {"StreamWithoutContext",
        [](Context) { return WithoutCurrentContext([] { Stream s; return StreamCreate(&s, 0); }); },
        Status::InvalidContext},
    {"StreamUnknownFlags", [](Context) { Stream s; return StreamCreate(&s, 2); }, Status::InvalidValue},
    {"StreamWithoutOutput", [](Context) { return StreamCreate(nullptr, kStreamNonBlocking); }, Status::InvalidValue},
    {"DestroyUnknownStream", [](Context) { return StreamDestroy(reinterpret_cast<Stream>(uintptr_t{1} << 40)); },
        Status::InvalidHandle},
    {"SynchroniseUnknownStream",
        [](Context) { return StreamSynchronize(reinterpret_cast<Stream>(uintptr_t{1} << 40)); },
        Status::InvalidHandle},
    {"SynchroniseDefaultStream", [](Context) { return StreamSynchronize(nullptr); }, Status::Success},
    {"AllocZeroWidth", [](Context) { DevicePtr a; size_t p; return MemAllocPitch(&a, &p, 0, 4, 16); },
        Status::InvalidValue},
    {"AllocZeroHeight", [](Context) { DevicePtr a; size_t p; return MemAllocPitch(&a, &p, 64, 0, 16); },
        Status::InvalidValue},
    {"AllocOddElementSize", [](Context) { DevicePtr a; size_t p; return MemAllocPitch(&a, &p, 64, 4, 2); },
        Status::InvalidValue},
    {"AllocWithoutPitchOutput", [](Context) { DevicePtr a; return MemAllocPitch(&a, nullptr, 64, 4, 16); },
        Status::InvalidValue},
    {"AllocHugeHeight",
        [](Context) { DevicePtr a; size_t p; return MemAllocPitch(&a, &p, 64, std::numeric_limits<size_t>::max(), 16); },
        Status::OutOfMemory},
    {"AllocHugeWidth",
        [](Context) { DevicePtr a; size_t p; return MemAllocPitch(&a, &p, std::numeric_limits<size_t>::max(), 1, 16); },
        Status::OutOfMemory},
    {"AllocWithoutContext",
        [](Context) { return WithoutCurrentContext([] { DevicePtr a; size_t p; return MemAllocPitch(&a, &p, 64, 4, 16); }); },
        Status::InvalidContext},
    {"FreeUnknown", [](Context) { return MemFree(NotAllocated()); }, Status::InvalidValue},
    {"CopyWithoutContext",
        [](Context) { return WithoutCurrentContext([] { return Memcpy2D(Copy2D{}); }); }, Status::InvalidContext},
    {"CopyOnUnknownStream",
        [](Context) { return Memcpy2DAsync(Copy2D{}, reinterpret_cast<Stream>(uintptr_t{1} << 40)); },
        Status::InvalidHandle},
    {"CopyNothing", [](Context) { return Memcpy2D(Copy2D{}); }, Status::Success},
};

// The label becomes the test name, so each label must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Calls, AccelRuntimeEdges, ::testing::ValuesIn(kEdgeCases),
    [](const auto& info) { return info.param.label; });

TEST_F(AccelRuntime, ContextStackIsLastInFirstOut)
{
    Context second = nullptr;
    // The new context goes on top of the fixture's context_.
    ASSERT_EQ(CtxCreate(&second, 0, 0), Status::Success);
    EXPECT_EQ(ContextStack(), (std::vector{context_, second}));
    // context_ is now on the stack twice, once below second and once above it.
    ASSERT_EQ(CtxPushCurrent(context_), Status::Success);
    Context current = nullptr;
    ASSERT_EQ(CtxGetCurrent(&current), Status::Success);
    EXPECT_EQ(current, context_);
    Context popped = nullptr;
    ASSERT_EQ(CtxPopCurrent(&popped), Status::Success);
    EXPECT_EQ(popped, context_);
    ASSERT_EQ(CtxPopCurrent(&popped), Status::Success);
    EXPECT_EQ(popped, second);
    // The two pops undo the push and the creation in reverse order, leaving the fixture's single
    // entry.
    EXPECT_EQ(ContextStack(), std::vector{context_});
    EXPECT_EQ(CtxDestroy(second), Status::Success);
}

TEST_F(AccelRuntime, EmptyStackHasNoCurrentContext)
{
    // Popping the fixture's only context empties the stack; a null output discards the popped
    // context.
    ASSERT_EQ(CtxPopCurrent(nullptr), Status::Success);
    // Starts non-null so the check shows that GetCurrent writes nullptr when the stack is empty.
    Context current = context_;
    ASSERT_EQ(CtxGetCurrent(&current), Status::Success);
    EXPECT_EQ(current, nullptr);
}

TEST_F(AccelRuntime, DestroyedContextLeavesTheStackAndIsNeverReused)
{
    Context doomed = nullptr;
    ASSERT_EQ(CtxCreate(&doomed, 0, 0), Status::Success);
    ASSERT_EQ(CtxPushCurrent(context_), Status::Success);
    ASSERT_EQ(CtxPushCurrent(doomed), Status::Success);
    ASSERT_EQ(CtxDestroy(doomed), Status::Success);
    // The stack was context_, doomed, context_, doomed; destroying doomed removes both of its
    // entries, not only the top one.
    EXPECT_EQ(ContextStack(), (std::vector{context_, context_}));
    EXPECT_EQ(CtxDestroy(doomed), Status::InvalidContext);
    EXPECT_EQ(CtxPushCurrent(doomed), Status::InvalidContext);
    Context next = nullptr;
    ASSERT_EQ(CtxCreate(&next, 0, 0), Status::Success);
    // A new context receives a handle different from the destroyed one.
    EXPECT_NE(next, doomed);
    EXPECT_EQ(CtxDestroy(next), Status::Success);
}

TEST_F(AccelRuntime, DestroyingAContextReleasesItsStreamsAndMemory)
{
    Context owner = nullptr;
    // owner becomes current, so the stream and the allocation below belong to it.
    ASSERT_EQ(CtxCreate(&owner, 0, 0), Status::Success);
    Stream stream = nullptr;
    ASSERT_EQ(StreamCreate(&stream, kStreamNonBlocking), Status::Success);
    DevicePtr address = 0;
    size_t pitch = 0;
    ASSERT_EQ(MemAllocPitch(&address, &pitch, 64, 2, 16), Status::Success);
    ASSERT_EQ(CtxDestroy(owner), Status::Success);
    // The stream and the memory end with their context: the stream handle is refused, and the
    // address can no longer be freed.
    EXPECT_EQ(StreamSynchronize(stream), Status::InvalidHandle);
    EXPECT_EQ(MemFree(address), Status::InvalidValue);
}

TEST_F(AccelRuntime, StreamLivesUntilDestroyed)
{
    Stream stream = nullptr;
    ASSERT_EQ(StreamCreate(&stream, kStreamNonBlocking), Status::Success);
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(StreamSynchronize(stream), Status::Success);
    EXPECT_EQ(StreamDestroy(stream), Status::Success);
    // A stream that has been destroyed is unknown to a second destroy.
    EXPECT_EQ(StreamDestroy(stream), Status::InvalidHandle);
}

TEST(ConcurrentAccelContextStack, EachThreadHasItsOwnStack)
{
    // There is no fixture here, so the test initialises the runtime itself; mine goes onto this
    // thread's stack.
    ASSERT_EQ(Init(0), Status::Success);
    Context mine = nullptr;
    ASSERT_EQ(CtxCreate(&mine, 0, 0), Status::Success);
    // Starts as mine, so nullptr afterwards shows that the other thread read its own empty stack.
    Context seenByOther = mine;
    Context createdByOther = nullptr;
    std::vector<Context> otherStack;
    std::thread other([&] {
        CtxGetCurrent(&seenByOther);
        CtxCreate(&createdByOther, 0, 0);
        // A context created on one thread can be pushed on another.
        CtxPushCurrent(mine);
        otherStack = ContextStack();
        // Pops until a pop fails, so the other thread ends with an empty stack.
        while (CtxPopCurrent(nullptr) == Status::Success) {
        }
    });
    other.join();
    EXPECT_EQ(seenByOther, nullptr);
    EXPECT_EQ(otherStack, (std::vector{createdByOther, mine}));
    // Nothing the other thread did reached this thread's stack.
    EXPECT_EQ(ContextStack(), std::vector{mine});
    EXPECT_EQ(CtxDestroy(createdByOther), Status::Success);
    EXPECT_EQ(CtxDestroy(mine), Status::Success);
    // createdByOther was never on this thread's stack, so destroying mine is enough to empty it.
    EXPECT_TRUE(ContextStack().empty());
}

}  // namespace
