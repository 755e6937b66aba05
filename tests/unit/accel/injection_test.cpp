/*
 * Each case pairs a runtime call with a lambda that makes it with the fixture's context current
 * and undoes what it created, so the same case can run again and again. The parameterised test
 * arms a failure on the nth call of that function and checks that only that run fails and that the
 * context stack ends as it began. MakeStream and MakeMemory create and release a stream or a
 * pitched allocation around a use. Two more tests check that an injection counts only calls of its
 * own function and that clearing it cancels it.
 */
#include "../../support/acceltestfixture.h"

#include <qv/accel/runtime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using accel_test::AccelRuntime;
using accel_test::ContextStack;
using namespace qv::accel;

// A call that succeeds with the fixture's context current, undoing what it
// made so that it can run again.
struct InjectedCase {
    const char* label;
    Call call;
    // Receives the fixture's context and returns the status of the call under test.
    std::function<Status(Context)> run;
};

class AccelInjection : public AccelRuntime, public ::testing::WithParamInterface<InjectedCase> {};

TEST_P(AccelInjection, OnlyTheNthCallFailsAndTheStackStays)
{
    // Reading the stack pops and pushes, so it is read only between the runs
    // that count.
    const auto stack = ContextStack();
    // With a count of two the first run succeeds, the second gets the injected status and the
    // third succeeds again, so the injection fires only once.
    InjectFailure(GetParam().call, 2, Status::OutOfMemory);
    EXPECT_EQ(GetParam().run(context_), Status::Success);
    EXPECT_EQ(GetParam().run(context_), Status::OutOfMemory);
    EXPECT_EQ(GetParam().run(context_), Status::Success);
    EXPECT_EQ(ContextStack(), stack);
    // A count of one fires on the very next call, and a different status shows that the injected
    // status is returned as given.
    InjectFailure(GetParam().call, 1, Status::Unknown);
    EXPECT_EQ(GetParam().run(context_), Status::Unknown);
    EXPECT_EQ(ContextStack(), stack);
}

// Creates a stream, runs use on it and destroys it afterwards, unless use has destroyed it and set
// it to null.
Status MakeStream(const std::function<Status(Stream&)>& use)
{
    Stream stream = nullptr;
    if (const Status status = StreamCreate(&stream, 0); status != Status::Success) {
        return status;
    }
    const Status status = use(stream);
    if (stream != nullptr) {
        StreamDestroy(stream);
    }
    return status;
}

// Allocates 32 bytes by 2 rows with MemAllocPitch, runs use and frees the allocation whatever use
// returned.
Status MakeMemory(const std::function<Status(DevicePtr, size_t)>& use)
{
    DevicePtr address = 0;
    size_t pitch = 0;
    if (const Status status = MemAllocPitch(&address, &pitch, 32, 2, 16); status != Status::Success) {
        return status;
    }
    const Status status = use(address, pitch);
    MemFree(address);
    return status;
}

// One 32-byte row from host memory to the start of a device allocation, at the allocation's pitch.
Copy2D OneRowToDevice(const uint8_t* row, DevicePtr address, size_t pitch)
{
    Copy2D copy;
    copy.sourceHost = row;
    copy.sourcePitch = 32;
    copy.destinationKind = MemoryKind::Device;
    copy.destinationDevice = address;
    copy.destinationPitch = pitch;
    copy.widthInBytes = 32;
    copy.height = 1;
    return copy;
}

// A zeroed row; only the copy's status matters, not its bytes.
const uint8_t kRow[32] = {};

const InjectedCase kInjectedCases[] = {
    {"Init", Call::Init, [](Context) { return Init(0); }},
    {"CtxCreate", Call::CtxCreate,
        [](Context) {
            Context made = nullptr;
            const Status status = CtxCreate(&made, 0, 0);
            if (status == Status::Success) {
                // Destroyed at once so that contexts do not pile up over the runs.
                CtxDestroy(made);
            }
            return status;
        }},
    {"CtxDestroy", Call::CtxDestroy,
        [](Context) {
            Context made = nullptr;
            CtxCreate(&made, 0, 0);
            const Status status = CtxDestroy(made);
            // A failed destroy leaves the made context current, so it is popped, the injections
            // are cleared and the destroy is made again, leaving the stack as it was.
            if (status != Status::Success) {
                CtxPopCurrent(nullptr);
                ClearInjectedFailures();
                CtxDestroy(made);
            }
            return status;
        }},
    {"CtxPushCurrent", Call::CtxPushCurrent,
        [](Context c) {
            // Pushed and popped again so that the stack is unchanged.
            const Status status = CtxPushCurrent(c);
            if (status == Status::Success) {
                CtxPopCurrent(nullptr);
            }
            return status;
        }},
    {"CtxPopCurrent", Call::CtxPopCurrent,
        [](Context c) {
            // Pops the fixture's context and pushes it back, so only the pop is the call under
            // test.
            const Status status = CtxPopCurrent(nullptr);
            if (status == Status::Success) {
                CtxPushCurrent(c);
            }
            return status;
        }},
    {"CtxGetCurrent", Call::CtxGetCurrent, [](Context) { Context c; return CtxGetCurrent(&c); }},
    {"StreamCreate", Call::StreamCreate, [](Context) { return MakeStream([](Stream) { return Status::Success; }); }},
    {"StreamDestroy", Call::StreamDestroy,
        [](Context) {
            // On success the stream is set to null so that MakeStream does not destroy it a second
            // time; on failure MakeStream destroys it.
            return MakeStream([](Stream& stream) {
                const Status status = StreamDestroy(stream);
                if (status == Status::Success) {
                    stream = nullptr;
                }
                return status;
            });
        }},
    {"StreamSynchronize", Call::StreamSynchronize,
        [](Context) { return MakeStream([](Stream stream) { return StreamSynchronize(stream); }); }},
    {"MemAllocPitch", Call::MemAllocPitch,
        [](Context) { return MakeMemory([](DevicePtr, size_t) { return Status::Success; }); }},
    {"MemFree", Call::MemFree,
        [](Context) {
            DevicePtr address = 0;
            size_t pitch = 0;
            MemAllocPitch(&address, &pitch, 32, 2, 16);
            const Status status = MemFree(address);
            if (status != Status::Success) {
                // The injection has fired by now, so this second free releases the allocation.
                MemFree(address);
            }
            return status;
        }},
    {"Memcpy2D", Call::Memcpy2D,
        [](Context) {
            return MakeMemory([](DevicePtr address, size_t pitch) { return Memcpy2D(OneRowToDevice(kRow, address, pitch)); });
        }},
    {"Memcpy2DAsync", Call::Memcpy2DAsync,
        [](Context) {
            // A null stream is passed to the asynchronous copy.
            return MakeMemory([](DevicePtr address, size_t pitch) {
                return Memcpy2DAsync(OneRowToDevice(kRow, address, pitch), nullptr);
            });
        }},
};

INSTANTIATE_TEST_SUITE_P(Calls, AccelInjection, ::testing::ValuesIn(kInjectedCases),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(AccelRuntime, InjectionCountsOnlyItsOwnFunction)
{
    // The CtxGetCurrent call below does not use up the count, so the next StreamCreate is the call
    // that fails and leaves the stream null.
    InjectFailure(Call::StreamCreate, 1, Status::Unknown);
    Context current = nullptr;
    EXPECT_EQ(CtxGetCurrent(&current), Status::Success);
    Stream stream = nullptr;
    EXPECT_EQ(StreamCreate(&stream, 0), Status::Unknown);
    EXPECT_EQ(stream, nullptr);
}

TEST_F(AccelRuntime, ClearedInjectionNeverFires)
{
    InjectFailure(Call::CtxGetCurrent, 1, Status::Unknown);
    ClearInjectedFailures();
    Context current = nullptr;
    EXPECT_EQ(CtxGetCurrent(&current), Status::Success);
}

}  // namespace
